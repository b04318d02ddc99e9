// A stand-in for the sign-in client in tests: the calls the app makes are
// recorded, answers default to success and can be replaced per method, and
// state changes reach the listeners at once. Listeners outlive `reset`, as
// modules subscribe once when they load.
import type { AuthApi } from './authClient';

export interface FakeSession {
  access_token: string;
  refresh_token: string;
  user: { email: string };
}

type Method =
  | 'getSession' | 'refreshSession' | 'signOut' | 'signInWithOAuth' | 'exchangeCodeForSession'
  | 'signUp' | 'signInWithPassword';
type Listener = (event: string, session: FakeSession | null) => void;

export interface FakeAuthClient {
  readonly auth: AuthApi;
  readonly calls: { method: Method; args: unknown[] }[];
  session: FakeSession | null;
  // Replaces a method's answer (its resolved value, or a promise to return).
  answer: Partial<Record<Method, (...args: never[]) => unknown>>;
  // The default answer of a method, for replacements that pass some calls on.
  defaultAnswer(method: Method, ...args: never[]): unknown;
  notify(event: string, session: FakeSession | null): void;
  listenerCount(): number;
  reset(): void;
  callsOf(method: Method): unknown[][];
}

export function fakeSession(access_token = 'token-1', email = 'user@example.com'): FakeSession {
  return { access_token, refresh_token: `refresh-${access_token}`, user: { email } };
}

export function createFakeAuthClient(): FakeAuthClient {
  const listeners = new Set<Listener>();
  let refreshCount = 0;

  const replaceSession = (session: FakeSession | null, event: string) => {
    fake.session = session;
    fake.notify(event, session);
  };

  const defaults: Record<Method, (...args: never[]) => unknown> = {
    getSession: () => ({ data: { session: fake.session }, error: null }),
    refreshSession: () => {
      if (!fake.session) return { data: { session: null, user: null }, error: null };
      refreshCount += 1;
      const session = { ...fake.session, access_token: `refreshed-${refreshCount}` };
      replaceSession(session, 'TOKEN_REFRESHED');
      return { data: { session, user: session.user }, error: null };
    },
    signOut: () => {
      replaceSession(null, 'SIGNED_OUT');
      return { error: null };
    },
    signInWithOAuth: () => ({ data: { provider: 'google', url: 'https://accounts.example.com/o/oauth2?state=1' }, error: null }),
    exchangeCodeForSession: (code: string) => {
      const session = fakeSession(`code-${code}`);
      replaceSession(session, 'SIGNED_IN');
      return { data: { session, user: session.user }, error: null };
    },
    signUp: (form: { email: string }) => ({ data: { user: { email: form.email }, session: null }, error: null }),
    signInWithPassword: (form: { email: string }) => {
      const session = fakeSession('token-password', form.email);
      replaceSession(session, 'SIGNED_IN');
      return { data: { session, user: session.user }, error: null };
    },
  };

  const method = (name: Method) => async (...args: never[]) => {
    fake.calls.push({ method: name, args });
    return (fake.answer[name] ?? defaults[name])(...args);
  };

  const auth = {
    getSession: method('getSession'),
    refreshSession: method('refreshSession'),
    signOut: method('signOut'),
    signInWithOAuth: method('signInWithOAuth'),
    exchangeCodeForSession: method('exchangeCodeForSession'),
    signUp: method('signUp'),
    signInWithPassword: method('signInWithPassword'),
    onAuthStateChange: (listener: Listener) => {
      listeners.add(listener);
      return { data: { subscription: { unsubscribe: () => listeners.delete(listener) } } };
    },
  };

  const fake: FakeAuthClient = {
    auth: auth as unknown as AuthApi,
    calls: [],
    session: null,
    answer: {},
    defaultAnswer: (name, ...args) => defaults[name](...args),
    notify: (event, session) => {
      for (const listener of [...listeners]) listener(event, session);
    },
    listenerCount: () => listeners.size,
    reset: () => {
      fake.calls.length = 0;
      fake.session = null;
      fake.answer = {};
      refreshCount = 0;
    },
    callsOf: (name) => fake.calls.filter((call) => call.method === name).map((call) => call.args),
  };
  return fake;
}
