// Test helper: puts the page's store back to a known state between tests.
import { vi } from "vitest";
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
    saveRefused: false,
    ...extra,
  });
}

/** Makes local storage refuse every write, as a full one does, until
 *  `full` is set to false. Undone by `vi.restoreAllMocks()`. */
export function fillStorage(): { full: boolean } {
  const storage = { full: true };
  const realSetItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
    if (storage.full) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    realSetItem.call(this, key, value);
  });
  return storage;
}
