// The strip across the top of the main screen that offers an update, shows
// the download and reports a failure.
import { useUpdater } from "./useUpdater";

const strip = "flex w-full items-center justify-between px-4 py-1.5 text-sm text-white";
const stripButton = "cursor-pointer rounded bg-white/20 px-2 py-0.5 text-xs font-medium text-white hover:bg-white/30";

export function UpdateBanner() {
  const { available, version, downloading, error, downloadAndInstall } = useUpdater();

  if (!available) return null;
  if (error !== null) {
    return (
      <div role="status" className={`${strip} bg-amber-500`}>
        <span>Update failed: {error}</span>
        <button type="button" className={stripButton} onClick={() => void downloadAndInstall()}>
          Retry
        </button>
      </div>
    );
  }
  if (downloading) {
    return (
      <div role="status" className={`${strip} bg-qb-green/90`}>
        <span>Downloading update {version}...</span>
      </div>
    );
  }
  return (
    <div role="status" className={`${strip} bg-qb-green/90`}>
      <span>Update {version} available</span>
      <button type="button" className={stripButton} onClick={() => void downloadAndInstall()}>
        Update
      </button>
    </div>
  );
}
