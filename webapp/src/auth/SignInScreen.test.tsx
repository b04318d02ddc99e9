import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AuthApiError } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { expireSession } from './sessionEnd';
import { createFakeTransport, type FakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { authClient } from './authClient';
import { OAUTH_REDIRECT_URL } from './authSettings';
import type { FakeAuthClient } from './fakeAuthClient';
import { SignInScreen } from './SignInScreen';


const fake = authClient as unknown as FakeAuthClient;
const SIGN_IN_URL = 'https://accounts.example.com/o/oauth2?state=1';
const INFO = "Complete sign-in in your browser. You'll be redirected back automatically.";
const VERIFIER_KEY = 'velkaro-auth-token-code-verifier';
const VERIFIER = '"verifier-1/"';
let transport: FakeTransport;
let secure: Map<string, string>;
// The verifier each code exchange found in the store; like the library, an
// exchange drops it whatever the outcome.
let verifiersSeen: (string | undefined)[];

beforeEach(() => {
  fake.reset();
  secure = new Map();
  verifiersSeen = [];
  fake.answer.signInWithOAuth = () => {
    secure.set(VERIFIER_KEY, VERIFIER);
    return fake.defaultAnswer('signInWithOAuth');
  };
  fake.answer.exchangeCodeForSession = (code: string) => {
    verifiersSeen.push(secure.get(VERIFIER_KEY));
    secure.delete(VERIFIER_KEY);
    if (code.startsWith('stale')) {
      return { data: { session: null, user: null }, error: new AuthApiError('invalid flow state, no valid flow state found', 404, 'flow_state_not_found') };
    }
    return fake.defaultAnswer('exchangeCodeForSession', code as never);
  };
  transport = createFakeTransport('main', {
    'plugin:secure-store|get': ({ key }) => secure.get(key as string) ?? null,
    'plugin:secure-store|set': ({ key, value }) => void secure.set(key as string, value as string),
    'plugin:secure-store|remove': ({ key }) => void secure.delete(key as string),
    'plugin:opener|open_url': () => null,
    'plugin:window|start_dragging': () => null,
    quit: () => null,
    stop_interview_deepgram: () => null,
    stop_velk_interview_deepgram: () => null,
  });
  setTransport(transport);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setTransport(null);
});

const commands = () => transport.calls.map((call) => call.cmd);
const deliverCallback = (url: string) => act(() => transport.deliver('deep-link-auth', url));
const googleButton = () => screen.getByRole('button', { name: /Continue with Google|Waiting for Google sign-in…/ });

async function startGoogle() {
  const user = userEvent.setup();
  render(<SignInScreen />);
  await user.click(googleButton());
  await screen.findByText(INFO);
  return user;
}

describe('SignInScreen texts', () => {
  it.each([
    { mode: 'log-in', toggle: false, heading: 'Welcome Back', sub: 'Log in to continue', submit: 'Log In',
      footer: "Don't have an account?", link: 'Sign Up' },
    { mode: 'sign-up', toggle: true, heading: 'Create Account', sub: 'Sign up to get started', submit: 'Sign Up',
      footer: 'Already have an account?', link: 'Log In' },
  ])('$mode mode', async ({ toggle, heading, sub, submit, footer, link }) => {
    const user = userEvent.setup();
    const { container } = render(<SignInScreen />);
    if (toggle) await user.click(screen.getByRole('button', { name: 'Sign Up' }));
    expect(screen.getByRole('heading')).toHaveTextContent(heading);
    expect(screen.getByText(sub)).toBeInTheDocument();
    expect(screen.getByText('Velkaro')).toBeInTheDocument();
    expect(googleButton()).toHaveTextContent('Continue with Google');
    expect(screen.getByText('or')).toBeInTheDocument();
    expect(screen.getByLabelText('Email')).toHaveAttribute('type', 'email');
    expect(screen.getByLabelText('Password')).toHaveAttribute('minlength', '6');
    expect(container.querySelector('button[type="submit"]')).toHaveTextContent(submit);
    expect(screen.getByText(footer, { exact: false })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: link })).toHaveAttribute('type', 'button');
    expect(screen.getByRole('button', { name: 'Quit' })).toHaveAttribute('data-tip', 'Quit');
  });

  it('shows the expiry notice once, and the mode switch clears it', async () => {
    await expireSession().catch(() => {});
    const user = userEvent.setup();
    const first = render(<SignInScreen />);
    expect(screen.getByRole('alert')).toHaveTextContent('Your sign-in has expired - please sign in again.');
    await user.click(screen.getByRole('button', { name: 'Sign Up' }));
    expect(screen.queryByRole('alert')).toBeNull();
    first.unmount();
    render(<SignInScreen />);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('SignInScreen browser sign-in', () => {
  it('opens the provider page in the system browser and waits', async () => {
    await startGoogle();
    expect(fake.callsOf('signInWithOAuth')).toEqual([[{
      provider: 'google', options: { redirectTo: OAUTH_REDIRECT_URL, skipBrowserRedirect: true },
    }]]);
    expect(transport.calls).toContainEqual({ cmd: 'plugin:opener|open_url', args: { url: SIGN_IN_URL } });
    expect(googleButton()).toHaveTextContent('Waiting for Google sign-in…');
    expect(googleButton()).toBeDisabled();
    expect(screen.getByRole('button', { name: 'cancel' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Log In' })).toBeDisabled();
  });

  it('a callback with a code completes the sign-in with the verifier of the sign-in that waits', async () => {
    await startGoogle();
    deliverCallback('velkaro://auth/callback?code=abc');
    await waitFor(() => expect(googleButton()).toHaveTextContent('Continue with Google'));
    expect(fake.callsOf('exchangeCodeForSession')).toEqual([['abc']]);
    expect(verifiersSeen).toEqual([VERIFIER]);
    expect(fake.session).not.toBeNull();
    expect(console.log).toHaveBeenCalledWith('[auth] Sign-in callback received');
    expect(console.log).toHaveBeenCalledWith('[auth] Session established via code exchange');
  });

  it.each([
    { name: 'tokens in the fragment', url: 'velkaro://auth/callback#access_token=attacker&refresh_token=rt',
      want: 'No sign-in code found in callback URL' },
    { name: 'a stale code', url: 'velkaro://auth/callback?code=stale-1',
      want: 'invalid flow state, no valid flow state found' },
    { name: 'text that is no URL', url: 'auth/callback?code=abc', want: 'Invalid URL' },
  ])('a callback with $name fails without using up the sign-in: the genuine one that follows completes it',
    async ({ url, want }) => {
      await startGoogle();
      deliverCallback(url);
      expect(await screen.findByRole('alert')).toHaveTextContent(want);
      expect(googleButton()).toHaveTextContent('Continue with Google');
      expect(console.error).toHaveBeenCalledWith('[auth] Deep link auth error:', expect.anything());
      expect(fake.session).toBeNull();
      deliverCallback('velkaro://auth/callback?code=genuine');
      await waitFor(() => expect(fake.session?.access_token).toBe('code-genuine'));
      expect(verifiersSeen.at(-1)).toBe(VERIFIER);
    });

  it('a stale callback right before the genuine one: handled in turn, the genuine one signs in', async () => {
    await startGoogle();
    deliverCallback('velkaro://auth/callback?code=stale-1');
    deliverCallback('velkaro://auth/callback?code=genuine');
    await waitFor(() => expect(fake.session?.access_token).toBe('code-genuine'));
    expect(verifiersSeen).toEqual([VERIFIER, VERIFIER]);
  });

  it('a refused code without a message shows the fallback', async () => {
    await startGoogle();
    fake.answer.exchangeCodeForSession = () => ({ data: { session: null, user: null }, error: new AuthApiError('', 400, undefined) });
    deliverCallback('velkaro://auth/callback?code=bad');
    expect(await screen.findByRole('alert')).toHaveTextContent('Google sign-in failed');
  });

  it('ignores a callback when no sign-in was started here, and a replayed one', async () => {
    render(<SignInScreen />);
    deliverCallback('velkaro://auth/callback?code=forged');
    expect(fake.callsOf('exchangeCodeForSession')).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();

    await userEvent.setup().click(googleButton());
    await screen.findByText(INFO);
    deliverCallback('velkaro://auth/callback?code=abc');
    await waitFor(() => expect(fake.callsOf('exchangeCodeForSession')).toHaveLength(1));
    deliverCallback('velkaro://auth/callback?code=again');
    await act(async () => {});
    expect(fake.callsOf('exchangeCodeForSession')).toEqual([['abc']]);
  });

  it('starting again while a sign-in waits reopens the same one, so the first tab still completes it', async () => {
    const user = await startGoogle();
    await user.click(screen.getByRole('button', { name: 'cancel' }));
    await user.click(googleButton());
    await screen.findByText(INFO);
    expect(fake.callsOf('signInWithOAuth')).toHaveLength(1);
    expect(transport.calls.filter((call) => call.cmd === 'plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: SIGN_IN_URL } },
      { cmd: 'plugin:opener|open_url', args: { url: SIGN_IN_URL } },
    ]);
    deliverCallback('velkaro://auth/callback?code=first-tab');
    await waitFor(() => expect(fake.session?.access_token).toBe('code-first-tab'));
  });

  it('a browser that cannot be opened shows the shell\'s text and closes the sign-in', async () => {
    transport = createFakeTransport('main', {
      'plugin:secure-store|get': () => VERIFIER,
      'plugin:opener|open_url': () => { throw 'No application can open https URLs'; },
    });
    setTransport(transport);
    render(<SignInScreen />);
    await userEvent.setup().click(googleButton());
    expect(await screen.findByRole('alert')).toHaveTextContent('No application can open https URLs');
    expect(googleButton()).toHaveTextContent('Continue with Google');
    deliverCallback('velkaro://auth/callback?code=abc');
    await act(async () => {});
    expect(fake.callsOf('exchangeCodeForSession')).toEqual([]);
  });

  it('a callback after "cancel" still signs the user in', async () => {
    const user = await startGoogle();
    await user.click(screen.getByRole('button', { name: 'cancel' }));
    expect(screen.queryByText(INFO)).toBeNull();
    expect(googleButton()).toBeEnabled();
    deliverCallback('velkaro://auth/callback?code=late');
    await waitFor(() => expect(fake.callsOf('exchangeCodeForSession')).toEqual([['late']]));
  });

  it('gives up waiting after 120 s', async () => {
    vi.useFakeTimers();
    render(<SignInScreen />);
    fireEvent.click(googleButton());
    await act(async () => {});
    expect(screen.getByText(INFO)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(119_999));
    expect(googleButton()).toHaveTextContent('Waiting for Google sign-in…');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('alert')).toHaveTextContent('Sign-in timed out. Try again.');
    expect(screen.queryByText(INFO)).toBeNull();
    expect(googleButton()).toHaveTextContent('Continue with Google');
  });

  it.each([
    { name: 'with its message', error: new AuthApiError('Provider is not enabled', 400, undefined),
      want: 'Provider is not enabled' },
    { name: 'without a message', error: new AuthApiError('', 500, undefined), want: 'Google sign-in failed' },
  ])('a failed start shows the error $name', async ({ error, want }) => {
    fake.answer.signInWithOAuth = () => ({ data: { provider: 'google', url: null }, error });
    render(<SignInScreen />);
    await userEvent.setup().click(googleButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(want);
    expect(googleButton()).toHaveTextContent('Continue with Google');
    expect(commands()).not.toContain('plugin:opener|open_url');
  });
});

describe('SignInScreen e-mail form', () => {
  async function fillAndSubmit(password = 'secret1', signUp = false) {
    const user = userEvent.setup();
    const { container } = render(<SignInScreen />);
    if (signUp) await user.click(screen.getByRole('button', { name: 'Sign Up' }));
    await user.type(screen.getByLabelText('Email'), 'ann@example.com');
    await user.type(screen.getByLabelText('Password'), password);
    await user.click(container.querySelector('button[type="submit"]')!);
  }

  it('logs in with the fields', async () => {
    await fillAndSubmit();
    await waitFor(() => expect(fake.session?.user.email).toBe('ann@example.com'));
    expect(fake.callsOf('signInWithPassword')).toEqual([[{ email: 'ann@example.com', password: 'secret1' }]]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('creates an account and says what comes next', async () => {
    await fillAndSubmit('secret1', true);
    expect(await screen.findByRole('status')).toHaveTextContent(
      'Account created! Check your email for a confirmation link, or log in if email confirmation is disabled.');
    expect(fake.callsOf('signUp')).toEqual([[{ email: 'ann@example.com', password: 'secret1' }]]);
  });

  it.each([
    { name: 'service message', error: new AuthApiError('Invalid login credentials', 400, undefined),
      want: 'Invalid login credentials' },
    { name: 'no message', error: new AuthApiError('', 500, undefined), want: 'Authentication failed' },
  ])('a failure shows the $name', async ({ error, want }) => {
    fake.answer.signInWithPassword = () => ({ data: { session: null, user: null }, error });
    await fillAndSubmit();
    expect(await screen.findByRole('alert')).toHaveTextContent(want);
    expect(screen.getByRole('button', { name: 'Log In' })).toBeEnabled();
  });

  it.each([
    { mode: 'log-in', signUp: false, busyText: 'Logging in…', method: 'signInWithPassword' },
    { mode: 'sign-up', signUp: true, busyText: 'Creating account…', method: 'signUp' },
  ] as const)('shows the busy text in $mode mode', async ({ signUp, busyText, method }) => {
    let finish: (value: unknown) => void = () => {};
    fake.answer[method] = () => new Promise((resolve) => { finish = resolve; });
    await fillAndSubmit('secret1', signUp);
    expect(await screen.findByRole('button', { name: busyText })).toBeDisabled();
    expect(googleButton()).toBeDisabled();
    await act(async () => finish({ data: { session: null, user: null }, error: null }));
    expect(screen.queryByRole('button', { name: busyText })).toBeNull();
  });

  it('does not submit a password of 5 characters', async () => {
    await fillAndSubmit('12345');
    expect(fake.calls).toEqual([]);
  });
});

describe('SignInScreen window handling', () => {
  it('drags from the background but not from a field; the red circle quits', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    fireEvent.mouseDown(screen.getByText('Log in to continue'));
    fireEvent.mouseDown(screen.getByLabelText('Email'));
    expect(commands().filter((cmd) => cmd === 'plugin:window|start_dragging')).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: 'Quit' }));
    expect(commands()).toContain('quit');
  });

  it('writes a failed quit to the console', async () => {
    setTransport(createFakeTransport('main', { quit: () => { throw 'refused'; } }));
    render(<SignInScreen />);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Quit' }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('quit failed:', new Error('refused')));
  });
});
