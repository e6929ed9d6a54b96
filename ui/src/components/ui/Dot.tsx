import type { HTMLAttributes } from "react";
import { cn } from "./cn";

export const dotTones = {
  /** The direct method. */
  green: "bg-green-500",
  /** The MCP method. */
  blue: "bg-blue-500",
  connected: "bg-qb-green",
  disconnected: "bg-qb-red",
} as const;

export type DotTone = keyof typeof dotTones;

export interface DotProps extends HTMLAttributes<HTMLSpanElement> {
  tone: DotTone;
}

/** A small circular marker before a method's or a state's name. */
export function Dot({ tone, className, ...rest }: DotProps) {
  return (
    <span
      aria-hidden="true"
      className={cn("inline-block size-2 shrink-0 rounded-full", dotTones[tone], className)}
      {...rest}
    />
  );
}
