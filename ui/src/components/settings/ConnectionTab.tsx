import { MCP_BASE } from "../../config";
import { present } from "../../native";
import { useConversationStore } from "../../store/conversationStore";
import { CodeEntry, type SignInFormProps } from "../CodeEntry";
import { Button, ErrorBox, Pill } from "../ui";
import { maskOauthToken } from "./mask";
import { Section } from "./Section";

/** The MCP server's address as the user reads it: without its scheme. */
const MCP_HOST = MCP_BASE.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");

interface ConnectionTabProps extends SignInFormProps {
  apiKey: string | null;
  oauthToken: string | null;
  onRemoveToken(): void;
}

/** A method button. One that may not be chosen keeps its look and only
 *  ignores presses. */
function MethodButton(props: { label: string; current: boolean; allowed: boolean; onChoose(): void }) {
  return (
    <Button
      variant={props.current ? "primary" : "outline"}
      aria-pressed={props.current}
      aria-disabled={!props.allowed}
      onClick={() => props.allowed && props.onChoose()}
    >
      {props.label}
    </Button>
  );
}

/** The connection method and the OAuth token: sign in, or remove it. */
export function ConnectionTab(props: ConnectionTabProps) {
  const method = useConversationStore((s) => s.connectionMethod);
  const { setConnectionMethod } = useConversationStore.getState();
  const maskedToken = maskOauthToken(props.oauthToken);

  return (
    <div className="space-y-6">
      <p className="text-sm text-foreground">
        Switch between Direct API (QuillBrook API key) and MCP (QuillBrook OAuth). MCP connects through the QuillBrook
        MCP server at {MCP_HOST}.
      </p>

      <Section label="Active Method">
        <div className="grid grid-cols-2 gap-2">
          <MethodButton
            label="Direct API"
            current={method === "direct"}
            allowed={present(props.apiKey)}
            onChoose={() => setConnectionMethod("direct")}
          />
          <MethodButton
            label="MCP"
            current={method === "mcp"}
            allowed={present(props.oauthToken)}
            onChoose={() => setConnectionMethod("mcp")}
          />
        </div>
      </Section>

      <Section label="QuillBrook OAuth Token">
        {maskedToken !== null ? (
          <>
            <p className="font-mono text-sm break-all text-muted-foreground">{maskedToken}</p>
            <div className="flex items-center gap-3">
              <Pill>Active</Pill>
              <Button variant="link-destructive" onClick={props.onRemoveToken}>
                Remove Token
              </Button>
            </div>
          </>
        ) : (
          <>
            {props.codeStepShown ? (
              <div className="space-y-3">
                <p className="text-xs text-muted-foreground">Copy the code from your browser and paste it below.</p>
                <CodeEntry
                  codeText={props.codeText}
                  verifying={props.verifying}
                  addressToOpen={props.addressToOpen}
                  onCodeTextChange={props.onCodeTextChange}
                  onVerify={props.onVerify}
                  onBack={props.onBack}
                />
              </div>
            ) : (
              <Button className="w-full" onClick={props.onLogin}>
                Login with QuillBrook
              </Button>
            )}
            {props.error && <ErrorBox>{props.error}</ErrorBox>}
          </>
        )}
      </Section>

      <p className="rounded-md bg-muted p-3 text-xs text-muted-foreground">
        MCP mode routes requests through the QuillBrook MCP server. Direct API mode sends requests directly through the
        QuillBrook data plane using your API key.
      </p>
    </div>
  );
}
