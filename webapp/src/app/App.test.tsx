import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AuthRetryableFetchError } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authClient } from '../auth/authClient';
import { fakeSession, type FakeAuthClient } from '../auth/fakeAuthClient';
import { CAPTURE_SESSION_COMMANDS, createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { SESSION_ENDED_MESSAGE } from '../main-window/useCaptureSession';
import AppRoot from './App';

vi.mock('../service/session', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../service/session')>()),
  verifiedAuthToken: () => Promise.resolve('token-1'),
}));


const fake = authClient as unknown as FakeAuthClient;
const RESTORE_FAILED = 'We couldn’t restore your session. Check your connection and try again.';
let transport: FakeTransport;
let secure: Map<string, string>;

beforeEach(() => {
  fake.reset();
  secure = new Map([['velkaro-auth-token', '{"access_token":"token-1"}']]);
  transport = createFakeTransport('main', {
    stop_interview_deepgram: () => null,
    stop_velk_interview_deepgram: () => { throw 'No interview session is running'; },
    'plugin:secure-store|remove': ({ key }) => void secure.delete(key as string),
  });
  setTransport(transport);
});

afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
});

const never = () => new Promise(() => {});

describe('AppRoot session restore', () => {
  it('shows the sign-in view as soon as no stored session is found', async () => {
    render(<AppRoot />);
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
  });

  it('shows the signed-in view with the account e-mail', async () => {
    fake.session = fakeSession('token-1', 'ann@example.com');
    render(<AppRoot />);
    expect(await screen.findByText('ann@example.com')).toBeInTheDocument();
  });

  it.each([
    { name: 'answers with an error', answer: () => ({ data: { session: null }, error: new AuthRetryableFetchError('Failed to fetch', 0) }) },
    { name: 'rejects', answer: () => Promise.reject(new Error('secure store unavailable')) },
  ])('shows the restore failure when the restore $name', async ({ answer }) => {
    fake.answer.getSession = answer;
    render(<AppRoot />);
    expect(await screen.findByRole('alert')).toHaveTextContent(RESTORE_FAILED);
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });

  it('gives up after 15 s, and a session notified later still opens the app', async () => {
    vi.useFakeTimers();
    fake.answer.getSession = never;
    render(<AppRoot />);
    act(() => vi.advanceTimersByTime(14_999));
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('alert')).toHaveTextContent(RESTORE_FAILED);
    act(() => fake.notify('TOKEN_REFRESHED', fakeSession('token-2', 'late@example.com')));
    expect(screen.getByText('late@example.com')).toBeInTheDocument();
  });

  it('follows sign-in and sign-out notifications', async () => {
    render(<AppRoot />);
    await screen.findByRole('heading', { name: 'Welcome Back' });
    act(() => fake.notify('SIGNED_IN', fakeSession('t', 'bob@example.com')));
    expect(screen.getByText('bob@example.com')).toBeInTheDocument();
    act(() => fake.notify('SIGNED_OUT', null));
    expect(screen.getByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
  });

  it('ends its subscription when it goes away', async () => {
    const before = fake.listenerCount();
    const view = render(<AppRoot />);
    await screen.findByRole('heading', { name: 'Welcome Back' });
    expect(fake.listenerCount()).toBe(before + 1);
    view.unmount();
    expect(fake.listenerCount()).toBe(before);
  });
});

describe('AppRoot as its page starts', () => {
  const windowCalls = () => transport.calls.filter((c) => c.cmd.startsWith('plugin:window|set_'))
    .map((c) => [c.cmd.split('|')[1], c.args.width ?? c.args.x ?? null, c.args.height ?? c.args.y ?? null]);

  beforeEach(() => {
    const windowCommands = Object.fromEntries(['set_max_size', 'set_min_size', 'set_size', 'set_position']
      .map((command) => [`plugin:window|${command}`, () => null]));
    transport = createFakeTransport('main', {
      stop_interview_deepgram: () => null,
      stop_velk_interview_deepgram: () => null,
      'plugin:window|scale_factor': () => 2,
      ...windowCommands,
    });
    setTransport(transport);
  });
  afterEach(() => sessionStorage.clear());

  it('stops both capture sessions before it invokes anything else', async () => {
    render(<AppRoot />);
    await screen.findByRole('heading', { name: 'Welcome Back' });
    expect(transport.calls.slice(0, 2).map((c) => c.cmd)).toEqual(['stop_interview_deepgram', 'stop_velk_interview_deepgram']);
    expect(windowCalls()).toEqual([]);
  });

  it('gives back the geometry of a window the page before it left as the ghost pill', async () => {
    sessionStorage.setItem('ghost-mode-restore', JSON.stringify({ width: 580, height: 460, x: 300, y: 120 }));
    render(<AppRoot />);
    await vi.waitFor(() => expect(windowCalls()).toEqual([
      ['set_max_size', null, null], ['set_size', 580, 460], ['set_position', 600, 240], ['set_min_size', 480, 340],
    ]));
    expect(sessionStorage.getItem('ghost-mode-restore')).toBeNull();
  });
});

// Log Out sits in the title bar's account menu.
async function clickLogOut() {
  const user = userEvent.setup();
  await user.click(await screen.findByRole('button', { name: /^Account / }));
  await user.click(screen.getByRole('menuitem', { name: 'Log Out' }));
}

describe('AppRoot Log Out', () => {
  it('stops both capture sessions, then signs out everywhere', async () => {
    fake.session = fakeSession('token-1', 'ann@example.com');
    render(<AppRoot />);
    await screen.findByText('ann@example.com');
    const before = transport.calls.length;
    await clickLogOut();
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    expect(transport.calls.slice(before).map((call) => call.cmd).filter((cmd) => cmd.startsWith('stop_')))
      .toEqual(['stop_interview_deepgram', 'stop_velk_interview_deepgram']);
    expect(fake.callsOf('signOut')).toEqual([[]]);
  });

  it('while recording, does not show the stopped session as ended unexpectedly', async () => {
    transport = createFakeTransport('main', { ...CAPTURE_SESSION_COMMANDS, start_interview_deepgram: () => null });
    setTransport(transport);
    fake.session = fakeSession('token-1', 'ann@example.com');
    fake.answer.signOut = never;
    const view = render(<AppRoot />);
    await screen.findByText('ann@example.com');
    await userEvent.setup().click(view.container.querySelector('#record-btn')!);
    await vi.waitFor(() => expect(transport.calls.map((c) => c.cmd)).toContain('start_interview_deepgram'));
    await clickLogOut();
    // The sign-out request is still under way when the session reports its end.
    act(() => transport.deliver('audio-status', { status: 'stopped' }));
    expect(screen.queryByText(SESSION_ENDED_MESSAGE)).toBeNull();
  });

  it('without the server, signs out on this device and says other devices could not be', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.session = fakeSession('token-1', 'ann@example.com');
    fake.answer.signOut = (options?: { scope?: string }) => (options?.scope === 'local'
      ? fake.defaultAnswer('signOut')
      : { error: new AuthRetryableFetchError('Failed to fetch', 0) });
    render(<AppRoot />);
    await clickLogOut();
    expect(await screen.findByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent(
      'Other devices could not be signed out.');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.callsOf('signOut')).toEqual([[], [{ scope: 'local' }]]);
    expect(secure.size).toBe(0);
    expect(warn).toHaveBeenCalledWith('[auth] Could not sign out everywhere:', expect.any(Error));
    warn.mockRestore();
  });
});
