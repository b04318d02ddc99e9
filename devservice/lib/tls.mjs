// The stand-in's certificate: one self-signed certificate for localhost that
// is also its own CA, so clients trust it by naming its PEM file as an extra CA.
import { execFile } from 'node:child_process';
import { createPrivateKey, randomBytes, X509Certificate } from 'node:crypto';
import { chmod, mkdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

const CERT_NAME = 'localhost-ca.pem';
const KEY_NAME = 'localhost-key.pem';
const VALID_DAYS = 365;
const LOCK_STALE_MS = 30000;

// A config of our own keeps the system's openssl.cnf (and its default CA
// extensions, which would clash with ours) out of the way.
const OPENSSL_CONFIG = `[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
[ext]
subjectAltName = DNS:localhost,IP:127.0.0.1
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign
subjectKeyIdentifier = hash
`;

async function readUsable(certFile, keyFile, now) {
  try {
    const [cert, key] = await Promise.all([readFile(certFile), readFile(keyFile)]);
    const x509 = new X509Certificate(cert);
    // A day's margin so a long test run never sees it expire midway.
    if (!(Date.parse(x509.validTo) > now + 24 * 3600 * 1000)) return null;
    // A reader may catch the pair between the two renames of a renewal.
    if (!x509.checkPrivateKey(createPrivateKey(key))) return null;
    return { cert, key };
  } catch {
    return null;
  }
}

async function generate(stateDir, certFile, keyFile) {
  // Temporary names renamed into place: a reader never sees a half-written file.
  const tag = `${process.pid}-${randomBytes(6).toString('hex')}`;
  const configFile = path.join(stateDir, `openssl-${tag}.cnf`);
  const tmpCert = `${certFile}.${tag}.tmp`;
  const tmpKey = `${keyFile}.${tag}.tmp`;
  await writeFile(configFile, OPENSSL_CONFIG);
  try {
    await execFileAsync('openssl', [
      'req', '-x509', '-new', '-nodes',
      '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-keyout', tmpKey, '-out', tmpCert,
      '-days', String(VALID_DAYS), '-sha256',
      '-config', configFile, '-extensions', 'ext',
    ]);
    await chmod(tmpKey, 0o600);
    await rename(tmpKey, keyFile);
    await rename(tmpCert, certFile);
  } finally {
    await Promise.all([configFile, tmpCert, tmpKey].map((f) => rm(f, { force: true })));
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs fn while holding a lock file in the state folder, so services starting
// together on a fresh folder make one certificate between them.
async function withLock(stateDir, fn) {
  const lockFile = path.join(stateDir, 'certificate.lock');
  for (;;) {
    try {
      await writeFile(lockFile, String(process.pid), { flag: 'wx' });
      break;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
      // A lock left by a process that died while generating.
      const age = Date.now() - (await stat(lockFile).catch(() => ({ mtimeMs: Date.now() }))).mtimeMs;
      if (age > LOCK_STALE_MS) await rm(lockFile, { force: true });
      else await pause(20);
    }
  }
  try {
    return await fn();
  } finally {
    await rm(lockFile, { force: true });
  }
}

// Returns { cert, key, caFile }, generating the pair on first use or when the
// stored certificate is about to expire.
export async function ensureCertificate(stateDir, now = Date.now()) {
  await mkdir(stateDir, { recursive: true, mode: 0o700 });
  const certFile = path.join(stateDir, CERT_NAME);
  const keyFile = path.join(stateDir, KEY_NAME);
  const caFile = path.resolve(certFile);
  const existing = await readUsable(certFile, keyFile, now);
  if (existing) return { ...existing, caFile };
  return withLock(stateDir, async () => {
    let pair = await readUsable(certFile, keyFile, now);
    if (!pair) {
      await generate(stateDir, certFile, keyFile);
      pair = await readUsable(certFile, keyFile, now);
      if (!pair) throw new Error(`the certificate made in ${stateDir} is unusable`);
    }
    return { ...pair, caFile };
  });
}
