import type { List, ListItem, Root, RootContent } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';

export interface BlockSplit {
  // Top-level blocks that no later text can change, in order; each array
  // entry keeps its identity once made, so a row can memoise on it.
  complete: readonly string[];
  // The rest: the block still growing (and anything after it).
  tail: string;
}

// Link reference definitions bind across the whole text, so a text that may
// hold one is never split: one with a line that may open a definition ("["
// after nothing but container markers and indentation) and a "]:" after it.
const DEFINITION_OPENER = /^(?:[ \t>]|(?:[-+*]|\d{1,9}[.)])(?=[ \t]))*\[/gm;
const DEFINITION_LABEL_END = ']:';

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

// A fence at the start of a line, and a line that closes one.
const FENCE_OPENER = /^(`{3,}|~{3,})/;
const FENCE_CLOSER = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

// The lines of `text` from `from` on: [start, end without its line
// ending, end after it]; the last line may be unfinished.
function* linesFrom(text: string, from: number): Generator<[number, number, number]> {
  for (let at = from; at < text.length;) {
    const end = lineEndFrom(text, at);
    if (end < 0) {
      yield [at, text.length, text.length];
      return;
    }
    yield [at, end - (text[end - 1] === '\n' && text[end - 2] === '\r' ? 2 : 1), end];
    at = end;
  }
}

// A carriage return that ends the text may still become part of CRLF.
const mayGrowLineEnding = (text: string, end: number) => end === text.length && text[end - 1] === '\r';

// The tail's one block while it stays open, kept up without parsing all of
// it again: a fenced code block gains only its new lines, and a list is
// parsed from the item before the one growing.
interface OpenCode {
  kind: 'code';
  fence: string;
  lang: string | null | undefined;
  meta: string | null | undefined;
  // Where the code starts (after the fence line) and the first line not
  // yet known to be code.
  body: number;
  checked: number;
}
interface OpenList {
  kind: 'list';
  ordered: boolean | null | undefined;
  start: number | null | undefined;
  // Items that no later text changes, and whether they or the gaps between
  // them, up to the next item, make the list loose.
  settled: ListItem[];
  settledLoose: boolean;
  // Where the parse of the other items starts, and that parse.
  from: number;
  parsed: List;
  source: string;
}
type OpenBlock = (OpenCode | OpenList) & { at: number; seen: number };

// Two line endings between items make the list loose.
function gapIsBlank(source: string, item: ListItem, next: ListItem): boolean {
  const gap = source.slice(item.position!.end.offset, next.position!.start.offset);
  return (gap.match(/\r\n|\r|\n/g)?.length ?? 0) >= 2;
}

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
// then, so a piece that only grows the tail costs no parse here. While the
// tail is one open fenced code block or one list, its parse is kept up
// without reading all of it again (see `OpenBlock`), and a fence that
// closes is split off at once.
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
  // The first line that may open a definition (where it starts and just
  // after its "["), and the first "]:" after it; -1 when there is none.
  private openerAt = -1;
  private openerEnd = 0;
  private labelEndAt = -1;
  private open: OpenBlock | undefined;
  private tree: Root | undefined;
  // Where the tail starts when the piece before it is a fence closed at the
  // top level: the parser reads on after one as at the start of a text.
  private afterFence = -1;

  update(text: string): BlockSplit {
    if (text === this.text) return this.split;
    const previous = this.text;
    const previousTail = this.split.tail;
    const previousParse = this.parsed;
    const same = commonPrefixLength(previous, text);
    const tailStart = this.prefix.length;
    this.text = text;
    this.parsed = undefined;
    this.tree = undefined;
    const previousOpen = this.open !== undefined && this.open.seen === previous.length;
    // A split stands while the line that starts the text after it does.
    while (this.complete.length > 0 && this.prefix.length + this.junctions.at(-1)!.length > same) {
      this.prefix = this.prefix.slice(0, -this.complete.at(-1)!.length);
      this.complete = this.complete.slice(0, -1);
      this.junctions.pop();
      this.afterFence = -1;
    }
    if (this.prefix.length !== tailStart || this.scannedTo > same) this.scannedTo = this.prefix.length;
    const previousMayDefine = this.mayDefineReference();
    this.findDefinition(text, same);
    if (this.mayDefineReference()) {
      this.complete = [];
      this.prefix = '';
      this.junctions = [];
      this.scannedTo = 0;
    } else if (this.prefix.length === tailStart && !previousMayDefine) {
      const limit = Math.min(completeLinesLength(previous), same);
      // An open block is all of the tail: nothing after it to split off
      // until a fence closes.
      if (previousOpen && this.open!.kind === 'code') {
        if (same === previous.length) this.closeFence(this.open!);
      } else if (!previousOpen && limit > this.scannedTo) {
        this.findCompleteBlocks(previousTail, previousParse ?? fromMarkdown(this.context() + previousTail), limit);
      }
    }
    if (!previousOpen || same < previous.length || this.prefix.length !== this.open!.at || this.mayDefineReference()) this.open = undefined;
    this.split = { complete: this.complete, tail: text.slice(this.prefix.length) };
    return this.split;
  }

  mayDefineReference(): boolean {
    return this.labelEndAt >= 0;
  }

  // Only the text after what is unchanged is searched again.
  private findDefinition(text: string, same: number): void {
    let from = Math.max(this.openerEnd, same - 1);
    if (this.openerAt < 0 || this.openerEnd > same) {
      DEFINITION_OPENER.lastIndex = lineStartOf(text, same);
      const opener = DEFINITION_OPENER.exec(text);
      this.openerAt = opener ? opener.index : -1;
      this.openerEnd = opener ? opener.index + opener[0].length : 0;
      this.labelEndAt = -1;
      from = this.openerEnd;
    } else if (this.labelEndAt + DEFINITION_LABEL_END.length > same) {
      this.labelEndAt = -1;
    }
    if (this.openerAt >= 0 && this.labelEndAt < 0) this.labelEndAt = text.indexOf(DEFINITION_LABEL_END, from);
  }

  // The tail's top-level nodes as the parser reads them after the last
  // complete piece, parsed once per text.
  tailTree(): Root {
    if (this.tree) return this.tree;
    const grown = this.open && this.grow(this.open);
    if (grown) {
      this.open!.seen = this.text.length;
      return (this.tree = grown);
    }
    const context = this.context();
    this.parsed = fromMarkdown(context + this.split.tail);
    this.tree = { type: 'root', children: this.parsed.children.filter((node) => startOf(node) >= context.length) };
    this.open = this.mayDefineReference() ? undefined : this.openBlock(this.tree, this.prefix.length - context.length, context + this.split.tail);
    return this.tree;
  }

  // The open block that the tail is, from its parse; `base` places the
  // parsed source in the text.
  private openBlock(tree: Root, base: number, source: string): OpenBlock | undefined {
    const at = this.prefix.length;
    const seen = this.text.length;
    const node = tree.children.length === 1 ? tree.children[0] : undefined;
    if (!node || base + startOf(node) !== at) return undefined;
    if (node.type === 'code') {
      const fence = FENCE_OPENER.exec(this.split.tail)?.[1];
      const body = lineEndFrom(this.text, at);
      if (!fence || body < 0 || mayGrowLineEnding(this.text, body)) return undefined;
      const open: OpenBlock = { kind: 'code', fence, lang: node.lang, meta: node.meta, body, checked: body, at, seen };
      return this.growCode(open) ? open : undefined;
    }
    if (node.type === 'list') {
      return { kind: 'list', ordered: node.ordered, start: node.start, settled: [], settledLoose: false, from: base, parsed: node, source, at, seen };
    }
    return undefined;
  }

  private grow(open: OpenBlock): Root | undefined {
    return open.kind === 'code' ? this.growCode(open) : this.growList(open);
  }

  // The code so far, unless a complete line closes the fence.
  private growCode(open: OpenCode): Root | undefined {
    const text = this.text;
    let codeEnd = text.length;
    for (const [start, end, next] of linesFrom(text, open.checked)) {
      const closer = FENCE_CLOSER.exec(text.slice(start, end));
      if (closer && closer[1][0] === open.fence[0] && closer[1].length >= open.fence.length) {
        // Closed on the last line, still unfinished; a closed fence with
        // more after it is split off, or parsed with what follows.
        if (next > end) return undefined;
        codeEnd = start;
        break;
      }
      if (next > end) open.checked = next;
    }
    // The code runs to its end, without its last line ending.
    let value = text.slice(open.body, codeEnd);
    if (value.endsWith('\n') || value.endsWith('\r')) value = value.slice(0, value.endsWith('\r\n') ? -2 : -1);
    return { type: 'root', children: [{ type: 'code', lang: open.lang, meta: open.meta, value }] };
  }

  // The list with its settled items as they were and the rest parsed again,
  // unless something that is not the list follows it on a complete line.
  // The parse starts with the last settled item (at first, with the piece
  // before the list), so that what follows reads as in the whole text; that
  // first item is drawn as it was settled, after its own predecessor.
  private growList(open: OpenList & { at: number }): Root | undefined {
    const { parsed, source } = open;
    const lead = open.settled.length > 0 ? 1 : 0;
    // Items before the last one that started on a complete line are settled.
    let last = 0;
    for (let i = parsed.children.length - 1; i > lead; i--) {
      if (lineEndFrom(source, lineStartOf(source, startOf(parsed.children[i]))) >= 0) {
        last = i;
        break;
      }
    }
    let { settled, settledLoose, from } = open;
    if (last > 0) {
      settled = [...settled, ...parsed.children.slice(lead, last)];
      for (let i = 0; i < last; i++) settledLoose ||= gapIsBlank(source, parsed.children[i], parsed.children[i + 1]);
      from += lineStartOf(source, startOf(parsed.children[last - 1]));
    }
    const rest = this.text.slice(from);
    const before = Math.max(0, open.at - from);
    const nodes = fromMarkdown(rest).children.filter((node) => startOf(node) >= before);
    const [list, ...after] = nodes;
    if (list?.type !== 'list' || list.ordered !== open.ordered || startOf(list) !== before) return undefined;
    // What follows the list may still be an item while its line is unfinished.
    const lastLine = lineStartOf(rest, rest.length);
    if (after.length > 0 && (startOf(after[0]) < lastLine || lineEndFrom(rest, lastLine) >= 0)) return undefined;
    Object.assign(open, { settled, settledLoose, from, parsed: list, source: rest });
    const node: List = {
      type: 'list', ordered: open.ordered, start: open.start, spread: settledLoose || list.spread,
      children: [...settled, ...list.children.slice(settled.length > 0 ? 1 : 0)],
    };
    return { type: 'root', children: [node, ...after] };
  }

  private context(): string {
    return this.prefix.length === this.afterFence ? '' : this.complete.at(-1) ?? '';
  }

  // Splits off the open fence once a complete line closes it.
  private closeFence(open: OpenCode & { at: number }): void {
    const text = this.text;
    for (const [start, end, next] of linesFrom(text, open.checked)) {
      if (next === end || mayGrowLineEnding(text, next)) return;
      const closer = FENCE_CLOSER.exec(text.slice(start, end));
      if (!closer || closer[1][0] !== open.fence[0] || closer[1].length < open.fence.length) continue;
      this.complete = [...this.complete, text.slice(open.at, next)];
      this.junctions.push('');
      this.prefix = text.slice(0, next);
      this.afterFence = this.scannedTo = next;
      return;
    }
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
