// Local stand-in for the hosted service. Run directly to serve on fixed ports,
// or import startDevService() to run it in-process on free ports.
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { AudioService } from './lib/audio.mjs';
import { AuthService, AUTH_PREFIX } from './lib/auth.mjs';
import { ChatApi } from './lib/chat.mjs';
import { controlHandler, controlRoutes } from './lib/control.mjs';
import { headersOfInterest, loggedBody, parseJson, readBody, sendJson, setCorsHeaders } from './lib/http.mjs';
import { Recorder } from './lib/recorder.mjs';
import { DEFAULT_SPEECH_SETTINGS } from './lib/speech.mjs';
import { ensureCertificate } from './lib/tls.mjs';
import { TokenStore } from './lib/tokens.mjs';
import { UpdateFeed } from './lib/updates.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

export const DEFAULT_SETTINGS = Object.freeze({ idleMs: 10000, accessTokenTtlS: 3600, ...DEFAULT_SPEECH_SETTINGS });

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// options: host, port (0 = any free port), controlPort, stateDir, now (clock
// in ms, for token expiry), and any of DEFAULT_SETTINGS' keys.
export async function startDevService(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const stateDir = path.resolve(options.stateDir ?? path.join(HERE, '.state'));
  const now = options.now ?? Date.now;
  const startSettings = { ...DEFAULT_SETTINGS };
  for (const key of Object.keys(DEFAULT_SETTINGS)) if (options[key] !== undefined) startSettings[key] = options[key];
  const settings = { ...startSettings };

  const { cert, key, caFile } = await ensureCertificate(stateDir);
  const recorder = new Recorder();
  const tokens = new TokenStore({ now, issuer: AUTH_PREFIX });
  const audio = new AudioService({ recorder, tokens, settings });
  const chat = new ChatApi({ tokens, onHoldChange: () => recorder.changed() });
  const auth = new AuthService({ tokens, settings, now });
  const updates = new UpdateFeed();
  const service = {
    recorder, audio, chat, auth, tokens, settings, updates,
    reset() {
      audio.terminateAll();
      audio.resetScripts();
      chat.reset();
      auth.reset();
      updates.reset();
      tokens.clear();
      Object.assign(settings, startSettings);
      recorder.clear();
    },
  };

  const server = https.createServer({ cert, key }, async (req, res) => {
    setCorsHeaders(req, res);
    const url = new URL(req.url, 'https://localhost');
    let raw;
    try {
      raw = await readBody(req);
    } catch (err) {
      return sendJson(res, err.status ?? 400, { error: err.message });
    }
    const entry = recorder.addRequest({
      method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
      headers: headersOfInterest(req.headers), body: loggedBody(raw), status: null,
    });
    res.on('close', () => {
      entry.status = res.headersSent ? res.statusCode : null;
      entry.completed = res.writableFinished;
      recorder.changed();
    });
    try {
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        return res.end();
      }
      const json = parseJson(raw);
      if (chat.handles(req.method, url.pathname)) return await chat.handle(req, res, url.pathname, json);
      if (auth.handles(url.pathname)) return auth.handle(req, res, url, json);
      if (updates.handles(req.method, url.pathname)) return updates.handle(req, res, url.pathname, `https://localhost:${server.address().port}`);
      sendJson(res, 404, { error: 'Not found' });
    } catch (err) {
      if (!res.headersSent) sendJson(res, 500, { error: err.message });
      else res.destroy();
    }
  });
  server.on('upgrade', (req, socket, head) => audio.handleUpgrade(req, socket, head));

  const control = http.createServer(controlHandler(controlRoutes(service), () => control.address().port));

  const port = await listen(server, options.port ?? 8443, host);
  let controlPort;
  try {
    controlPort = await listen(control, options.controlPort ?? 8444, '127.0.0.1');
  } catch (err) {
    server.close();
    throw err;
  }
  tokens.issuer = `https://localhost:${port}${AUTH_PREFIX}`;

  let closing = null;
  return {
    port,
    controlPort,
    caFile,
    url: `https://localhost:${port}`,
    controlUrl: `http://127.0.0.1:${controlPort}`,
    close() {
      closing ??= (async () => {
        audio.terminateAll();
        recorder.cancelWaits();
        const done = Promise.all([server, control].map((s) => new Promise((resolve) => s.close(resolve))));
        server.closeAllConnections();
        control.closeAllConnections();
        await done;
      })();
      return closing;
    },
  };
}

async function main() {
  const env = process.env;
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: env.DEVSERVICE_PORT ?? '8443' },
      'control-port': { type: 'string', default: env.DEVSERVICE_CONTROL_PORT ?? '8444' },
      'state-dir': { type: 'string', default: env.DEVSERVICE_STATE_DIR },
    },
  });
  const service = await startDevService({
    port: Number(values.port),
    controlPort: Number(values['control-port']),
    stateDir: values['state-dir'],
  });
  // One line for scripts to wait for; the CA file comes last as its path may hold spaces.
  console.log(`devservice listening port=${service.port} control_port=${service.controlPort} ca=${service.caFile}`);
  const stop = () => service.close().then(() => process.exit(0));
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`devservice: ${err.message}`);
    process.exit(1);
  });
}
