import { SESSION_EXPIRED_MSG } from '../service/errors';
import { invokeCommand } from '../shell/commands';
import { authClient } from './authClient';
import { refreshRefused } from './refreshRefusal';
import { forgetStoredSession } from './secureSessionStorage';

// Every way a session ends: the user's Log Out, or an expiry, which is
// anything else that ends it (a refused refresh here, or inside the library).

export const SIGNED_OUT_HERE_ONLY_MSG = 'Other devices could not be signed out.';

let sessionExpiredFlag = false;
let signedOutHereOnlyFlag = false;
// From a Log Out until the next sign-in: no sign-out in between is an expiry.
let signedOutByUser = false;
let expiry: Promise<never> | null = null;

export function sessionExpiredNoticePending(): boolean {
  return sessionExpiredFlag;
}

export function clearSessionExpiredNotice(): void {
  sessionExpiredFlag = false;
}

export function signedOutHereOnlyNoticePending(): boolean {
  return signedOutHereOnlyFlag;
}

export function clearSignedOutHereOnlyNotice(): void {
  signedOutHereOnlyFlag = false;
}

const CAPTURE_STOP_COMMANDS = ['stop_interview_deepgram', 'stop_velk_interview_deepgram'] as const;

// Ends both capture sessions before the user is signed out, so none keeps
// streaming without an account. Outcomes are ignored: usually one of them
// has nothing to stop.
export async function stopCaptureSessions(): Promise<void> {
  await Promise.allSettled(CAPTURE_STOP_COMMANDS.map(async (command) => invokeCommand(command)));
}

// The library's local sign-out still asks the server to end the session and
// keeps everything when it cannot. With the stored session gone first it has
// nothing to ask about: it clears the rest and notifies the sign-out.
async function signOutOnThisDevice(): Promise<void> {
  await forgetStoredSession();
  const { error } = await authClient.auth.signOut({ scope: 'local' });
  if (error) throw error;
}

async function endExpiredSession(): Promise<never> {
  if (!signedOutByUser) sessionExpiredFlag = true;
  await stopCaptureSessions();
  try {
    await signOutOnThisDevice();
  } catch (error) {
    console.error('[auth] Local sign-out failed:', error);
  }
  throw new Error(SESSION_EXPIRED_MSG);
}

// Ends a session the user did not sign out of. The notice is set before
// anything else, so the sign-in view shows it however the end arrives; paths
// that notice the same expiry together share one ending. Always fails.
export function expireSession(): Promise<never> {
  expiry ??= endExpiredSession().finally(() => {
    expiry = null;
  });
  return expiry;
}

// The user's Log Out: everywhere when the server can be reached, else on
// this device anyway, with a note that other devices are still signed in.
export async function logOut(): Promise<void> {
  signedOutByUser = true;
  sessionExpiredFlag = false;
  await stopCaptureSessions();
  const failure: unknown = await authClient.auth.signOut().then(({ error }) => error, (error: unknown) => error);
  if (!failure) return;
  console.warn('[auth] Could not sign out everywhere:', failure);
  signedOutHereOnlyFlag = !refreshRefused(failure);
  await signOutOnThisDevice();
}

// The library signs out by itself when its own refresh (background, or inside
// getSession) is refused; that too is an expiry.
authClient.auth.onAuthStateChange((event) => {
  if (event === 'SIGNED_IN') signedOutByUser = false;
  else if (event === 'SIGNED_OUT' && !signedOutByUser) expireSession().catch(() => {});
});
