// Prints a fresh minisign public key as the build setting carries it (the
// base64 of the key file), for release builds made by the tests: a key
// nobody holds the private half of, in place of the development key.
import { generateKeyPairSync, randomBytes } from 'node:crypto';

const { publicKey } = generateKeyPairSync('ed25519');
const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const keyId = randomBytes(8);
const id = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
const file = `untrusted comment: minisign public key ${id}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
process.stdout.write(Buffer.from(file).toString('base64'));
