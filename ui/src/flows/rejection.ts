// How the credential flows turn a rejection value into the text they show.
// Rejections are AppError objects (with a `message`), plain texts from the
// shell, or exceptions thrown on the page.

/** The rejection's own non-empty `message` member, if it has one. */
export function messageOf(rejection: unknown): string | undefined {
  if (typeof rejection !== "object" || rejection === null) return undefined;
  const message = (rejection as { message?: unknown }).message;
  return typeof message === "string" && message !== "" ? message : undefined;
}

/** The message of an exception thrown on the page, if the value is one. An
 *  AppError is a plain object, not an exception, so it never qualifies. */
export function exceptionMessage(rejection: unknown): string | undefined {
  return rejection instanceof Error ? messageOf(rejection) : undefined;
}
