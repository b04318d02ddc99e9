// The signed update feed: GET /updates/windows/latest.json answers the
// manifest, GET /updates/windows/<file> the artefact it names. Signatures are
// minisign's (Ed25519; "ED" over the file's BLAKE2b-512 digest, or the
// legacy "Ed" over the file itself), made with the development key in
// keys/. Tests set the offered version and break the feed on purpose.
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendJson, sendText } from './http.mjs';

const KEY_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'keys');
export const FEED_PATH = '/updates/windows/latest.json';
const ARTEFACT_PREFIX = '/updates/windows/';

export const DEFAULT_FEED = Object.freeze({
  version: '0.2.21',
  notes: 'A stand-in update.',
  pubDate: '2026-12-01T09:00:00Z',
  form: 'prehashed', // or 'legacy'
  tamper: 'none', // 'signature', 'artefact', 'trustedComment', 'keyId'
  manifestStatus: 200,
  manifestBody: null, // raw text in place of the manifest
  dropAfterBytes: null, // the artefact's connection ends after this many bytes
  artefactFile: null, // a file to serve as the artefact instead of a generated one
  signedFile: null, // the file name the signature's trusted comment names, when not the artefact's
  redirects: 0, // redirects before the artefact answers (302, 301, 307 in turn; absolute, bare and relative Locations in turn)
  redirectScheme: 'https', // 'http': the last redirect leaves HTTPS
});
const REDIRECT_STATUSES = [302, 301, 307];
const FORMS = ['prehashed', 'legacy'];
const TAMPERING = ['none', 'signature', 'artefact', 'trustedComment', 'keyId'];

class FeedError extends Error {
  constructor(message) {
    super(message);
    this.status = 400;
  }
}

// The development key pair: the private key as PKCS#8 PEM, and the public
// key file whose key line carries the 8-byte key id.
function loadKey(dir) {
  const publicFile = readFileSync(path.join(dir, 'update-dev.pub'), 'utf8');
  const keyLine = Buffer.from(publicFile.split('\n')[1], 'base64');
  return {
    privateKey: createPrivateKey(readFileSync(path.join(dir, 'update-dev.key.pem'))),
    keyId: keyLine.subarray(2, 10),
    publicFile,
  };
}

const flipBit = (bytes, index) => {
  const copy = Buffer.from(bytes);
  copy[index] ^= 0x01;
  return copy;
};

