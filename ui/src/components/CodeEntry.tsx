import { Button, TextField } from "./ui";

export interface CodeEntryProps {
  codeText: string;
  verifying: boolean;
  onCodeTextChange(text: string): void;
  onVerify(): void;
}

/** The paste field for the sign-in code and its "Verify Code" button, which
 *  waits for a non-blank code and for a running exchange to end. */
/** What a sign-in form holds and offers around the code entry. */
export interface SignInFormProps extends CodeEntryProps {
  codeStepShown: boolean;
  error: string | null;
  onLogin(): void;
}

export function CodeEntry({ codeText, verifying, onCodeTextChange, onVerify }: CodeEntryProps) {
  return (
    <>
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
      <Button className="w-full" disabled={codeText.trim() === "" || verifying} onClick={onVerify}>
        {verifying ? "Verifying..." : "Verify Code"}
      </Button>
    </>
  );
}
