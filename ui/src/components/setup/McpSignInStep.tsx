import { CodeEntry, type SignInFormProps } from "../CodeEntry";
import { Button, ErrorBox, Pill } from "../ui";
import { SetupLayout } from "./SetupLayout";

interface McpSignInStepProps extends SignInFormProps {
  providerLabel: string;
  signedInToken: string | null;
  onBack(): void;
}

/** The credentials step of the MCP method: sign in, paste the code, done. */
export function McpSignInStep(props: McpSignInStepProps) {
  return (
    <SetupLayout subtitle={`${props.providerLabel} via MCP`}>
      <div className="space-y-4">
        <div className="rounded-lg border border-border p-4">
          <AccountBox {...props} />
        </div>
        {props.error && <ErrorBox>{props.error}</ErrorBox>}
        <Button variant="outline" onClick={props.onBack}>
          Back
        </Button>
      </div>
    </SetupLayout>
  );
}

function AccountBox({
  signedInToken,
  codeStepShown,
  codeText,
  verifying,
  addressToOpen,
  onCodeTextChange,
  onLogin,
  onVerify,
}: McpSignInStepProps) {
  if (signedInToken) {
    return (
      <div className="flex items-center justify-between gap-3">
        <div>
          <p className="text-sm font-medium text-foreground">QuillBrook Account</p>
          <p className="text-xs text-muted-foreground">Logged in successfully</p>
        </div>
        <Pill>Connected</Pill>
      </div>
    );
  }
  if (codeStepShown) {
    return (
      <div className="space-y-3">
        <div>
          <p className="text-sm font-medium text-foreground">Paste Authentication Code</p>
          <p className="mt-1 text-xs text-muted-foreground">Copy the code shown in your browser and paste it below.</p>
        </div>
        <CodeEntry
          codeText={codeText}
          verifying={verifying}
          addressToOpen={addressToOpen}
          onCodeTextChange={onCodeTextChange}
          onVerify={onVerify}
        />
      </div>
    );
  }
  return (
    <div className="space-y-3">
      <p className="text-sm font-medium text-foreground">QuillBrook Account</p>
      <p className="text-xs text-muted-foreground">
        Click below to open your browser and log in to QuillBrook. Your MCP connection will be authenticated using your
        QuillBrook account.
      </p>
      <Button className="w-full" onClick={onLogin}>
        Login with QuillBrook
      </Button>
    </div>
  );
}
