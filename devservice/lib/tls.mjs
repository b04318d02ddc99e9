// The stand-in's certificate: one self-signed certificate for localhost that
// is also its own CA, so clients trust it by naming its PEM file as an extra CA.
import { execFile } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { chmod, mkdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

const CERT_NAME = 'localhost-ca.pem';
const KEY_NAME = 'localhost-key.pem';
const VALID_DAYS = 365;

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
    const notAfter = Date.parse(new X509Certificate(cert).validTo);
    // A day's margin so a long test run never sees it expire midway.
    if (!(notAfter > now + 24 * 3600 * 1000)) return null;
    return { cert, key };
  } catch {
    return null;
  }
}

async function generate(stateDir, certFile, keyFile) {
  // Unique temporary names, renamed into place, so two services starting on
  // one state folder never read a half-written file.
  const tag = `${process.pid}-${Date.now()}`;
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

// Returns { cert, key, caFile }, generating the pair on first use or when the
// stored certificate has expired.
export async function ensureCertificate(stateDir, now = Date.now()) {
  await mkdir(stateDir, { recursive: true, mode: 0o700 });
  const certFile = path.join(stateDir, CERT_NAME);
  const keyFile = path.join(stateDir, KEY_NAME);
  let pair = await readUsable(certFile, keyFile, now);
  if (!pair) {
    await generate(stateDir, certFile, keyFile);
    pair = await readUsable(certFile, keyFile, now);
    if (!pair) throw new Error(`generated certificate in ${stateDir} is unreadable`);
  }
  return { ...pair, caFile: path.resolve(certFile) };
}
