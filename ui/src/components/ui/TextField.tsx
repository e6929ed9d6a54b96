import type { ComponentProps } from "react";
import { cn } from "./cn";

/** The text-field look without its padding and type size, shared with the
 *  select drawn in the same style. The focus ring replaces the browser's own
 *  outline. */
export const fieldClasses =
  "w-full rounded-md border border-input bg-background text-foreground placeholder:text-muted-foreground " +
  "outline-none transition-colors focus:border-ring focus:ring-1 focus:ring-ring";

export const textFieldVariants = {
  default: "px-3 py-2 text-sm",
  /** Monospaced, for pasted codes. */
  code: "px-3 py-2 font-mono text-xs",
} as const;

export type TextFieldVariant = keyof typeof textFieldVariants;

export interface TextFieldProps extends ComponentProps<"input"> {
  variant?: TextFieldVariant;
}

export function TextField({ variant = "default", className, type = "text", ...rest }: TextFieldProps) {
  return <input type={type} className={cn(fieldClasses, textFieldVariants[variant], className)} {...rest} />;
}
