import { useCallback, useEffect, useState } from 'react';

// What the title bar needs of the updater: a check that answers the newer
// version (or none), a download-and-install reporting progress, a restart.
export interface UpdateOffer { version: string }
export interface InstallEvent { event: string }
export interface Updater {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (event: InstallEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export type UpdateStage = '' | 'Downloading' | 'Installing' | 'Restarting';

export const UPDATE_CHECK_DELAYS_MS = [3000, 15000];

export function installErrorText(stage: UpdateStage, error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return `${stage || 'Update'} failed: ${message}`;
}

// The two checks after the title bar appears, and the install with its stages.
export function useUpdates(updater: Updater | undefined) {
  const [availableUpdate, setAvailableUpdate] = useState<UpdateOffer | null>(null);
  const [updateBusy, setUpdateBusy] = useState(false);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [updateStage, setUpdateStage] = useState<UpdateStage>('');

  useEffect(() => {
    if (!updater) return;
    let gone = false;
    const runCheck = async () => {
      console.log('[updater] Checking for updates...');
      try {
        const update = await updater.check();
        if (gone) return;
        if (update) {
          console.log(`[updater] Update available: v${update.version}`);
          setAvailableUpdate(update);
        } else {
          console.log('[updater] App is up to date');
        }
      } catch (error) {
        if (!gone) console.error('[updater] Check failed:', error);
      }
    };
    const timers = UPDATE_CHECK_DELAYS_MS.map((delay) => setTimeout(() => void runCheck(), delay));
    return () => {
      gone = true;
      timers.forEach(clearTimeout);
    };
  }, [updater]);

  const installUpdate = useCallback(async () => {
    if (!updater) return;
    // The stage reached, kept outside React so the failure text names it.
    let stage: UpdateStage = 'Downloading';
    const enter = (next: UpdateStage) => {
      stage = next;
      setUpdateStage(next);
    };
    setUpdateBusy(true);
    setUpdateError(null);
    enter('Downloading');
    try {
      await updater.downloadAndInstall((event) => {
        if (event.event === 'Started') enter('Downloading');
        else if (event.event === 'Finished') enter('Installing');
      });
      enter('Restarting');
      await updater.restart();
    } catch (error) {
      console.error('[updater] Install failed:', error);
      setUpdateError(installErrorText(stage, error));
      setUpdateBusy(false);
      setUpdateStage('');
    }
  }, [updater]);

  return { availableUpdate, updateBusy, updateError, updateStage, installUpdate };
}
