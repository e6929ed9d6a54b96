// The sidebar's list of conversations, newest first.
import { memo } from "react";
import { useShallow } from "zustand/react/shallow";
import { useConversationStore } from "../store/conversationStore";
import { startConversation } from "./newConversation";

const Row = memo(function Row({ id, title, active }: { id: string; title: string; active: boolean }) {
  const { setActiveConversation, deleteConversation } = useConversationStore.getState();
  return (
    <li
      className={`group flex items-center rounded-md hover:bg-accent ${active ? "bg-accent font-medium" : ""}`}
      aria-current={active ? "true" : undefined}
    >
      <button
        type="button"
        onClick={() => setActiveConversation(id)}
        title={title}
        className="min-w-0 flex-1 cursor-pointer truncate px-3 py-2 text-left text-sm"
      >
        {title}
      </button>
      <button
        type="button"
        onClick={() => deleteConversation(id)}
        title="Delete conversation"
        aria-label="Delete conversation"
        className="invisible mr-1 shrink-0 cursor-pointer rounded px-1.5 py-0.5 text-xs text-muted-foreground group-hover:visible focus-visible:visible hover:text-destructive"
      >
        ×
      </button>
    </li>
  );
});

/** The list of conversations with its "+ New" button. Redrawn only when an
 *  id, a title or the active conversation changes, not on every delta. */
export function ConversationList() {
  const ids = useConversationStore(useShallow((s) => s.conversations.map((c) => c.id)));
  const titles = useConversationStore(useShallow((s) => s.conversations.map((c) => c.title)));
  const activeId = useConversationStore((s) => s.activeConversationId);

  return (
    <div className="flex min-h-0 w-full flex-1 flex-col bg-sidebar text-sidebar-foreground">
      <div className="flex items-center justify-between border-b border-sidebar-border px-4 py-3">
        <h2 className="text-sm font-semibold text-qb-green">Conversations</h2>
        <button
          type="button"
          onClick={startConversation}
          className="cursor-pointer rounded px-2 py-1 text-xs font-medium text-primary hover:bg-accent"
        >
          + New
        </button>
        <span title="Ctrl+N" className="text-xs text-muted-foreground/50">
          ^N
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {ids.length === 0 ? (
          <p className="px-2 py-3 text-xs text-muted-foreground">No conversations yet</p>
        ) : (
          <ul className="flex flex-col gap-0.5">
            {ids.map((id, i) => (
              <Row key={id} id={id} title={titles[i]} active={id === activeId} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
