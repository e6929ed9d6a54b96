import { API_KEY_PLACEHOLDER } from "../../flows";
import { Button, ErrorBox, TextField } from "../ui";
import { maskApiKey } from "./mask";
import { Section } from "./Section";

interface ApiKeyTabProps {
  apiKey: string | null;
  newKey: string;
  error: string | null;
  validating: boolean;
  onNewKeyChange(text: string): void;
  onUpdate(): void;
}

/** The key held now, masked, and the field to replace it. */
export function ApiKeyTab({ apiKey, newKey, error, validating, onNewKeyChange, onUpdate }: ApiKeyTabProps) {
  return (
    <div className="space-y-6">
      <Section label="Current QuillBrook API Key">
        <p className="font-mono text-sm break-all text-muted-foreground">{maskApiKey(apiKey)}</p>
      </Section>
      <Section label="Change API Key" htmlFor="settings-api-key">
        <TextField
          id="settings-api-key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder={API_KEY_PLACEHOLDER}
          value={newKey}
          onChange={(e) => onNewKeyChange(e.target.value)}
        />
      </Section>
      {error && <ErrorBox>{error}</ErrorBox>}
      {/* Enabled for any text: a text of neither prefix is answered with the
          key rule's message rather than a silently disabled button. */}
      <Button disabled={newKey === "" || validating} onClick={onUpdate}>
        {validating ? "Validating..." : "Update Key"}
      </Button>
    </div>
  );
}
