import type { InputHTMLAttributes } from "react";
import { cn } from "./cn";

/** The text-field look, also for selects drawn in the same style. The focus
 *  ring replaces the browser's own outline. */
export const fieldClasses =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-foreground placeholder:text-muted-foreground " +
  "outline-none transition-colors focus:border-ring focus:ring-1 focus:ring-ring";

export const textFieldVariants = {
  default: "text-sm",
  /** Monospaced, for pasted codes. */
  code: "font-mono text-xs",
} as const;

export type TextFieldVariant = keyof typeof textFieldVariants;

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  variant?: TextFieldVariant;
}

export function TextField({ variant = "default", className, type = "text", ...rest }: TextFieldProps) {
  return <input type={type} className={cn(fieldClasses, textFieldVariants[variant], className)} {...rest} />;
}
