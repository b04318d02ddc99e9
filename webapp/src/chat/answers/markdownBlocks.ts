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

// Offsets at which each line of `text` starts (index 0 is line 1).
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
  return starts;
}

// Splits `text` at the line where each top-level block starts. Every block
// but the last is complete: Markdown's blocks close for good once a later
// block starts, and only the last one can still take in more lines.
export function splitTopLevelBlocks(text: string): { complete: string[]; tailStart: number } {
  const children = fromMarkdown(text).children;
  if (children.length < 2) return { complete: [], tailStart: 0 };
  const starts = lineStarts(text);
  const blockStarts = children.map((node) => (node.position ? starts[node.position.start.line - 1] : 0));
  blockStarts[0] = 0;
  const complete = blockStarts.slice(0, -1).map((start, i) => text.slice(start, blockStarts[i + 1]));
  return { complete, tailStart: blockStarts.at(-1)! };
}

// Splits a growing answer incrementally: complete blocks are found once and
// kept, and only the text after them is parsed again. A text that does not
// continue the one seen before starts over.
export class IncrementalBlocks {
  private complete: string[] = [];
  private prefix = '';
  private split: BlockSplit = { complete: [], tail: '' };
  private lastText = '';
  // Length of the text when the tail was last looked at for a new block.
  private parsedLength = 0;

  update(text: string): BlockSplit {
    if (text === this.lastText) return this.split;
    this.lastText = text;
    if (text.includes(MAY_DEFINE_REFERENCE)) {
      this.complete = [];
      this.prefix = '';
    } else {
      const continues = text.startsWith(this.prefix);
      if (!continues) {
        this.complete = [];
        this.prefix = '';
      }
      // A block can only be seen to end once a later line has begun; until a
      // line break arrives the tail is not looked at again.
      const grewWithinLine = continues && text.length > this.parsedLength && !text.includes('\n', this.parsedLength);
      if (!grewWithinLine) this.findCompleteBlocks(text);
    }
    this.split = { complete: this.complete, tail: text.slice(this.prefix.length) };
    return this.split;
  }

  private findCompleteBlocks(text: string): void {
    this.parsedLength = text.length;
    const found = splitTopLevelBlocks(text.slice(this.prefix.length));
    if (found.complete.length === 0) return;
    this.complete = [...this.complete, ...found.complete];
    this.prefix = text.slice(0, this.prefix.length + found.tailStart);
  }
}
