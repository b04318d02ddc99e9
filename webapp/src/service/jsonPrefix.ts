// Whether `text` is a proper beginning of some JSON text: a scan reaches the
// end without meeting anything JSON forbids, and the value is not complete.
// Tells a payload that was cut short from a malformed one without relying
// on any engine's error wording.

type Expect = 'value' | 'valueOrClose' | 'key' | 'keyOrClose' | 'colon' | 'after';
// How far a token got: to its end, to the end of the text, or to a fault.
type Scan = 'done' | 'cut' | 'bad';

const NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
const NUMBER_START = /^-?(?:(?:0|[1-9]\d*)(?:\.\d*)?(?:(?<=\d)[eE][+-]?\d*)?)?$/;

function scanString(text: string, start: number): [Scan, number] {
  let i = start + 1;
  while (i < text.length) {
    const c = text[i];
    if (c === '"') return ['done', i + 1];
    if (c < ' ') return ['bad', i];
    if (c !== '\\') { i += 1; continue; }
    const escaped = text[i + 1];
    if (escaped === undefined) return ['cut', text.length];
    if (escaped === 'u') {
      const hex = text.slice(i + 2, i + 6);
      if (!/^[0-9a-fA-F]*$/.test(hex)) return ['bad', i];
      if (hex.length < 4) return ['cut', text.length];
      i += 6;
    } else if ('"\\/bfnrt'.includes(escaped)) {
      i += 2;
    } else {
      return ['bad', i];
    }
  }
  return ['cut', text.length];
}

// A string, literal or number.
function scanScalar(text: string, start: number): [Scan, number] {
  const c = text[start];
  if (c === '"') return scanString(text, start);
  const literal = ['true', 'false', 'null'].find((word) => word[0] === c);
  if (literal) {
    const part = text.slice(start, start + literal.length);
    if (!literal.startsWith(part)) return ['bad', start];
    return [part.length < literal.length ? 'cut' : 'done', start + part.length];
  }
  const run = /^[-+.eE0-9]+/.exec(text.slice(start))?.[0];
  if (!run) return ['bad', start];
  const end = start + run.length;
  if (end === text.length) return [NUMBER_START.test(run) ? 'cut' : 'bad', end];
  return [NUMBER.test(run) ? 'done' : 'bad', end];
}

export function isIncompleteJson(text: string): boolean {
  const open: ('}' | ']')[] = [];
  let expect: Expect = 'value';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r') { i += 1; continue; }
    if ((expect === 'valueOrClose' && c === ']') || (expect === 'keyOrClose' && c === '}')) {
      open.pop();
      expect = 'after';
      i += 1;
      continue;
    }
    if (expect === 'after') {
      const close = open.at(-1);
      if (close === undefined) return false;
      if (c === close) { open.pop(); i += 1; continue; }
      if (c !== ',') return false;
      expect = close === '}' ? 'key' : 'value';
      i += 1;
      continue;
    }
    if (expect === 'colon') {
      if (c !== ':') return false;
      expect = 'value';
      i += 1;
      continue;
    }
    if (expect === 'key' || expect === 'keyOrClose') {
      if (c !== '"') return false;
      const [scan, next] = scanString(text, i);
      if (scan !== 'done') return scan === 'cut';
      expect = 'colon';
      i = next;
      continue;
    }
    if (c === '{' || c === '[') {
      open.push(c === '{' ? '}' : ']');
      expect = c === '{' ? 'keyOrClose' : 'valueOrClose';
      i += 1;
      continue;
    }
    const [scan, next] = scanScalar(text, i);
    if (scan !== 'done') return scan === 'cut';
    expect = 'after';
    i = next;
  }
  return !(expect === 'after' && open.length === 0);
}
