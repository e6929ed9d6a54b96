// The settings dialog of the main screen. It stays mounted while the main
// screen shows and only draws itself while `open`, so everything typed,
// chosen or running in it outlives closing it.
import { useEffect, useRef, useState } from "react";
import {
  chatConnection,
  signInWithPastedCode,
  verifyAndStoreApiKey,
  type SignInFlowCaller,
  type SignInPair,
} from "../../flows";
import { deleteOpenaiToken } from "../../native";
import { findProvider, type ModelChoice } from "../../providers/catalog";
import { listModels } from "../../providers/transport";
import { useConversationStore } from "../../store/conversationStore";
import { cn } from "../ui";
import { useDialogFocus } from "../useDialogFocus";
import { ApiKeyTab } from "./ApiKeyTab";
import { ConnectionTab } from "./ConnectionTab";
import { GeneralTab } from "./GeneralTab";

export interface SettingsDialogProps {
  open: boolean;
  onClose(): void;
  apiKey: string | null;
  oauthToken: string | null;
  /** Called with the new key once it has been verified and stored. */
  onApiKeyChange(key: string): void;
  /** Called with the new token once stored, and with null once removed. */
  onOauthTokenChange(token: string | null): void;
}

export type SettingsTab = "general" | "apikey" | "connection";

const TABS: ReadonlyArray<{ id: SettingsTab; label: string }> = [
  { id: "general", label: "General" },
  { id: "apikey", label: "API Key" },
  { id: "connection", label: "Connection" },
];

/**
 * The models to offer: loaded at each opening and, while open, whenever the
 * credentials, the provider or the method change. Every answer is taken as it
 * arrives, also after closing, so the last one to arrive wins.
 */
function useModelList(open: boolean, apiKey: string | null, oauthToken: string | null): readonly ModelChoice[] {
  const selectedProvider = useConversationStore((s) => s.selectedProvider);
  const connectionMethod = useConversationStore((s) => s.connectionMethod);
  const [models, setModels] = useState<readonly ModelChoice[]>(
    () => findProvider(selectedProvider)?.defaultModels ?? [],
  );

  useEffect(() => {
    if (!open) return;
    const provider = findProvider(selectedProvider);
    if (!provider) return;
    void listModels(chatConnection(connectionMethod, apiKey, oauthToken), provider).then(setModels);
  }, [open, apiKey, oauthToken, selectedProvider, connectionMethod]);

  return models;
}

export function SettingsDialog({
  open,
  onClose,
  apiKey,
  oauthToken,
  onApiKeyChange,
  onOauthTokenChange,
}: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>("general");
  const [newKey, setNewKey] = useState("");
  const [keyError, setKeyError] = useState<string | null>(null);
  const [validating, setValidating] = useState(false);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [codeStepShown, setCodeStepShown] = useState(false);
  const [codeText, setCodeText] = useState("");
  const [pair, setPair] = useState<SignInPair | null>(null);
  const [addressToOpen, setAddressToOpen] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const models = useModelList(open, apiKey, oauthToken);
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(open, panel);

  if (!open) return null;

  const updateKey = () =>
    void verifyAndStoreApiKey(newKey, {
      setError: setKeyError,
      setValidating,
      onStored: (key) => {
        onApiKeyChange(key);
        setNewKey("");
        setTab("general");
      },
    });

  const signIn: SignInFlowCaller = {
    setError: setSignInError,
    setPair,
    setAddressToOpen,
    setCodeStepShown,
    setVerifying,
    startFailureText: "Failed to start login",
    onStored: (token) => {
      onOauthTokenChange(token);
      useConversationStore.getState().setConnectionMethod("mcp");
      setCodeStepShown(false);
      setCodeText("");
    },
  };

  const removeToken = async () => {
    const wasMcp = useConversationStore.getState().connectionMethod === "mcp";
    try {
      await deleteOpenaiToken();
    } catch {
      // The token stays stored, so the root keeps it too; nothing to show.
      return;
    }
    onOauthTokenChange(null);
    if (wasMcp) useConversationStore.getState().setConnectionMethod("direct");
  };

  // The overlay takes no clicks of its own: only "×", Escape and the shortcut close.
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        tabIndex={-1}
        className="flex max-h-full w-full max-w-lg flex-col rounded-lg border border-border bg-background shadow-lg outline-none"
      >
        <header className="flex items-center justify-between border-b border-border px-6 py-4">
          <h2 id="settings-title" className="text-lg font-semibold text-foreground">
            Settings
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="cursor-pointer rounded px-1 text-xl leading-none text-muted-foreground transition-colors hover:text-foreground"
          >
            ×
          </button>
        </header>

        <div role="tablist" className="flex border-b border-border px-6">
          {TABS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={cn(
                "-mb-px cursor-pointer border-b-2 px-3 py-2.5 text-sm transition-colors",
                tab === id
                  ? "border-primary font-medium text-foreground"
                  : "border-transparent text-muted-foreground hover:text-foreground",
              )}
            >
              {label}
            </button>
          ))}
        </div>

        <div role="tabpanel" className="overflow-y-auto px-6 py-5">
          {tab === "general" && (
            <GeneralTab
              models={models}
              confirmingClear={confirmingClear}
              onConfirmingClearChange={setConfirmingClear}
            />
          )}
          {tab === "apikey" && (
            <ApiKeyTab
              apiKey={apiKey}
              newKey={newKey}
              error={keyError}
              validating={validating}
              onNewKeyChange={(text) => {
                setNewKey(text);
                setKeyError(null);
              }}
              onUpdate={updateKey}
            />
          )}
          {tab === "connection" && (
            <ConnectionTab
              apiKey={apiKey}
              oauthToken={oauthToken}
              codeStepShown={codeStepShown}
              codeText={codeText}
              addressToOpen={addressToOpen}
              error={signInError}
              verifying={verifying}
              onCodeTextChange={(text) => {
                setCodeText(text);
                setSignInError(null);
              }}
              onLogin={() => void signInWithPastedCode.start(signIn)}
              onVerify={() => void signInWithPastedCode.exchange(codeText, pair, signIn)}
              onBack={() => {
                setCodeStepShown(false);
                setSignInError(null);
              }}
              onRemoveToken={() => void removeToken()}
            />
          )}
        </div>
      </div>
    </div>
  );
}
