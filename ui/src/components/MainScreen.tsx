// The main screen's frame: sidebar, chat column and status bar.
import { ChatView } from "./ChatView";
import { ConversationList } from "./ConversationList";
import { ModelPicker } from "./ModelPicker";
import { SettingsDialog } from "./settings/SettingsDialog";
import { StatusBar } from "./StatusBar";
import { UpdateBanner } from "./UpdateBanner";

export interface MainScreenProps {
  apiKey: string | null;
  oauthToken: string | null;
  /** Sets the root's settings-open flag. */
  onOpenSettings(): void;
  settingsOpen: boolean;
  onCloseSettings(): void;
  onApiKeyChange(key: string): void;
  onOauthTokenChange(token: string | null): void;
}

export function MainScreen({ apiKey, oauthToken, onOpenSettings, ...settings }: MainScreenProps) {
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      {/* Behind the open settings dialog nothing takes the focus or a click. */}
      <div className="flex min-h-0 flex-1 flex-col" inert={settings.settingsOpen}>
        <UpdateBanner />
        <div className="flex min-h-0 flex-1 overflow-hidden">
          <aside className="flex w-64 shrink-0 flex-col border-r border-border bg-sidebar">
            <ConversationList />
            <ModelPicker apiKey={apiKey} oauthToken={oauthToken} />
            <div className="border-t border-sidebar-border">
              <button
                type="button"
                onClick={onOpenSettings}
                className="w-full cursor-pointer px-4 py-2.5 text-left text-xs text-muted-foreground hover:bg-accent hover:text-foreground"
              >
                Settings
              </button>
            </div>
          </aside>
          <ChatView apiKey={apiKey} oauthToken={oauthToken} />
        </div>
        <StatusBar apiKey={apiKey} />
      </div>
      <SettingsDialog
        open={settings.settingsOpen}
        onClose={settings.onCloseSettings}
        apiKey={apiKey}
        oauthToken={oauthToken}
        onApiKeyChange={settings.onApiKeyChange}
        onOauthTokenChange={settings.onOauthTokenChange}
      />
    </div>
  );
}
