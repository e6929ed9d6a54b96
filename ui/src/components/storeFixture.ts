// Test helper: puts the page's store back to a known state between tests.
import { useConversationStore, type ConversationState } from "../store/conversationStore";

export function resetConversationStore(extra: Partial<ConversationState> = {}): void {
  localStorage.clear();
  useConversationStore.setState({
    conversations: [],
    activeConversationId: null,
    selectedProvider: "anthropic",
    selectedModelId: "claude-sonnet-4-5-20250929",
    connectionMethod: "direct",
    rateLimitRemaining: null,
    rateLimitTotal: null,
    isLoading: false,
    ...extra,
  });
}
