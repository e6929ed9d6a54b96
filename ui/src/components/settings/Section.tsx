import type { ReactNode } from "react";

/** One part of a settings tab under its small label. With `htmlFor` the label
 *  names the field inside. */
export function Section({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  const className = "block text-sm font-medium text-foreground";
  return (
    <section className="space-y-2">
      {htmlFor ? (
        <label htmlFor={htmlFor} className={className}>
          {label}
        </label>
      ) : (
        <h3 className={className}>{label}</h3>
      )}
      {children}
    </section>
  );
}
