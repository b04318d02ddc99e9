// A private PulseAudio daemon for tests: a null sink "speakers" as the
// default output (the app captures its monitor) and a null sink "mic" whose
// monitor is the default input (a virtual microphone).
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';

const run = promisify(execFile);

export async function startPulse() {
  const runtime = mkdtempSync(join(tmpdir(), 'velkaro-pulse-'));
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: join(runtime, 'pulse'), HOME: runtime };
  const daemon = spawn('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '--system=false',
    '-L', 'module-native-protocol-unix',
    '-L', 'module-null-sink sink_name=speakers rate=48000 channels=2',
    '-L', 'module-null-sink sink_name=mic rate=48000 channels=1',
  ], { env, stdio: 'ignore' });
  const pactl = (...args) => run('pactl', args, { env });
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await pactl('info');
      break;
    } catch {
      if (Date.now() > deadline || daemon.exitCode !== null) throw new Error('PulseAudio did not start');
      await delay(50);
    }
  }
  await pactl('set-default-sink', 'speakers');
  await pactl('set-default-source', 'mic.monitor');
  return {
    env: { XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: env.PULSE_RUNTIME_PATH },
    // Speaks `text` into a sink ("speakers" for the interviewer, "mic" for the candidate).
    async speak(text, sink = 'speakers') {
      const wav = join(runtime, `say-${Date.now()}.wav`);
      await run('espeak-ng', ['-w', wav, text]);
      await run('paplay', ['--device', sink, wav], { env });
    },
    stop() {
      daemon.kill();
    },
    available: () => existsSync(join(runtime, 'pulse')),
  };
}
