/** Joins class names, skipping empty parts; later parts come last, so a
 *  caller's `className` is appended after a role's own classes. */
export function cn(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}
