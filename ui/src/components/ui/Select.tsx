import type { SelectHTMLAttributes } from "react";
import { cn } from "./cn";
import { fieldClasses } from "./TextField";

export const selectVariants = {
  default: "py-2 pl-3 pr-8 text-sm",
  /** Extra-small, for the sidebar. */
  compact: "py-1.5 pl-2 pr-7 text-xs",
} as const;

export type SelectVariant = keyof typeof selectVariants;

export interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  variant?: SelectVariant;
}

/** A selection box in the text-field style. `appearance-none` drops the web
 *  view's own look (a grey gradient), so the box draws its own chevron. */
export function Select({ variant = "default", className, ...rest }: SelectProps) {
  return (
    <div className="relative">
      <select
        className={cn(fieldClasses, "cursor-pointer appearance-none", selectVariants[variant], className)}
        {...rest}
      />
      <svg
        aria-hidden="true"
        viewBox="0 0 16 16"
        className={cn(
          "pointer-events-none absolute top-1/2 -translate-y-1/2 text-muted-foreground",
          variant === "compact" ? "right-2 h-3 w-3" : "right-3 h-3.5 w-3.5",
        )}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.75"
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path d="M4 6l4 4 4-4" />
      </svg>
    </div>
  );
}
