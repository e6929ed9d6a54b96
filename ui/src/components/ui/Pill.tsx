import type { HTMLAttributes } from "react";
import { cn } from "./cn";

/** A small success label ("Connected", "Active"). */
export function Pill({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      className={cn(
        "inline-flex items-center rounded-full bg-qb-green/15 px-2 py-0.5 text-xs font-medium text-qb-green",
        className,
      )}
      {...rest}
    />
  );
}
