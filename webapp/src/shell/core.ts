import { getTransport } from './transport';

export type InvokeArgs = Record<string, unknown>;

// Invokes an application or shell command. Rejects with an Error carrying the
// command's error text.
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  return getTransport().invoke(cmd, args) as Promise<T>;
}
