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
  [/^[-•] (.+)$/gm, '<li>$1</li>'],
  [/^\d+\. (.+)$/gm, '<li>$1</li>'],
  // A run of item lines, with the line feed after the last, goes in one list.
  [/(?:<li>.*<\/li>(?:\n|$))+/g, '<ul>$&</ul>'],
];

const BLOCK_STARTS = ['<h', '<ul', '<li', '</ul', '<hr', '<blockquote'];

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function markdownToReportHtml(markdown: string): string {
  let html = escapeHtml(markdown);
  for (const [pattern, replacement] of LINE_RULES) html = html.replace(pattern, replacement);
  return html
    .split('\n')
    .map((raw) => {
      const line = raw.trim();
      if (line === '' || BLOCK_STARTS.some((start) => line.startsWith(start))) return line;
      return `<p>${line}</p>`;
    })
    .join('\n');
}