// The text of a minisign signature file for `file`.
export function minisign(file, { privateKey, keyId }, { form = 'prehashed', trustedComment, tamper = 'none' } = {}) {
  const prehashed = form === 'prehashed';
  const message = prehashed ? createHash('blake2b512').update(file).digest() : file;
  let signature = sign(null, message, privateKey);
  const comment = Buffer.from(trustedComment, 'utf8');
  const global = sign(null, Buffer.concat([signature, comment]), privateKey);
  if (tamper === 'signature') signature = flipBit(signature, 10);
  const id = tamper === 'keyId' ? flipBit(keyId, 0) : keyId;
  const shownComment = tamper === 'trustedComment' ? `${trustedComment} (edited)` : trustedComment;
  return [
    'untrusted comment: signature from the development update key',
    Buffer.concat([Buffer.from(prehashed ? 'ED' : 'Ed'), id, signature]).toString('base64'),
    `trusted comment: ${shownComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

export class UpdateFeed {
  constructor({ keyDir = KEY_DIR } = {}) {
    this.key = loadKey(keyDir);
    this.reset();
  }

  reset() {
    this.settings = { ...DEFAULT_FEED };
    this.artefact = null;
  }

  // Applies a control patch; answers the feed's settings.
  configure(patch) {
    const next = { ...this.settings };
    for (const [key, value] of Object.entries(patch)) {
      if (!(key in DEFAULT_FEED)) throw new FeedError(`unknown update setting ${key}`);
      next[key] = value;
    }
    if (typeof next.version !== 'string' || next.version === '') throw new FeedError('version must be a non-empty string');
    if (!FORMS.includes(next.form)) throw new FeedError(`form must be one of ${FORMS.join(', ')}`);
    if (!TAMPERING.includes(next.tamper)) throw new FeedError(`tamper must be one of ${TAMPERING.join(', ')}`);
    if (!Number.isInteger(next.manifestStatus)) throw new FeedError('manifestStatus must be an HTTP status');
    if (next.dropAfterBytes !== null && !(Number.isInteger(next.dropAfterBytes) && next.dropAfterBytes >= 0)) {
      throw new FeedError('dropAfterBytes must be a byte count or null');
    }
    if (!(Number.isInteger(next.redirects) && next.redirects >= 0 && next.redirects <= 20)) {
      throw new FeedError('redirects must be a count from 0 to 20');
    }
    if (!['https', 'http'].includes(next.redirectScheme)) throw new FeedError('redirectScheme must be https or http');
    if (next.signedFile !== null && typeof next.signedFile !== 'string') throw new FeedError('signedFile must be a file name or null');
    let artefact = this.artefact;
    if ('artefactFile' in patch) {
      try {
        artefact = next.artefactFile === null ? null : readFileSync(next.artefactFile);
      } catch (err) {
        throw new FeedError(`artefactFile cannot be read: ${err.message}`);
      }
    }
    this.settings = next;
    this.artefact = artefact;
    return this.describe();
  }

  describe() {
    return { ...this.settings, artefactName: this.artefactName(), artefactBytes: this.artefactBytes().length };
  }

  artefactName() {
    return `Velkaro_${this.settings.version}_x64-setup.exe`;
  }

  // The artefact as signed.
  artefactBytes() {
    return this.artefact ?? Buffer.from(`Velkaro ${this.settings.version} stand-in installer\n`.repeat(2048));
  }

  handles(method, pathname) {
    return method === 'GET' && pathname.startsWith(ARTEFACT_PREFIX);
  }

  handle(req, res, pathname, baseUrl) {
    if (pathname === FEED_PATH) return this.sendManifest(res, baseUrl);
    if (pathname === ARTEFACT_PREFIX + this.artefactName()) return this.sendArtefact(res);
    const hop = pathname.match(/^\/updates\/windows\/redirect\/(\d+)\/([^/]+)$/);
    if (hop && hop[2] === this.artefactName()) return this.sendRedirect(res, Number(hop[1]), baseUrl);
    sendJson(res, 404, { error: 'Not found' });
  }

  // Where the manifest points: the artefact, or the first of the redirects.
  artefactPath(remaining = this.settings.redirects) {
    return remaining > 0 ? `${ARTEFACT_PREFIX}redirect/${remaining}/${this.artefactName()}` : ARTEFACT_PREFIX + this.artefactName();
  }

  // One hop of the chain. Its Location is, in turn, an absolute URL, a bare
  // path and a relative one, as servers send all three.
  sendRedirect(res, remaining, baseUrl) {
    if (remaining < 1 || remaining > this.settings.redirects) return sendJson(res, 404, { error: 'Not found' });
    let location = this.artefactPath(remaining - 1);
    if (remaining === 1 && this.settings.redirectScheme === 'http') location = `${baseUrl.replace(/^https:/, 'http:')}${location}`;
    else if (remaining % 3 === 1) location = `${baseUrl}${location}`;
    else if (remaining % 3 === 0) location = remaining > 1 ? `../${remaining - 1}/${this.artefactName()}` : location;
    res.writeHead(REDIRECT_STATUSES[remaining % REDIRECT_STATUSES.length], { Location: location, 'Content-Length': 0 });
    res.end();
  }

  sendManifest(res, baseUrl) {
    const { manifestStatus, manifestBody, version, notes, pubDate, form, tamper } = this.settings;
    if (manifestStatus !== 200) return sendJson(res, manifestStatus, { error: 'scripted failure' });
    if (manifestBody !== null) return sendText(res, 200, manifestBody, 'application/json');
    const trustedComment = `timestamp:${Math.floor(Date.parse(pubDate) / 1000) || 0}\tfile:${this.settings.signedFile ?? this.artefactName()}`;
    const signature = minisign(this.artefactBytes(), this.key, { form, trustedComment, tamper });
    sendJson(res, 200, {
      version,
      notes,
      pub_date: pubDate,
      url: `${baseUrl}${this.artefactPath()}`,
      signature: Buffer.from(signature).toString('base64'),
    });
  }

  sendArtefact(res) {
    const signed = this.artefactBytes();
    const body = this.settings.tamper === 'artefact' ? flipBit(signed, Math.floor(signed.length / 2)) : signed;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    const { dropAfterBytes } = this.settings;
    if (dropAfterBytes === null) return res.end(body);
    res.write(body.subarray(0, dropAfterBytes), () => res.destroy());
  }
}
