import { invoke } from './core';

// The application's commands, one row each: argument keys with their types
// and the type of the success value. The back end's command table has the
// same rows; `invokeCommand` only accepts what a row declares.

type ArgType = 'text' | 'boolean' | 'number';
type ValueOf<T> = T extends 'text' ? string : T extends 'boolean' ? boolean : number;

export type MicPermission = 'authorized' | 'denied' | 'no_device';
export interface AudioPermissionStatus { mic: MicPermission; screen_recording: boolean }
export interface AudioPermissionRequest { mic_requested: boolean; screen_recording_requested: boolean }

interface Row<A extends Record<string, ArgType>, R> { args: A; result?: R }
const row = <R = null>() => <const A extends Record<string, ArgType> = Record<never, ArgType>>(args = {} as A): Row<A, R> => ({ args });

const CAPTURE_START = { authToken: 'text', extraKeyterms: 'text' } as const;

export const COMMAND_TABLE = {
  quit: row<void>()(),
  debug_log: row()({ msg: 'text' }),
  write_temp_file: row<string>()({ filename: 'text', content: 'text' }),
  open_privacy_settings: row()({ pane: 'text' }),
  start_deepgram: row()(CAPTURE_START),
  stop_deepgram: row()(),
  start_interview_deepgram: row()(CAPTURE_START),
  stop_interview_deepgram: row()(),
  start_velk_interview_deepgram: row()(CAPTURE_START),
  stop_velk_interview_deepgram: row()(),
  set_audio_token: row()({ token: 'text' }),
  capture_screenshot: row<string>()(),
  capture_region: row<string>()({ x: 'number', y: 'number', w: 'number', h: 'number' }),
  start_snip_mode: row()(),
  end_snip_mode: row()(),
  focus_main_window: row()(),
  read_config_file: row<string>()({ filename: 'text' }),
  toggle_invisibility: row()({ invisible: 'boolean' }),
  check_audio_permissions: row<AudioPermissionStatus>()(),
  request_audio_permissions: row<AudioPermissionRequest>()(),
};

type Table = typeof COMMAND_TABLE;
export type CommandName = keyof Table;
export type CommandArgs<C extends CommandName> = { [K in keyof Table[C]['args']]: ValueOf<Table[C]['args'][K]> };
export type CommandResult<C extends CommandName> = Table[C] extends Row<Record<string, ArgType>, infer R> ? R : never;
type ArgList<C extends CommandName> = keyof Table[C]['args'] extends never ? [] : [CommandArgs<C>];

// Invokes an application command. Rejects with the command's error text.
export function invokeCommand<C extends CommandName>(name: C, ...args: ArgList<C>): Promise<CommandResult<C>> {
  const declared = COMMAND_TABLE[name].args as Record<string, ArgType>;
  const given = (args[0] ?? {}) as Record<string, unknown>;
  // Only the declared keys cross the bridge, in the table's order.
  const named = Object.fromEntries(Object.keys(declared).map((key) => [key, given[key]]));
  return invoke<CommandResult<C>>(name, named);
}
