import type { ButtonHTMLAttributes } from "react";
import { cn } from "./cn";

/** The button roles shared by the setup and the settings dialog. Link roles
 *  differ only in colour, so each colour is its own row. */
export const buttonVariants = {
  primary:
    "h-9 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground shadow-sm enabled:hover:bg-primary/90 " +
    "disabled:cursor-not-allowed disabled:opacity-50",
  outline:
    "h-9 rounded-md border border-input bg-background px-4 text-sm font-medium text-foreground enabled:hover:bg-accent " +
    "disabled:cursor-not-allowed disabled:opacity-50",
  destructive:
    "h-9 rounded-md bg-destructive px-4 text-sm font-medium text-destructive-foreground shadow-sm enabled:hover:bg-destructive/90 " +
    "disabled:cursor-not-allowed disabled:opacity-50",
  /** An outline in the destructive colour, for an action that asks first. */
  "outline-destructive":
    "h-9 rounded-md border border-destructive/30 bg-background px-4 text-sm font-medium text-destructive enabled:hover:bg-destructive/5 " +
    "disabled:cursor-not-allowed disabled:opacity-50",
  link: "text-xs text-primary underline-offset-2 hover:underline",
  "link-muted": "text-xs text-muted-foreground hover:text-foreground",
  "link-destructive": "text-xs text-destructive underline-offset-2 hover:underline",
} as const;

export type ButtonVariant = keyof typeof buttonVariants;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

/** A plain `button` in one of the shared roles; never submits a form. */
export function Button({ variant = "primary", className, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cn(
        "inline-flex cursor-pointer items-center justify-center transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/40",
        buttonVariants[variant],
        className,
      )}
      {...rest}
    />
  );
}
