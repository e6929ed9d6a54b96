import { useConversationStore } from "../store/conversationStore";
import { WarningIcon } from "./icons";

/**
 * Shown while local storage refuses the conversations: what the user sees
 * keeps changing, but nothing new would survive a restart. It cannot be
 * dismissed; it goes away by itself once a save succeeds again.
 */
export function SaveRefusedNotice() {
  const refused = useConversationStore((s) => s.saveRefused);
  if (!refused) return null;
  return (
    <div
      role="alert"
      className="mx-4 mb-2 flex items-start gap-2 rounded-md border border-destructive/30 bg-destructive/5 px-3 py-2"
    >
      <WarningIcon className="mt-px h-4 w-4 shrink-0 text-destructive" />
      <p className="flex-1 text-xs leading-5 text-destructive">
        <span className="font-medium">Conversations are no longer being saved: storage is full.</span> What you write
        now is lost when QuillBrook closes. Delete conversations you no longer need to make room; saving resumes by
        itself.
      </p>
    </div>
  );
}
