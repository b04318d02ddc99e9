// Small HTTP helpers shared by the API, the sign-in stand-in and the control
// interface.

const MAX_BODY_BYTES = 64 * 1024 * 1024; // screenshot turns carry base64 images

// The page origins of the app (custom scheme, dev server) and of local tests.
export function allowedOrigin(origin) {
  if (typeof origin !== 'string') return null;
  if (origin === 'app://localhost') return origin;
  return /^http:\/\/(localhost|127\.0\.0\.1)(:\d{1,5})?$/.test(origin) ? origin : null;
}

export function setCorsHeaders(req, res) {
  res.setHeader('Vary', 'Origin');
  const origin = allowedOrigin(req.headers.origin);
  if (!origin) return;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type, apikey, x-client-info, x-supabase-api-version');
  // The client library reads this response header to pick the error format.
  res.setHeader('Access-Control-Expose-Headers', 'x-supabase-api-version');
  res.setHeader('Access-Control-Max-Age', '600');
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(Object.assign(new Error('request body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The body as JSON, or undefined when it is empty or not JSON.
export function parseJson(buffer) {
  if (!buffer || buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(body);
}

export function sendText(res, status, text, contentType = 'text/plain; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

export function bearerToken(req) {
  const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return match ? match[1] : null;
}

const LOGGED_HEADERS = ['authorization', 'apikey', 'content-type', 'origin', 'x-client-info', 'x-supabase-api-version'];

export function headersOfInterest(headers) {
  const picked = {};
  for (const name of LOGGED_HEADERS) if (headers[name] !== undefined) picked[name] = headers[name];
  return picked;
}

// Passwords never go into the log; everything else a test may want to check.
function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, k === 'password' ? '[redacted]' : redact(v)]));
  }
  return value;
}

export function loggedBody(buffer) {
  if (!buffer || buffer.length === 0) return null;
  const json = parseJson(buffer);
  return json === undefined ? buffer.toString('utf8') : redact(json);
}
