import { PLATFORM_APP_BASE } from "../../config";
import { openLink } from "../../flows";
import type { ModelChoice } from "../../providers/catalog";
import { useConversationStore } from "../../store/conversationStore";
import { Button, Dot, Select } from "../ui";
import { Section } from "./Section";

interface GeneralTabProps {
  models: readonly ModelChoice[];
  confirmingClear: boolean;
  onConfirmingClearChange(confirming: boolean): void;
}

/** The default model, the connection method, the dashboard and clearing all
 *  conversations. */
export function GeneralTab({ models, confirmingClear, onConfirmingClearChange }: GeneralTabProps) {
  const selectedModelId = useConversationStore((s) => s.selectedModelId);
  const mcp = useConversationStore((s) => s.connectionMethod) === "mcp";
  const { setSelectedModel, clearConversations } = useConversationStore.getState();

  return (
    <div className="space-y-6">
      <Section label="Default Model" htmlFor="settings-model-select">
        <Select id="settings-model-select" value={selectedModelId} onChange={(e) => setSelectedModel(e.target.value)}>
          {models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.displayName}
            </option>
          ))}
        </Select>
      </Section>

      <Section label="Connection Method">
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Dot tone={mcp ? "blue" : "green"} />
          {mcp ? "MCP (Model Context Protocol)" : "Direct API"}
        </p>
      </Section>

      <Section label="QuillBrook Dashboard">
        <p className="text-xs text-muted-foreground">
          Manage your account, view analytics, and configure inspection rules.
        </p>
        <Button variant="outline" onClick={() => openLink(PLATFORM_APP_BASE)}>
          Open Dashboard
        </Button>
      </Section>

      <Section label="Conversations">
        {confirmingClear ? (
          <div className="space-y-3">
            <p className="text-xs text-destructive">This will delete all conversations. This cannot be undone.</p>
            <div className="flex gap-2">
              <Button
                variant="destructive"
                onClick={() => {
                  clearConversations();
                  onConfirmingClearChange(false);
                }}
              >
                Confirm Delete
              </Button>
              <Button variant="outline" onClick={() => onConfirmingClearChange(false)}>
                Cancel
              </Button>
            </div>
          </div>
        ) : (
          <Button variant="outline-destructive" onClick={() => onConfirmingClearChange(true)}>
            Clear All Conversations
          </Button>
        )}
      </Section>
    </div>
  );
}
