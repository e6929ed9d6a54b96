// The bottom row: platform health, the last rate-limit figures, the
// connection method and the inspection notice.
import { useEffect, useState } from "react";
import { checkConnection, present } from "../native";
import { useConversationStore } from "../store/conversationStore";
import { BarChartIcon, ShieldCheckIcon } from "./icons";
import { MethodIndicator } from "./ModelPicker";
import { Dot } from "./ui";

export const HEALTH_INTERVAL_MS = 60_000;

interface Health {
  connected: boolean;
  /** Milliseconds of the last answer; null until one arrives. */
  latency: number | null;
}

/**
 * Checks the platform at once and every minute while an API key is held. A
 * tick that finds the last check still unanswered is skipped, so a platform
 * that never answers does not pile up checks in the native core.
 */
function useHealth(apiKey: string | null): Health {
  const [health, setHealth] = useState<Health>({ connected: true, latency: null });

  useEffect(() => {
    if (!present(apiKey)) return;
    // Answers for a key that has since changed (or after the bar left the
    // screen) are dropped.
    let current = true;
    let outstanding = false;
    const check = async () => {
      if (outstanding) return;
      outstanding = true;
      try {
        const status = await checkConnection(apiKey);
        if (current) setHealth({ connected: status.connected === true, latency: status.latency_ms });
      } catch {
        if (current) setHealth((h) => ({ ...h, connected: false }));
      } finally {
        outstanding = false;
      }
    };
    void check();
    const timer = setInterval(() => void check(), HEALTH_INTERVAL_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [apiKey]);

  return health;
}

export function StatusBar({ apiKey }: { apiKey: string | null }) {
  const { connected, latency } = useHealth(apiKey);
  const remaining = useConversationStore((s) => s.rateLimitRemaining);
  const total = useConversationStore((s) => s.rateLimitTotal);
  const method = useConversationStore((s) => s.connectionMethod);

  return (
    <footer className="flex shrink-0 items-center gap-5 border-t border-border bg-background px-4 py-1.5 text-xs text-muted-foreground">
      <span className="inline-flex items-center gap-1.5">
        <Dot tone={connected ? "connected" : "disconnected"} />
        {connected ? "Connected" : "Disconnected"}
        {connected && latency !== null && <span className="text-muted-foreground/60">{latency}ms</span>}
      </span>
      {present(remaining) && present(total) && (
        <span className="inline-flex items-center gap-1.5">
          <BarChartIcon className="h-3.5 w-3.5" />
          {remaining}/{total}
        </span>
      )}
      <MethodIndicator method={method} />
      <span className="ml-auto inline-flex items-center gap-1.5">
        <ShieldCheckIcon className="h-3.5 w-3.5 text-qb-green" />
        Inspection active
      </span>
    </footer>
  );
}
