import type { RootContent } from 'mdast';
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
export function completeLinesLength(text: string): number {
  return Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r')) + 1;
}

// A node as the renderer sees it: everything but its place in the text.
const shape = (nodes: readonly RootContent[]) => JSON.stringify(nodes, (key, value) => (key === 'position' ? undefined : value));

const parse = (text: string) => fromMarkdown(text).children;

// The shape of two node lists one after the other.
const joinShapes = (first: string, second: string) =>
  first === '[]' ? second : second === '[]' ? first : `${first.slice(0, -1)},${second.slice(1)}`;

// Splits `text` at the line where each top-level block starts, as the parser
// places them. Every block but the last is complete: Markdown's blocks close
// for good once a later block starts on a line of its own, and only the last
// one can still take in more lines. Each piece is rendered alone, so a split
// is made only where the pieces parse alone as they do in the whole text:
// the parser starts a block differently after some others (an ordered list
// not starting at 1 is a paragraph after indented code), and such blocks
// stay in one piece with the block before them.
export function splitTopLevelBlocks(text: string): { complete: string[]; tailStart: number } {
  const children = parse(text);
  if (children.length < 2) return { complete: [], tailStart: 0 };
  const starts = children.map((node) => lineStartOf(text, node.position?.start.offset ?? 0));
  starts[0] = 0;
  const piece = (from: number, to: number) => text.slice(starts[from], starts[to] ?? text.length);
  const parsesAlone = (from: number, to: number) => shape(parse(piece(from, to))) === shape(children.slice(from, to));
  const startsAlone = children.map((_, i) => parsesAlone(i, i + 1));
  const pieceStarts = [0];
  for (let i = 1; i < children.length; i++) {
    const from = pieceStarts.at(-1)!;
    if (startsAlone[i] && (i - from === 1 ? startsAlone[from] : parsesAlone(from, i))) pieceStarts.push(i);
  }
  // The tail too, when it holds more than its one block.
  while (pieceStarts.length > 1 && children.length - pieceStarts.at(-1)! > 1 && !parsesAlone(pieceStarts.at(-1)!, children.length)) {
    pieceStarts.pop();
  }
  const complete = pieceStarts.slice(0, -1).map((from, i) => piece(from, pieceStarts[i + 1]));
  return { complete, tailStart: starts[pieceStarts.at(-1)!] };
}

// Splits a growing answer incrementally: complete blocks are found once and
// kept, and only the text after them is parsed again. Only complete lines
// are split: an unfinished line may still turn out to be something else
// ("#" a heading, "#1" a paragraph's next line). A text that does not
// continue the one seen before starts over.
export class IncrementalBlocks {
  private complete: string[] = [];
  private prefix = '';
  private split: BlockSplit = { complete: [], tail: '' };
  private lastText = '';
  // Length of the complete lines when the tail was last split.
  private splitLength = 0;
  // How each complete piece parses alone.
  private pieceShapes = new Map<string, string>();

  update(text: string): BlockSplit {
    if (text === this.lastText) return this.split;
    this.lastText = text;
    const lines = completeLinesLength(text);
    const mayDefine = text.includes(MAY_DEFINE_REFERENCE);
    // The blocks kept are closed by the line that starts the tail; a text
    // in which that line is no longer whole starts over too.
    if (mayDefine || !text.startsWith(this.prefix) || (this.prefix !== '' && lines <= this.prefix.length)) {
      this.complete = [];
      this.prefix = '';
      this.splitLength = 0;
      this.pieceShapes.clear();
    }
    if (lines !== this.splitLength && !mayDefine) this.findCompleteBlocks(text, lines);
    this.keepJunction(text);
    this.split = { complete: this.complete, tail: text.slice(this.prefix.length) };
    return this.split;
  }

  // Parses again from the start of the last complete piece: the parser reads
  // a block differently after some others (indented code after an empty
  // quote), so the piece before the tail is checked anew with it, and taken
  // back into the tail when the two no longer part the same way.
  private findCompleteBlocks(text: string, lines: number): void {
    this.splitLength = lines;
    const kept = this.complete.slice(0, -1);
    const from = this.prefix.length - (this.complete.at(-1)?.length ?? 0);
    if (lines <= from) return;
    const found = splitTopLevelBlocks(text.slice(from, lines));
    this.complete = [...kept, ...found.complete];
    this.prefix = text.slice(0, from + found.tailStart);
  }

  // The unfinished line too can make the tail read otherwise after the piece
  // before it; that piece then goes back into the tail.
  private keepJunction(text: string): void {
    while (this.complete.length > 0) {
      const last = this.complete.at(-1)!;
      const tail = text.slice(this.prefix.length);
      let lastShape = this.pieceShapes.get(last);
      if (lastShape === undefined) {
        lastShape = shape(parse(last));
        this.pieceShapes.set(last, lastShape);
      }
      if (shape(parse(last + tail)) === joinShapes(lastShape, shape(parse(tail)))) return;
      this.complete = this.complete.slice(0, -1);
      this.prefix = this.prefix.slice(0, -last.length);
    }
  }
}
