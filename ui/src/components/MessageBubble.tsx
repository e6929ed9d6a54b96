// One message of the chat, and the compliance notices it can turn into. The
// view shows what the platform and the transport reported; it judges nothing.
import { memo, useDeferredValue, useEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import type { ChatMessage, MessageError } from "../store/conversationStore";
import { ProhibitionIcon } from "./icons";
import { boundMarks } from "./displayText";
import { MarkdownReply, PlainReply, useMarkdownRendererLoaded } from "./MarkdownReply";

export const BLOCKED_CODE = "CONTENT_BLOCKED";
const MARKER_START = "[REDACTED:";

function RequestIdLine({ requestId }: { requestId?: string | null }) {
  if (!requestId) return null;
  return <p className="mt-2 text-xs text-muted-foreground">Request ID: {requestId}</p>;
}

/** The notice of a request the platform blocked. */
export function BlockedNotice({ message, requestId }: { message: string; requestId?: string | null }) {
  return (
    <div data-display="blocked" role="alert" className="rounded-lg border border-qb-red/30 bg-qb-red/5 px-4 py-3">
      <div className="flex items-center gap-2">
        <ProhibitionIcon className="h-4 w-4 shrink-0 text-qb-red" />
        <span className="text-sm font-semibold text-qb-red">Request Blocked by QuillBrook</span>
      </div>
      <p className="mt-1.5 text-sm whitespace-pre-wrap break-words text-foreground/80">{boundMarks(message)}</p>
      <RequestIdLine requestId={requestId} />
    </div>
  );
}

/** Any other failure recorded on a reply. */
function ErrorCard({ error }: { error: MessageError }) {
  return (
    <div
      data-display="error"
      role="alert"
      className="rounded-lg border border-destructive/30 bg-destructive/5 px-4 py-3"
    >
      <p className="text-sm font-medium text-destructive">Error</p>
      <p className="mt-1 text-sm whitespace-pre-wrap break-words text-destructive/80">{boundMarks(error.message)}</p>
      <RequestIdLine requestId={error.requestId} />
    </div>
  );
}

/** The stand-in for one passage the platform removed from a reply. */
export function RedactionChip({ ruleName }: { ruleName: string }) {
  return (
    <span
      title={`Redacted by rule: ${ruleName}`}
      className="mx-0.5 inline-block cursor-help rounded-sm border border-qb-red/20 bg-qb-red/15 px-1 align-baseline font-mono text-xs leading-normal text-qb-red"
    >
      [REDACTED]
    </span>
  );
}

/**
 * Splits a reply into plain text runs and one chip per redaction marker
 * ("[REDACTED:", optional white space, the rule's name, "]"), in text order.
 * Each chip is keyed by its marker's position in the text. Takes time linear
 * in the text, whatever it holds.
 */
export function renderRedacted(text: string): ReactNode[] {
  const pieces: ReactNode[] = [];
  let position = 0;
  for (let start = text.indexOf(MARKER_START); start >= 0;) {
    const close = text.indexOf("]", start + MARKER_START.length);
    // With no "]" further on, no later marker can end either.
    if (close < 0) break;
    if (close === start + MARKER_START.length) {
      start = text.indexOf(MARKER_START, start + 1);
      continue;
    }
    if (start > position) pieces.push(text.slice(position, start));
    pieces.push(<RedactionChip key={start} ruleName={text.slice(start + MARKER_START.length, close).trim()} />);
    position = close + 1;
    start = text.indexOf(MARKER_START, position);
  }
  if (position < text.length) pieces.push(text.slice(position));
  return pieces;
}

/** A reply with more chips than this is shown as its plain text: each chip
 *  is an element of its own, and tens of thousands would hold the page. */
export const MAX_CHIPS = 4_000;

/** A redacted reply, or its plain text when it has too many markers. */
function RedactedReply({ content }: { content: string }) {
  const pieces = renderRedacted(boundMarks(content));
  if (pieces.length > 2 * MAX_CHIPS + 1) return <PlainReply text={content} />;
  return <>{pieces}</>;
}

export function Bubble({
  side,
  children,
  display,
  final = true,
}: {
  side: "user" | "assistant";
  children: ReactNode;
  display: string;
  /** False while the content is a stand-in for its final look (a reply's
   *  plain text until the Markdown renderer arrives). */
  final?: boolean;
}) {
  const look =
    side === "user"
      ? "bg-primary text-primary-foreground whitespace-pre-wrap rounded-br-md"
      : "bg-muted text-foreground rounded-bl-md min-h-9 min-w-12";
  // Once drawn, a bubble out of view may be skipped when the page is drawn
  // again, at the size it was last drawn: a long conversation then costs
  // little per frame while a reply streams. Skipping is allowed only after
  // the first frame in its final look, so that every bubble has its real
  // size by then and the view never jumps when one scrolls back into it.
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    if (!final) return;
    const frame = requestAnimationFrame(() => setDrawn(true));
    return () => cancelAnimationFrame(frame);
  }, [final]);
  const skippable = drawn ? "[content-visibility:auto]" : "";
  return (
    <div
      className={`${side === "user" ? "flex justify-end" : "flex justify-start"} [contain-intrinsic-size:auto_4rem] ${skippable}`}
    >
      <div data-display={display} className={`max-w-[80%] rounded-2xl px-4 py-2 text-sm break-words ${look}`}>
        {children}
      </div>
    </div>
  );
}

