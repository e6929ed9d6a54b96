import type { ButtonHTMLAttributes, ReactNode } from "react";
import { cn } from "./cn";

export interface OptionCardProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "title"> {
  title: ReactNode;
  description: ReactNode;
  /** Drawn before the title, e.g. a method's dot. */
  leading?: ReactNode;
}

/** A full-width choice drawn as a card: title line over a description line. */
export function OptionCard({ title, description, leading, className, type = "button", ...rest }: OptionCardProps) {
  return (
    <button
      type={type}
      className={cn(
        "w-full cursor-pointer rounded-lg border border-border bg-background p-4 text-left transition-colors",
        "hover:border-primary hover:bg-accent focus-visible:border-primary focus-visible:outline-none",
        className,
      )}
      {...rest}
    >
      <span className="flex items-center gap-2 text-sm font-medium text-foreground">
        {leading}
        {title}
      </span>
      <span className="mt-1 block text-xs text-muted-foreground">{description}</span>
    </button>
  );
}
