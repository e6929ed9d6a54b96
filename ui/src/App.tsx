// The interface's root: reads the stored credentials once (or takes them read
// before its mount), keeps them in memory, and shows the loading screen, the
// first-run setup or the main screen. Owns the settings-open flag and the
// window-wide shortcuts.
import { useCallback, useEffect, useRef, useState } from "react";
import { LoadingScreen } from "./components/LoadingScreen";
import { MainScreen } from "./components/MainScreen";
import { startConversation } from "./components/newConversation";
import { loadMarkdownRenderer } from "./components/MarkdownReply";
import { SetupWizard, type SetupCompletion } from "./components/setup/SetupWizard";
import { useAppShortcuts } from "./components/useAppShortcuts";
import { present } from "./native";
import { takeCredentialRead } from "./startupCredentials";
import { useConversationStore } from "./store/conversationStore";

function asCredential(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export interface StoredCredentials {
  apiKey: string | null;
  oauthToken: string | null;
}

/** The answers of the two credential reads; when only one of the two is
 *  stored, the store's connection method follows it. */
export function acceptStoredCredentials([key, token]: [unknown, unknown]): StoredCredentials {
  const apiKey = asCredential(key);
  const oauthToken = asCredential(token);
  const store = useConversationStore.getState();
  if (present(oauthToken) && !present(apiKey)) store.setConnectionMethod("mcp");
  else if (present(apiKey) && !present(oauthToken)) store.setConnectionMethod("direct");
  return { apiKey, oauthToken };
}

export interface AppProps {
  /** The credentials, when they were read before the mount (see main.tsx);
   *  otherwise the root reads them and shows the loading screen meanwhile. */
  credentials?: StoredCredentials;
}

export default function App({ credentials }: AppProps) {
  const [apiKey, setApiKey] = useState<string | null>(credentials?.apiKey ?? null);
  const [oauthToken, setOauthToken] = useState<string | null>(credentials?.oauthToken ?? null);
  const [loading, setLoading] = useState(credentials === undefined);

  // The flag outlives a change of screen: set during the setup, or when the
  // main screen gives way to it, the dialog shows once the main screen is back.
  const { settingsOpen, openSettings, closeSettings } = useAppShortcuts(startConversation);

  // Read once per mount. Development's strict mode runs effects twice on the
  // same instance; the ref keeps that from reading the store twice.
  const readStarted = useRef(credentials !== undefined);
  useEffect(() => {
    if (readStarted.current) return;
    readStarted.current = true;
    takeCredentialRead().then(
      (answers) => {
        const read = acceptStoredCredentials(answers);
        setApiKey(read.apiKey);
        setOauthToken(read.oauthToken);
        setLoading(false);
      },
      // A failed read shows the setup; both credentials stay unset.
      () => setLoading(false),
    );
  }, []);

  // The Markdown renderer is not needed to draw the first screen: it is
  // fetched once that screen is on the glass, ready for the first reply.
  useEffect(() => {
    if (loading) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => loadMarkdownRenderer().catch(() => {}), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [loading]);

  const completeSetup = useCallback((record: SetupCompletion) => {
    if (present(record.apiKey)) setApiKey(record.apiKey);
    if (present(record.oauthToken)) setOauthToken(record.oauthToken);
    const store = useConversationStore.getState();
    store.setSelectedProvider(record.provider);
    store.setConnectionMethod(record.connectionMethod);
  }, []);

  if (loading) return <LoadingScreen />;
  if (!present(apiKey) && !present(oauthToken)) return <SetupWizard onComplete={completeSetup} />;
  return (
    <MainScreen
      apiKey={apiKey}
      oauthToken={oauthToken}
      onOpenSettings={openSettings}
      settingsOpen={settingsOpen}
      onCloseSettings={closeSettings}
      onApiKeyChange={setApiKey}
      onOauthTokenChange={setOauthToken}
    />
  );
}
