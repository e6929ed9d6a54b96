import { useRef, useState } from "react";
import { Button, TextField } from "./ui";

export interface CodeEntryProps {
  codeText: string;
  verifying: boolean;
  /** The sign-in page's address when no browser could be opened for it. */
  addressToOpen: string | null;
  onCodeTextChange(text: string): void;
  onVerify(): void;
  /** When given, a "Back" button before "Verify Code" leaves the code step. */
  onBack?(): void;
}

/** What a sign-in form holds and offers around the code entry. */
export interface SignInFormProps extends CodeEntryProps {
  codeStepShown: boolean;
  error: string | null;
  onLogin(): void;
}

/** Puts `text` on the clipboard; where the clipboard interface refuses, copies
 *  the selection of `field`, which holds the same text. */
async function copyText(text: string, field: HTMLInputElement | null): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    field?.select();
    try {
      return document.execCommand("copy");
    } catch {
      return false;
    }
  }
}

/** The sign-in page's address, for the user to open by hand when no browser
 *  could be opened: selectable in a read-only field, with a copy button. */
function AddressToOpen({ address }: { address: string }) {
  const field = useRef<HTMLInputElement>(null);
  const [copied, setCopied] = useState<string | null>(null);
  return (
    <div className="space-y-2 rounded-md border border-border p-3">
      <p className="text-xs text-foreground">
        The browser could not be opened. Open this address in a browser to sign in:
      </p>
      <div className="flex gap-2">
        <TextField
          ref={field}
          variant="code"
          readOnly
          aria-label="Sign-in address"
          value={address}
          onFocus={(e) => e.target.select()}
        />
        <Button
          variant="outline"
          className="shrink-0"
          onClick={() => void copyText(address, field.current).then((ok) => setCopied(ok ? address : null))}
        >
          {copied === address ? "Copied" : "Copy"}
        </Button>
      </div>
    </div>
  );
}

/** The paste field for the sign-in code and its "Verify Code" button, which
 *  waits for a non-blank code and for a running exchange to end. */
export function CodeEntry({ codeText, verifying, addressToOpen, onCodeTextChange, onVerify, onBack }: CodeEntryProps) {
  const verify = (
    <Button className={onBack ? "flex-1" : "w-full"} disabled={codeText.trim() === "" || verifying} onClick={onVerify}>
      {verifying ? "Verifying..." : "Verify Code"}
    </Button>
  );
  return (
    <>
      {addressToOpen !== null && <AddressToOpen address={addressToOpen} />}
      <TextField
        variant="code"
        autoFocus
        autoComplete="off"
        spellCheck={false}
        aria-label="Authentication code"
        placeholder="Paste code here..."
        value={codeText}
        onChange={(e) => onCodeTextChange(e.target.value)}
      />
      {onBack ? (
        <div className="flex gap-3">
          <Button variant="outline" onClick={onBack}>
            Back
          </Button>
          {verify}
        </div>
      ) : (
        verify
      )}
    </>
  );
}
