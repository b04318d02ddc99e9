import '@testing-library/jest-dom/vitest';
import { vi } from 'vitest';

// No test reaches the real sign-in service: every test file gets the fake
// client (src/auth/fakeAuthClient.ts) in place of the configured one.
vi.mock('../auth/authClient', async () => ({
  authClient: (await import('../auth/fakeAuthClient')).createFakeAuthClient(),
}));
