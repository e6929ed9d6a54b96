import type { HTMLAttributes } from "react";
import { cn } from "./cn";

/** Where a failed operation shows its text. */
export function ErrorBox({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      role="alert"
      className={cn("rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive", className)}
      {...rest}
    />
  );
}
