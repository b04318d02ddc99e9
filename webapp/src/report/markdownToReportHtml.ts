// The report's small line-based Markdown converter. It knows only what the
// analysis answer uses; everything else stays as escaped text in paragraphs.
const LINE_RULES: [RegExp, string][] = [
  [/^### (.+)$/gm, '<h3>$1</h3>'],
  [/^## (.+)$/gm, '<h2>$1</h2>'],
  [/^-{3,}$/gm, '<hr/>'],
  [/\*\*\*(.+?)\*\*\*/g, '<strong><em>$1</em></strong>'],
  [/\*\*(.+?)\*\*/g, '<strong>$1</strong>'],
  [/\*(.+?)\*/g, '<em>$1</em>'],
  [/`([^`]+)`/g, '<code>$1</code>'],
  [/^&gt; (.+)$/gm, '<blockquote>$1</blockquote>'],
];

const BULLET = /^[-•] (.+)$/;
const NUMBERED = /^\d+\. (.+)$/;
// A run of item lines, with the line feed after the last.
const ITEM_RUN = /^(?:(?:[-•]|\d+\.) .+(?:\n|$))+/gm;

const BLOCK_STARTS = ['<h', '<ul', '<ol', '<li', '</ul', '</ol', '<hr', '<blockquote', '<pre'];

// A fence line: three or more backticks (no backtick after them) or tildes.
const FENCE = /^ {0,3}(`{3,}(?=[^`]*$)|~{3,})/;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Consecutive items of one kind make one list; the end tag goes after the
// line feed of its last item, so a line right after the list stays with it.
function wrapLists(html: string): string {
  return html.replace(ITEM_RUN, (run) => {
    let out = '';
    let open = '';
    for (const line of run.split(/(?<=\n)/)) {
      const item = line.replace(/\n$/, '');
      const bullet = BULLET.exec(item);
      const kind = bullet ? 'ul' : 'ol';
      if (kind !== open) out += `${open ? `</${open}>` : ''}<${kind}>`;
      open = kind;
      out += `<li>${(bullet ?? NUMBERED.exec(item)!)[1]}</li>${line.slice(item.length)}`;
    }
    return `${out}</${open}>`;
  });
}

function proseToHtml(markdown: string): string {
  let html = escapeHtml(markdown);
  for (const [pattern, replacement] of LINE_RULES) html = html.replace(pattern, replacement);
  return wrapLists(html)
    .split('\n')
    .map((raw) => {
      const line = raw.trim();
      if (line === '' || BLOCK_STARTS.some((start) => line.startsWith(start))) return line;
      return `<p>${line}</p>`;
    })
    .join('\n');
}

// Fenced code is cut out before the line rules, so none of them reaches
// inside it; an unclosed fence runs to the end of the text.
export function markdownToReportHtml(markdown: string): string {
  const lines = markdown.split('\n');
  const out: string[] = [];
  let prose: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const fence = FENCE.exec(lines[i]);
    if (!fence) {
      prose.push(lines[i]);
      continue;
    }
    if (prose.length) out.push(proseToHtml(prose.join('\n')));
    prose = [];
    const indent = fence[0].length - fence[1].length;
    const code: string[] = [];
    for (i++; i < lines.length; i++) {
      const close = FENCE.exec(lines[i]);
      if (close && close[1][0] === fence[1][0] && close[1].length >= fence[1].length && lines[i].slice(close[0].length).trim() === '') break;
      code.push(lines[i].replace(new RegExp(`^ {0,${indent}}`), ''));
    }
    out.push(`<pre><code>${escapeHtml(code.join('\n'))}</code></pre>`);
  }
  if (prose.length || out.length === 0) out.push(proseToHtml(prose.join('\n')));
  return out.join('\n');
}
