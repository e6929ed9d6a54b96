/** A credential, a figure or a member of an answer counts as present when it
 *  is non-empty text; null, absent and empty text count as absent. */
export function present(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}
