/** One model offered in a picker. */
export interface ModelChoice {
  /** The model id sent as `model`. */
  id: string;
  displayName: string;
}

/** One chat provider of the fixed catalogue. */
export interface Provider {
  /** The key stored as the selected provider and sent as `provider`. */
  id: string;
  label: string;
  /** The line under the label on the first-run provider screen. */
  description: string;
  /** Selected when the provider is selected. */
  defaultModel: string;
  /** Offered before a listing arrives, on the MCP path and when listing fails. */
  defaultModels: readonly ModelChoice[];
}

/** The providers in the order in which pickers list them. Fixed for the
 *  program's life; the first two model lists mirror the native core's. */
export const ProviderCatalog: readonly Provider[] = Object.freeze([
  {
    id: "anthropic",
    label: "Anthropic (Claude)",
    description: "Claude Sonnet, Opus, and Haiku models. API key required.",
    defaultModel: "claude-sonnet-4-5-20250929",
    defaultModels: [
      { id: "claude-sonnet-4-5-20250929", displayName: "Claude Sonnet 4.5" },
      { id: "claude-opus-4-5-20250929", displayName: "Claude Opus 4.5" },
      { id: "claude-haiku-4-5-20251001", displayName: "Claude Haiku 4.5" },
    ],
  },
  {
    id: "openai",
    label: "OpenAI (GPT)",
    description: "GPT-4o, GPT-4 Turbo, and other OpenAI models. API key or subscription.",
    defaultModel: "gpt-4o",
    defaultModels: [
      { id: "gpt-4o", displayName: "GPT-4o" },
      { id: "gpt-4o-mini", displayName: "GPT-4o Mini" },
      { id: "gpt-4-turbo", displayName: "GPT-4 Turbo" },
    ],
  },
  {
    id: "mistral",
    label: "Mistral AI",
    description: "Mistral Large, Medium, and Small models. API key required.",
    defaultModel: "mistral-large-latest",
    defaultModels: [
      { id: "mistral-large-latest", displayName: "Mistral Large" },
      { id: "mistral-medium-latest", displayName: "Mistral Medium" },
      { id: "mistral-small-latest", displayName: "Mistral Small" },
    ],
  },
]);

/** The catalogue entry whose id equals `id` exactly, or undefined. */
export function findProvider(id: string): Provider | undefined {
  return ProviderCatalog.find((p) => p.id === id);
}
