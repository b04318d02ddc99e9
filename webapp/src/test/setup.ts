import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';
import { vi } from 'vitest';

// A first render that imports the whole app can take over the default 1 s
// on a busy two-core machine; a wait still ends as soon as its check holds.
configure({ asyncUtilTimeout: 5000 });

// No test reaches the real sign-in service: every test file gets the fake
// client (src/auth/fakeAuthClient.ts) in place of the configured one.
vi.mock('../auth/authClient', async () => ({
  authClient: (await import('../auth/fakeAuthClient')).createFakeAuthClient(),
}));
