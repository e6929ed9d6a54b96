// Starting a conversation from the list's "+ New" or Ctrl+N: the new
// conversation becomes the active one and the chat's text box takes the
// focus, so what the user types next lands in it.
import { useConversationStore } from "../store/conversationStore";

let composer: HTMLTextAreaElement | null = null;

/** Ref of the chat's text box. */
export function composerRef(element: HTMLTextAreaElement | null): void {
  composer = element;
}

export function startConversation(): void {
  useConversationStore.getState().createConversation();
  // Not behind the open settings dialog, which keeps the focus; a box
  // disabled by a running send refuses it by itself.
  if (composer && !composer.closest("[inert]")) composer.focus();
}
