import type { Root, RootContent } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';

export interface BlockSplit {
  // Top-level blocks that no later text can change, in order; each array
  // entry keeps its identity once made, so a row can memoise on it.
  complete: readonly string[];
  // The rest: the block still growing (and anything after it).
  tail: string;
}

// Link reference definitions bind across the whole text, so a text that may
// hold one is never split.
const MAY_DEFINE_REFERENCE = ']:';

// Where the line holding `offset` starts: after the nearest line ending
// before it (a line feed, a carriage return, or both).
function lineStartOf(text: string, offset: number): number {
  if (offset <= 0) return 0;
  return Math.max(text.lastIndexOf('\n', offset - 1), text.lastIndexOf('\r', offset - 1)) + 1;
}

// Length of the complete lines of `text`: up to its last line ending.
function completeLinesLength(text: string): number {
  return Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r')) + 1;
}

// Where the line starting at `from` ends, after its line ending; -1 while
// it is unfinished.
function lineEndFrom(text: string, from: number): number {
  const feed = text.indexOf('\n', from);
  const ret = text.indexOf('\r', from);
  if (ret >= 0 && (feed < 0 || ret < feed)) return text[ret + 1] === '\n' ? ret + 2 : ret + 1;
  return feed < 0 ? -1 : feed + 1;
}

function commonPrefixLength(a: string, b: string): number {
  if (b.startsWith(a)) return a.length;
  let at = 0;
  while (at < a.length && a[at] === b[at]) at++;
  return at;
}

// A node as the renderer sees it: everything but its place in the text.
const shape = (nodes: readonly RootContent[]) => JSON.stringify(nodes, (key, value) => (key === 'position' ? undefined : value));

const parse = (text: string) => fromMarkdown(text).children;

const startOf = (node: RootContent) => node.position?.start.offset ?? 0;

// Splits a growing answer incrementally at the lines where top-level blocks
// start, as the parser places them. Every block but the last is complete:
// Markdown's blocks close for good once a later block starts on a line of
// its own, and only the last one can still take in more lines. Only complete
// lines are split: an unfinished line may still turn out to be something
// else ("#" a heading, "#1" a paragraph's next line). A text that does not
// continue the one seen before takes back the pieces it no longer holds.
//
// The parser reads a block differently after some others (an ordered list
// not starting at 1 is a paragraph after indented code, and what follows a
// list can part otherwise for lines after it), so the tail is parsed
// together with the last complete piece and only the tail's part of that
// parse is rendered; every complete piece is rendered alone. A piece is
// split off where it parses alone as it does after the pieces before it,
// and where the tail known so far parses after it as after them.
//
// That parse is made once per text, by `tailTree`, for the renderer; the
// next text looks for new blocks in it, on the lines that were complete
// then, so a piece that only grows the tail costs no parse here.
export class IncrementalBlocks {
  private complete: string[] = [];
  private prefix = '';
  // The line after each complete piece, as it was when the split was made.
  private junctions: string[] = [];
  private split: BlockSplit = { complete: [], tail: '' };
  private text = '';
  // The last complete piece and the tail, parsed together.
  private parsed: Root | undefined;
  // New block starts are looked for only on lines ending after this offset.
  private scannedTo = 0;
  // Where the text first may define a reference, or -1.
  private definesAt = -1;

  update(text: string): BlockSplit {
    if (text === this.text) return this.split;
    const previous = this.text;
    const previousTail = this.split.tail;
    const previousParse = this.parsed;
    const same = commonPrefixLength(previous, text);
    const tailStart = this.prefix.length;
    this.text = text;
    this.parsed = undefined;
    // A split stands while the line that starts the text after it does.
    while (this.complete.length > 0 && this.prefix.length + this.junctions.at(-1)!.length > same) {
      this.prefix = this.prefix.slice(0, -this.complete.at(-1)!.length);
      this.complete = this.complete.slice(0, -1);
      this.junctions.pop();
    }
    if (this.prefix.length !== tailStart || this.scannedTo > same) this.scannedTo = this.prefix.length;
    const previousMayDefine = this.definesAt >= 0;
    // Only the text after what is unchanged is searched again.
    if (this.definesAt < 0 || this.definesAt + MAY_DEFINE_REFERENCE.length > same) {
      this.definesAt = text.indexOf(MAY_DEFINE_REFERENCE, Math.max(0, same - 1));
    }
    if (this.definesAt >= 0) {
      this.complete = [];
      this.prefix = '';
      this.junctions = [];
      this.scannedTo = 0;
    } else if (this.prefix.length === tailStart && !previousMayDefine) {
      const limit = Math.min(completeLinesLength(previous), same);
      if (limit > this.scannedTo) this.findCompleteBlocks(previousTail, previousParse ?? fromMarkdown(this.context() + previousTail), limit);
    }
    this.split = { complete: this.complete, tail: text.slice(this.prefix.length) };
    return this.split;
  }

  // The tail's top-level nodes as the parser reads them after the last
  // complete piece, parsed once per text.
  tailTree(): Root {
    const context = this.context();
    this.parsed ??= fromMarkdown(context + this.split.tail);
    return { type: 'root', children: this.parsed.children.filter((node) => startOf(node) >= context.length) };
  }

  private context(): string {
    return this.complete.at(-1) ?? '';
  }

  // Splits off the blocks of `tail` that start on lines ending up to `limit`;
  // `parsed` is the parse of the last complete piece and `tail` together.
  private findCompleteBlocks(tail: string, parsed: Root, limit: number): void {
    const context = this.context();
    const source = context + tail;
    const nodes = parsed.children;
    const base = this.prefix.length - context.length;
    const tailNode = nodes.findIndex((node) => startOf(node) >= context.length);
    if (tailNode < 0) return;
    // Where each piece starts in `source`, with its first node and the line
    // it starts with: the last complete piece, then the tail and the pieces
    // split off it; the last one starts the tail that is left.
    const cuts = [{ at: 0, node: 0, line: '' }, { at: context.length, node: tailNode, line: this.junctions.at(-1) ?? '' }];
    const partsAlone = (from: { at: number; node: number }, at: number, node: number) =>
      shape(parse(source.slice(from.at, at))) === shape(nodes.slice(from.node, node));
    for (let i = tailNode + 1; i < nodes.length; i++) {
      const at = lineStartOf(source, startOf(nodes[i]));
      const lineEnd = lineEndFrom(source, at);
      if (lineEnd < 0 || base + lineEnd > limit) break;
      if (base + lineEnd <= this.scannedTo) continue;
      const cut = { at, node: i, line: source.slice(at, lineEnd) };
      const last = cuts.at(-1)!;
      const before = cuts.at(-2)!;
      if (partsAlone(last, at, i)) cuts.push(cut);
      // A block that parses otherwise alone joins the piece before it.
      else if (before.at < last.at && partsAlone(before, at, i)) cuts[cuts.length - 1] = cut;
    }
    this.scannedTo = limit;
    // The tail left is parsed after its piece alone from now on.
    while (cuts.length > 2 && !partsAlone(cuts.at(-2)!, source.length, nodes.length)) cuts.pop();
    if (cuts[1].at === context.length && cuts.length === 2) return;
    if (context !== '') {
      this.complete = this.complete.slice(0, -1);
      this.junctions.pop();
    }
    for (let c = 1; c < cuts.length; c++) {
      if (cuts[c].at === 0) continue;
      this.complete = [...this.complete, source.slice(cuts[c - 1].at, cuts[c].at)];
      this.junctions.push(cuts[c].line);
    }
    this.prefix = this.text.slice(0, base + cuts.at(-1)!.at);
  }
}
