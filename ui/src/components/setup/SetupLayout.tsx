import type { ReactNode } from "react";

interface SetupLayoutProps {
  subtitle: ReactNode;
  children: ReactNode;
}

/** The frame of every setup step: a centred column under the product name. */
export function SetupLayout({ subtitle, children }: SetupLayoutProps) {
  return (
    <div className="flex min-h-screen w-full items-center justify-center bg-background px-4 py-10">
      <div className="w-full max-w-md">
        <h1 className="text-center text-[1.875rem] leading-tight font-bold text-qb-green">QuillBrook</h1>
        <p className="mt-2 text-center text-sm text-muted-foreground">{subtitle}</p>
        <div className="mt-8">{children}</div>
      </div>
    </div>
  );
}