/**
 * One message, shown as the first display that applies: a blocked notice, an
 * error card, the user's bubble, a reply with redaction chips, or a reply
 * rendered as Markdown. Memoised on the message object: the store replaces
 * only the message that changed, so a streamed delta redraws one bubble.
 */
export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  const { error, content } = message;
  if (error?.code === BLOCKED_CODE) return <BlockedNotice message={error.message} requestId={error.requestId} />;
  if (error) return <ErrorCard error={error} />;
  if (message.role === "user") {
    return (
      <Bubble side="user" display="user">
        {boundMarks(content)}
      </Bubble>
    );
  }
  if (content.includes(MARKER_START)) {
    return (
      <Bubble side="assistant" display="redacted">
        <RedactedReply content={content} />
      </Bubble>
    );
  }
  return <MarkdownBubble content={content} />;
});

/** Background drawing takes at most about this share of the page's time: a
 *  draw that took t ms is followed by the next one no sooner than
 *  (1 / DRAW_SHARE - 1) × t later. A draw of a few milliseconds comes with
 *  the next frame; a costly one (a long table's last rows) leaves the page
 *  free to take in the deltas meanwhile. */
const DRAW_SHARE = 1 / 4;

/** One draw takes in about this many characters of new text at most (whole
 *  lines), so that text arriving in large pieces is drawn in steps that each
 *  hold the page briefly. */
export const DRAW_STEP = 16_384;

/** Where the next draw of `text` ends, `drawn` being drawn: at its end, or
 *  after the last line break before DRAW_STEP characters on, or after the
 *  first line break past there when there is none before: a line is drawn
 *  whole (a line too long to parse quickly is shown as its text). */
function nextDrawnEnd(text: string, drawn: string): number {
  const from = text.startsWith(drawn) ? drawn.length : 0;
  if (text.length - from <= DRAW_STEP) return text.length;
  const before = text.lastIndexOf("\n", from + DRAW_STEP);
  if (before >= from) return before + 1;
  const after = text.indexOf("\n", from + DRAW_STEP);
  return after < 0 ? text.length : after + 1;
}

/**
 * How much of `text` is drawn as Markdown: at first DRAW_STEP characters of
 * it (all of a reply of ordinary length), then, as it grows, what it held at
 * the last draw. A draw is a task of its own,
 * after the change that called for it, and takes in what arrived until then,
 * DRAW_STEP characters at most; the text beyond it is shown as it is meanwhile.
 */
function useDrawnText(text: string): string {
  const [drawn, setDrawn] = useState(() => text.slice(0, nextDrawnEnd(text, "")));
  const latest = useRef(text);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cost = useRef(0);
  useEffect(() => {
    latest.current = text;
    if (drawn === text || timer.current !== null) return;
    timer.current = setTimeout(
      () => {
        timer.current = null;
        const next = latest.current.slice(0, nextDrawnEnd(latest.current, drawn));
        const start = performance.now();
        flushSync(() => setDrawn(next));
        cost.current = performance.now() - start;
      },
      cost.current * (1 / DRAW_SHARE - 1),
    );
  }, [text, drawn]);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );
  return drawn;
}

/** A reply rendered as Markdown. Its new text is on screen with the change
 *  that brought it, as it is at the end of the reply, and takes its Markdown
 *  look at the next background draw (useDrawnText), so that a long reply's
 *  parse neither holds up its deltas nor runs once for each of them. The
 *  renderer's arrival is drawn in the background too, in step with
 *  MarkdownReply. */
function MarkdownBubble({ content }: { content: string }) {
  const rendererLoaded = useDeferredValue(useMarkdownRendererLoaded());
  const drawn = useDrawnText(content);
  // A text replaced rather than grown is shown as it is until it is drawn.
  const [text, tail] = content.startsWith(drawn) ? [drawn, content.slice(drawn.length)] : ["", content];
  return (
    <Bubble side="assistant" display="markdown" final={rendererLoaded && tail === ""}>
      {content === "" ? null : <MarkdownReply text={text} tail={tail} />}
    </Bubble>
  );
}
