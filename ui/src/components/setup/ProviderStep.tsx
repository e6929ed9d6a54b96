import { PLATFORM_APP_BASE } from "../../config";
import { ProviderCatalog } from "../../providers/catalog";
import { OptionCard } from "../ui";
import { SetupLayout } from "./SetupLayout";

interface ProviderStepProps {
  onChoose(providerId: string): void;
}

export function ProviderStep({ onChoose }: ProviderStepProps) {
  return (
    <SetupLayout subtitle="Choose your AI provider">
      <div className="space-y-3">
        {ProviderCatalog.map((entry) => (
          <OptionCard
            key={entry.id}
            title={entry.label}
            description={entry.description}
            onClick={() => onChoose(entry.id)}
          />
        ))}
      </div>
      {/* A plain new-window link: the shell hands its click to the system browser. */}
      <p className="mt-8 text-center text-xs text-muted-foreground">
        Get your QuillBrook API key from the{" "}
        <a
          href={PLATFORM_APP_BASE}
          target="_blank"
          rel="noopener noreferrer"
          className="text-primary underline hover:no-underline"
        >
          QuillBrook Dashboard
        </a>
      </p>
    </SetupLayout>
  );
}
