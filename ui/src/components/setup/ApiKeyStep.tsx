import { PLATFORM_APP_BASE } from "../../config";
import { API_KEY_PLACEHOLDER, openLink } from "../../flows";
import { Button, ErrorBox, TextField } from "../ui";
import { SetupLayout } from "./SetupLayout";

interface ApiKeyStepProps {
  providerLabel: string;
  keyText: string;
  keyValid: boolean;
  error: string | null;
  validating: boolean;
  onKeyTextChange(text: string): void;
  onConnect(): void;
  onBack(): void;
}

/** The credentials step of the direct method. */
export function ApiKeyStep(props: ApiKeyStepProps) {
  const { providerLabel, keyText, keyValid, error, validating } = props;
  return (
    <SetupLayout subtitle={`${providerLabel} via Direct API`}>
      <div className="space-y-4">
        <div className="space-y-2">
          <label htmlFor="api-key" className="block text-sm font-medium text-foreground">
            QuillBrook API Key
          </label>
          <TextField
            id="api-key"
            type="password"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder={API_KEY_PLACEHOLDER}
            value={keyText}
            onChange={(e) => props.onKeyTextChange(e.target.value)}
          />
          <Button variant="link" onClick={() => openLink(`${PLATFORM_APP_BASE}/home`)}>
            Log in to QuillBrook to get your API key
          </Button>
        </div>
        {error && <ErrorBox>{error}</ErrorBox>}
        <div className="flex gap-3">
          <Button variant="outline" onClick={props.onBack}>
            Back
          </Button>
          <Button className="flex-1" disabled={!keyValid || validating} onClick={props.onConnect}>
            {validating ? "Validating..." : "Connect"}
          </Button>
        </div>
      </div>
    </SetupLayout>
  );
}
