// How a rejected call reads. The native core rejects with an `AppError`
// object; the shell rejects with a plain text (a command no handler owns, an
// unreadable argument, a command outside the window's grant); and code on the
// page may throw exceptions of its own. Every reader goes through
// `readRejection`, which never throws.
import { present } from "./present";

/** The native core's error record, as its rejections carry it. */
export type AppError =
  | { kind: "keychain"; message: string }
  | { kind: "network"; message: string }
  | { kind: "api"; status: number; code: string; message: string; request_id: string | null }
  | { kind: "validation"; message: string };

/** The members of a rejection value that the interface reads. A plain text
 *  has none of them. */
export interface Rejection {
  /** `kind` when it is text. */
  kind?: string;
  /** `status` when it is a number. */
  status?: number;
  /** `code` when present. */
  code?: string;
  /** `message` when present. */
  message?: string;
  /** Only when the value has a `request_id` member: its text, else null. */
  requestId?: string | null;
  /** True for an exception thrown on the page; an `AppError` arrives as plain
   *  data, never as one. */
  thrownByPage: boolean;
}

export function readRejection(rejection: unknown): Rejection {
  const read: Rejection = { thrownByPage: rejection instanceof Error };
  if (rejection === null || typeof rejection !== "object") return read;
  const r = rejection as Record<string, unknown>;
  if (typeof r.kind === "string") read.kind = r.kind;
  if (typeof r.status === "number") read.status = r.status;
  if (present(r.code)) read.code = r.code;
  if (present(r.message)) read.message = r.message;
  if ("request_id" in r) read.requestId = typeof r.request_id === "string" ? r.request_id : null;
  return read;
}
