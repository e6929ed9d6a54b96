import { openUrl } from "../native";

/** Opens an address in the system's browser without waiting; a failure of the
 *  opener is ignored, since there is nothing useful to show for it. */
export function openLink(url: string): void {
  try {
    openUrl(url).catch(() => {});
  } catch {
    // The bridge itself is missing (page opened outside the program).
  }
}
