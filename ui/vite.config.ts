import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";

// The native build sets QB_MCP_BASE from its own setting before it runs
// `npm run build`, so both halves of the program agree on the MCP origin.
const mcpBase = process.env.QB_MCP_BASE || "https://mcp.quillbrook.example";
// Likewise QB_PLATFORM_APP_BASE, the web application that the dashboard links open.
const appBase = process.env.QB_PLATFORM_APP_BASE || "https://app.quillbrook.example";

export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  define: {
    __QB_MCP_BASE__: JSON.stringify(mcpBase),
    __QB_PLATFORM_APP_BASE__: JSON.stringify(appBase),
  },
  // The program embeds every file of the output folder; nothing may ride along.
  publicDir: false,
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    sourcemap: false,
    // The entry script and the chunks it imports later (the Markdown
    // renderer), all from the page's own origin; the shell adds each one's
    // hash to the policy. No preload helper: nothing else is to be fetched.
    modulePreload: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.{ts,mjs}"],
    setupFiles: ["src/testSetup.ts"],
  },
});
