import { stopCaptureSessions } from '../service/session';
import { authClient } from './authClient';

// Ends the user's sessions everywhere. A capture session must not outlive the
// account, so both are stopped first.
export async function logOut(): Promise<void> {
  await stopCaptureSessions();
  const { error } = await authClient.auth.signOut();
  if (error) console.error('[auth] Sign-out failed:', error);
}
