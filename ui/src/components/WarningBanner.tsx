import { useState } from "react";
import { WarningIcon } from "./icons";
import { boundMarks } from "./displayText";

/**
 * The platform's warning on the latest reply, above the text box. Dismissal
 * lasts while the strip stays mounted: a new text alone keeps it dismissed,
 * and a strip that is taken away and shown again starts undismissed.
 */
export function WarningBanner({ text }: { text: string }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed) return null;
  return (
    <div
      role="status"
      className="mx-4 mb-2 flex items-start gap-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2"
    >
      <WarningIcon className="mt-px h-4 w-4 shrink-0 text-amber-600" />
      <p className="flex-1 text-xs leading-5 break-words text-amber-700">{boundMarks(text)}</p>
      <button
        type="button"
        aria-label="Dismiss warning"
        onClick={() => setDismissed(true)}
        className="shrink-0 cursor-pointer px-1 text-base leading-5 text-amber-500 hover:text-amber-700"
      >
        ×
      </button>
    </div>
  );
}
