import { Button, Dot, OptionCard } from "../ui";
import { SetupLayout } from "./SetupLayout";

export type ConnectionMethod = "direct" | "mcp";

interface ConnectionMethodStepProps {
  onChoose(method: ConnectionMethod): void;
  onBack(): void;
}

export function ConnectionMethodStep({ onChoose, onBack }: ConnectionMethodStepProps) {
  return (
    <SetupLayout subtitle="How do you want to connect?">
      <div className="space-y-3">
        <OptionCard
          leading={<Dot tone="green" />}
          title="Direct API"
          description="Connect using your QuillBrook API key. Your organisation manages the upstream AI credentials."
          onClick={() => onChoose("direct")}
        />
        <OptionCard
          leading={<Dot tone="blue" />}
          title="MCP (Model Context Protocol)"
          description="Connect via QuillBrook MCP server using OAuth. Log in with your QuillBrook account — no API key needed."
          onClick={() => onChoose("mcp")}
        />
      </div>
      <div className="mt-6 text-center">
        <Button variant="link-muted" onClick={onBack}>
          ← Back to provider selection
        </Button>
      </div>
    </SetupLayout>
  );
}
