// The sidebar's provider and model selection, with the connection method.
import { useEffect, useState } from "react";
import { chatConnection } from "../flows";
import { findProvider, ProviderCatalog, type ModelChoice } from "../providers/catalog";
import { listModels } from "../providers/transport";
import { useConversationStore } from "../store/conversationStore";
import { Dot, Select } from "./ui";

export interface ModelPickerProps {
  apiKey: string | null;
  oauthToken: string | null;
}

interface Choice {
  id: string;
  text: string;
}

/** A label over a selection box that spans the sidebar. */
function LabelledSelect(props: {
  id: string;
  label: string;
  value: string;
  choices: Choice[];
  onChoose(id: string): void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={props.id} className="text-xs text-muted-foreground">
        {props.label}
      </label>
      <Select id={props.id} variant="compact" value={props.value} onChange={(e) => props.onChoose(e.target.value)}>
        {props.choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.text}
          </option>
        ))}
      </Select>
    </div>
  );
}

/** A small dot and the connection method's name. */
export function MethodIndicator({ method, className = "" }: { method: string; className?: string }) {
  const mcp = method === "mcp";
  return (
    <span className={`inline-flex items-center gap-1.5 ${className}`}>
      <Dot tone={mcp ? "blue" : "green"} />
      {mcp ? "MCP" : "Direct API"}
    </span>
  );
}

const NO_MODELS: readonly ModelChoice[] = [];

/** The list's models, plus the selected one under its id when the list lacks
 *  it: the box always shows the model that the next send will use. */
function modelChoices(list: readonly ModelChoice[], selectedModelId: string): Choice[] {
  const choices = list.map((m) => ({ id: m.id, text: m.displayName }));
  if (!list.some((m) => m.id === selectedModelId)) choices.push({ id: selectedModelId, text: selectedModelId });
  return choices;
}

export function ModelPicker({ apiKey, oauthToken }: ModelPickerProps) {
  const selectedProvider = useConversationStore((s) => s.selectedProvider);
  const selectedModelId = useConversationStore((s) => s.selectedModelId);
  const connectionMethod = useConversationStore((s) => s.connectionMethod);
  // The list belongs to a provider: on a switch the new provider's built-in
  // list takes over in the same redraw, not when its listing answers.
  const [models, setModels] = useState(() => ({
    provider: selectedProvider,
    list: findProvider(selectedProvider)?.defaultModels ?? NO_MODELS,
  }));
  const switchedTo = models.provider === selectedProvider ? undefined : findProvider(selectedProvider);
  if (switchedTo) setModels({ provider: switchedTo.id, list: switchedTo.defaultModels });

  useEffect(() => {
    const provider = findProvider(selectedProvider);
    if (!provider) return;
    // A listing that answers after the inputs changed again is stale: drop it.
    let current = true;
    void listModels(chatConnection(connectionMethod, apiKey, oauthToken), provider).then((list) => {
      if (current) setModels({ provider: provider.id, list });
    });
    return () => {
      current = false;
    };
  }, [apiKey, oauthToken, selectedProvider, connectionMethod]);

  const { setSelectedProvider, setSelectedModel } = useConversationStore.getState();
  return (
    <div className="flex flex-col gap-3 border-t border-sidebar-border bg-sidebar px-4 py-3">
      <LabelledSelect
        id="provider-select"
        label="Provider"
        value={selectedProvider}
        choices={ProviderCatalog.map((p) => ({ id: p.id, text: p.label }))}
        onChoose={setSelectedProvider}
      />
      <LabelledSelect
        id="model-select"
        label="Model"
        value={selectedModelId}
        choices={modelChoices(models.list, selectedModelId)}
        onChoose={setSelectedModel}
      />
      <MethodIndicator method={connectionMethod} className="text-[10px] text-muted-foreground" />
    </div>
  );
}
