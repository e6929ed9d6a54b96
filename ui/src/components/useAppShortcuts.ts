import { useEffect, useState } from "react";

/**
 * The window-wide shortcuts and the settings-open flag they drive: Ctrl/Cmd+","
 * toggles settings, Ctrl/Cmd+"n" (lower-case only, not its key repeats) calls `createConversation`,
 * Escape closes settings. Listens on every screen and inside text boxes.
 */
export function useAppShortcuts(createConversation: () => void) {
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const command = event.ctrlKey || event.metaKey;
      if (command && event.key === ",") {
        event.preventDefault();
        setSettingsOpen((open) => !open);
      }
      if (command && event.key === "n") {
        event.preventDefault();
        // Holding the keys repeats the press: one conversation per press.
        if (!event.repeat) createConversation();
      }
      if (event.key === "Escape") setSettingsOpen(false);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [createConversation]);

  return {
    settingsOpen,
    openSettings: () => setSettingsOpen(true),
    closeSettings: () => setSettingsOpen(false),
  };
}
