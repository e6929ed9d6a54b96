// Tests render replies as the page does once the Markdown renderer, loaded
// after the first screen, is there (MarkdownReply.test.tsx covers the time
// before).
import { loadMarkdownRenderer } from "./components/MarkdownReply";

await loadMarkdownRenderer();
