// The offer of an update: one check 5 s after the main screen shows, and the
// download and installation when the user accepts.
import { useCallback, useEffect, useState } from "react";
import { Channel, updater } from "../native";

export const FIRST_CHECK_DELAY_MS = 5_000;

export interface UpdateStatus {
  available: boolean;
  version: string | null;
  downloading: boolean;
  error: string | null;
}

export interface Updater extends UpdateStatus {
  downloadAndInstall(): Promise<void>;
}

const initialStatus: UpdateStatus = { available: false, version: null, downloading: false, error: null };

export function useUpdater(): Updater {
  const [status, setStatus] = useState<UpdateStatus>(initialStatus);

  useEffect(() => {
    const timer = setTimeout(async () => {
      try {
        const update = await updater.check();
        if (update) setStatus((s) => ({ ...s, available: true, version: update.version }));
      } catch {
        // A failed first check is not reported; the strip stays hidden.
      }
    }, FIRST_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const downloadAndInstall = useCallback(async () => {
    setStatus((s) => ({ ...s, downloading: true, error: null }));
    try {
      const update = await updater.check();
      // Nothing offered any more: nothing to install, the strip stays as it is.
      if (update) await updater.downloadAndInstall(update.rid, new Channel());
    } catch (error) {
      // A command's rejection is plain data; only an error of the page itself has a message to show.
      const message = error instanceof Error ? error.message : "Update failed";
      setStatus((s) => ({ ...s, downloading: false, error: message }));
    }
  }, []);

  return { ...status, downloadAndInstall };
}
