// Runs a test program with the stand-in service up on free ports:
//   node with-devservice.mjs [wine] <program> [args...]
// The program finds the service in VELKARO_TEST_DEVSERVICE_PORT,
// VELKARO_TEST_DEVSERVICE_CONTROL_PORT and VELKARO_TEST_CA_FILE (a Windows
// path when the program runs under wine). Exits with the program's code.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDevService } from '../../devservice/server.mjs';

const command = process.argv.slice(2);
if (command.length === 0) {
  console.error('usage: with-devservice.mjs [wine] <program> [args...]');
  process.exit(2);
}
const underWine = /^wine(64)?$/.test(path.basename(command[0]));
const stateDir = mkdtempSync(path.join(tmpdir(), 'velkaro-feed-'));
const service = await startDevService({ port: 0, controlPort: 0, stateDir });
const caFile = underWine ? execFileSync('winepath', ['-w', service.caFile], { encoding: 'utf8' }).trim() : service.caFile;

const child = spawn(command[0], command.slice(1), {
  stdio: 'inherit',
  env: {
    ...process.env,
    VELKARO_TEST_DEVSERVICE_PORT: String(service.port),
    VELKARO_TEST_DEVSERVICE_CONTROL_PORT: String(service.controlPort),
    VELKARO_TEST_CA_FILE: caFile,
  },
});
const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
await service.close();
rmSync(stateDir, { recursive: true, force: true });
if (signal) console.error(`${command[0]} ended by ${signal}`);
process.exit(code ?? 1);
