// The first-run setup: provider, connection method, then an API key or an
// OAuth sign-in. Its state lives only while it is shown; the credential is in
// the credential store before `onComplete` runs, and the root does the rest.
import { useRef, useState } from "react";
import { isApiKeyValid, signInWithPastedCode, verifyAndStoreApiKey, type SignInPair } from "../../flows";
import { findProvider } from "../../providers/catalog";
import { ApiKeyStep } from "./ApiKeyStep";
import { ConnectionMethodStep, type ConnectionMethod } from "./ConnectionMethodStep";
import { McpSignInStep } from "./McpSignInStep";
import { ProviderStep } from "./ProviderStep";

export type { ConnectionMethod } from "./ConnectionMethodStep";

/** What the setup hands to the root. A member that does not apply is absent. */
export interface SetupCompletion {
  provider: string;
  connectionMethod: ConnectionMethod;
  /** Direct method only: the key exactly as typed. */
  apiKey?: string;
  /** MCP method only: the access token of the sign-in. */
  oauthToken?: string;
}

export interface SetupWizardProps {
  onComplete(record: SetupCompletion): void;
}

type Step = "provider" | "connection-method" | "credentials";

export function SetupWizard({ onComplete }: SetupWizardProps) {
  const [step, setStep] = useState<Step>("provider");
  const [provider, setProvider] = useState("anthropic");
  const [method, setMethod] = useState<ConnectionMethod>("direct");
  const [keyText, setKeyText] = useState("");
  const [signedInToken, setSignedInToken] = useState<string | null>(null);
  const [codeText, setCodeText] = useState("");
  const [pair, setPair] = useState<SignInPair | null>(null);
  const [addressToOpen, setAddressToOpen] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [validating, setValidating] = useState(false);
  const [codeStepShown, setCodeStepShown] = useState(false);
  const [verifying, setVerifying] = useState(false);

  const providerLabel = findProvider(provider)?.label ?? provider;

  // A flow left running by "Back" can still succeed after the user finished
  // the setup another way: its credential is stored, but only the first
  // completion reaches the root.
  const completed = useRef(false);
  const complete = (record: SetupCompletion) => {
    if (completed.current) return;
    completed.current = true;
    onComplete(record);
  };

  if (step === "provider") {
    return (
      <ProviderStep
        onChoose={(id) => {
          setProvider(id);
          setStep("connection-method");
        }}
      />
    );
  }

  if (step === "connection-method") {
    return (
      <ConnectionMethodStep
        onChoose={(chosen) => {
          setMethod(chosen);
          setStep("credentials");
        }}
        onBack={() => setStep("provider")}
      />
    );
  }

  // A flow that outlives "Back" still completes with the choices of the
  // moment its button was pressed: the handlers below close over them.
  if (method === "direct") {
    return (
      <ApiKeyStep
        providerLabel={providerLabel}
        keyText={keyText}
        keyValid={isApiKeyValid(keyText)}
        error={error}
        validating={validating}
        onKeyTextChange={(text) => {
          setKeyText(text);
          setError(null);
        }}
        onConnect={() =>
          void verifyAndStoreApiKey(keyText, {
            setError,
            setValidating,
            onStored: (key) => complete({ apiKey: key, provider, connectionMethod: "direct" }),
          })
        }
        onBack={() => {
          setError(null);
          setStep("connection-method");
        }}
      />
    );
  }

  const signIn = {
    setError,
    setPair,
    setAddressToOpen,
    setCodeStepShown,
    setVerifying,
    startFailureText: "Failed to start QuillBrook login",
    onTokenReceived: setSignedInToken,
    onStored: (token: string) => complete({ oauthToken: token, provider, connectionMethod: "mcp" }),
  };

  return (
    <McpSignInStep
      providerLabel={providerLabel}
      signedInToken={signedInToken}
      codeStepShown={codeStepShown}
      codeText={codeText}
      addressToOpen={addressToOpen}
      error={error}
      verifying={verifying}
      onCodeTextChange={(text) => {
        setCodeText(text);
        setError(null);
      }}
      onLogin={() => void signInWithPastedCode.start(signIn)}
      onVerify={() => void signInWithPastedCode.exchange(codeText, pair, signIn)}
      onBack={() => {
        setError(null);
        setCodeStepShown(false);
        setSignedInToken(null);
        setStep("connection-method");
      }}
    />
  );
}
