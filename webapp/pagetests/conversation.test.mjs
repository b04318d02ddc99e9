// The conversation and its rows in Chromium against the stand-in service:
// the send queue behind a held answer, first in, first out also in the
// 100 ms after a stream, the failure notice, the waiting lines, links in
// answers, and the queue badge of the main window.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { signUpInPage, startSourcePages } from './harness.mjs';

describe('conversation', () => {
  let pages;
  let page;

  before(async () => {
    pages = await startSourcePages();
    page = pages.page;
    await page.goto(pages.url);
    await signUpInPage(page, { email: 'conversation@example.com', password: 'conversation password 1' });
  });
  after(() => pages?.close());

  beforeEach(async () => {
    await page.evaluate(async () => (await import('/pagetests/fixtures/conversationPage.tsx')).mount());
  });

  // The page's waits have no limit of their own: a conversation that never
  // gets there fails its test instead of holding up the suite.
  const inPage = (what, fn) => Promise.race([
    page.evaluate(fn),
    new Promise((_, fail) => setTimeout(() => fail(new Error(`timed out waiting for ${what}`)), 60_000).unref()),
  ]);
  const send = (text) => page.evaluate((t) => window.conversationPage.sendText(t), text);
  const idle = () => inPage('the conversation to go idle', () => window.conversationPage.idle());
  const state = () => page.evaluate(() => window.conversationPage.state());
  const queued = async () => Number(await page.getByTestId('conversation').getAttribute('data-queued'));
  const script = (answers) => pages.control('/control/chat', { answers });
  const held = (id) => pages.control('/control/wait', { for: 'chatHeld', id, timeoutMs: 60000 });
  const release = (id) => pages.control('/control/chat/release', { id });
  // The last user message of every chat request since `from`, in arrival order.
  const askedSince = async (from) => (await pages.control('/control/state')).requests
    .filter((r) => r.path === '/api/chat' && r.method === 'POST').slice(from).map((r) => r.body.messages.at(-1).content);
  const chatCount = async () => (await askedSince(0)).length;
  const rowTexts = async () => page.locator('[data-msg-role]').evaluateAll((rows) =>
    rows.map((row) => `${row.dataset.msgRole}:${row.querySelector('.whitespace-pre-wrap, .ai-markdown')?.textContent ?? ''}`));

  test('two sends during a held answer wait in the queue and are answered in order', async () => {
    const from = await chatCount();
    await script([
      { pieces: ['First ', 'answer'], hold: { id: 'queue-a', before: 'end' } },
      { pieces: ['Second answer'] },
      { pieces: ['Third answer'] },
    ]);
    await send('Question one');
    await held('queue-a');
    await send('Question two');
    await send('Question three');
    assert.equal(await queued(), 2);
    await page.getByText('First answer').waitFor();
    await release('queue-a');
    await inPage('six rows, none streaming', () => window.conversationPage.until((c) => c.messages.length === 6 && !c.isStreaming));
    assert.equal(await queued(), 0);
    assert.deepEqual(await askedSince(from), ['Question one', 'Question two', 'Question three']);
    assert.deepEqual(await rowTexts(), [
      'user:Question one', 'assistant:First answer', 'user:Question two', 'assistant:Second answer',
      'user:Question three', 'assistant:Third answer',
    ]);
  });

  test('a send in the 100 ms after an answer goes to the back of the queue', async () => {
    const from = await chatCount();
    await script([{ pieces: ['A'], hold: { id: 'window-a', before: 'end' } }]);
    await page.clock.install();
    try {
      await send('A?');
      await held('window-a');
      await send('B?');
      await send('C?');
      // Time stands still: the taken send's 100 ms cannot pass until the test says so.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await release('window-a');
      await idle();
      assert.equal(await queued(), 1, 'B taken, C waits');
      await send('D?');
      assert.equal(await queued(), 2, 'D waits behind C');
      assert.equal(await chatCount(), from + 1);
      await page.clock.resume();
      await inPage('eight rows, none streaming or queued',
        () => window.conversationPage.until((c) => c.messages.length === 8 && !c.isStreaming && c.queuedCount === 0));
    } finally {
      await page.clock.resume();
    }
    assert.deepEqual(await askedSince(from), ['A?', 'B?', 'C?', 'D?']);
  });

  test('a failed answer leaves the question, drops the answer row and shows the notice', async () => {
    await script([{ pieces: ['Fine'] }, { status: 500, body: 'upstream exploded' }]);
    await send('Works?');
    await idle();
    await send('Fails?');
    await idle();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Proxy error 500: upstream exploded');
    assert.deepEqual(await rowTexts(), ['user:Works?', 'assistant:Fine', 'user:Fails?']);
    await script([{ pieces: ['Again fine'] }]);
    await send('Retry?');
    await idle();
    assert.equal(await page.getByRole('alert').count(), 0, 'the next send clears the notice');
  });

  test('the answer says "Connecting..." before the provider starts and "AI thinking..." after', async () => {
    await script([
      { pieces: ['one'], hold: { id: 'wait-connect', before: 'apiStart' } },
      { pieces: ['two'], hold: { id: 'wait-think', before: 'firstPiece' } },
    ]);
    await send('Slow one');
    await held('wait-connect');
    await page.getByText('Connecting...').waitFor();
    await release('wait-connect');
    await idle();
    await send('Slow two');
    await held('wait-think');
    await page.getByText('AI thinking...').waitFor();
    assert.equal(await page.locator('.ai-thinking-glow').count(), 1);
    await release('wait-think');
    await idle();
    assert.equal(await page.locator('.ai-thinking-glow').count(), 0);
    assert.match(await page.locator('[data-msg-role="assistant"]').last().textContent(), /^\d+\.\ds/);
  });

  test('a link in an answer goes to the opener and the page stays where it is', async () => {
    await script([{ pieces: ['See ', '[the docs](https://example.com/docs?q=1) and ', '![chart](https://example.com/c.png)'] }]);
    await send('Link please');
    await idle();
    const before = page.url();
    const opened = new Promise((resolve) => {
      pages.handlers['plugin:opener|open_url'] = ({ url }) => {
        resolve(url);
        return null;
      };
    });
    await page.getByRole('link', { name: 'the docs' }).click();
    assert.equal(await opened, 'https://example.com/docs?q=1');
    assert.equal(page.url(), before);
    assert.equal(await page.locator('[data-msg-role="assistant"] img').count(), 0, 'the image is not loaded');
  });

  test('in the main window, the queue badge counts the sends waiting behind a held answer; a failure notice precedes the scroll end', async () => {
    const from = await chatCount();
    const win = await page.context().newPage();
    try {
      await win.goto(pages.url.replace('index.html', 'pagetests/fixtures/blank.html'));
      await win.evaluate(async () => (await import('/pagetests/fixtures/mountMainWindow.tsx')).mountMainWindow());
      await win.waitForFunction(() => document.querySelector('[data-testid=session-label]')?.textContent === 'READY');
      await win.click('#record-btn');
      await win.waitForFunction(() => window.__commands().includes('start_interview_deepgram'));
      await win.evaluate(() => window.__transport.deliver('audio-status', { status: 'streaming' }));
      await script([{ pieces: ['Held answer'], hold: { id: 'badge-a', before: 'end' } }, { pieces: ['Two'] }, { pieces: ['Three'] }]);
      const questions = ['First question about queues?', 'Second question about order?', 'Third question about badges?'];
      for (const [i, question] of questions.entries()) {
        await win.fill('#chat-input', question);
        await win.click('#record-btn');
        if (i === 0) await held('badge-a');
        else await win.locator(`[data-testid=queue-badge]:text-is("${i}")`).waitFor();
      }
      await release('badge-a');
      await win.waitForFunction(() => [...document.querySelectorAll('[data-msg-role=assistant] .ai-markdown')].at(-1)?.textContent === 'Three');
      assert.equal(await win.locator('[data-testid=queue-badge]').count(), 0);
      assert.deepEqual(await askedSince(from), questions);

      // The notice of a failed answer comes before the spacer and the end
      // anchor, so scrolling to the end shows it.
      await script([{ status: 500, body: 'upstream exploded' }]);
      await win.fill('#chat-input', 'Fourth question that fails?');
      await win.click('#record-btn');
      await win.getByRole('alert').filter({ hasText: 'Proxy error 500' }).waitFor();
      const tail = await win.locator('[data-testid=messages-area]').evaluate((area) =>
        [...area.children].slice(-3).map((child) => (child.hasAttribute('data-scroll-spacer') ? 'spacer' : child.getAttribute('role') ?? 'anchor')));
      assert.deepEqual(tail, ['alert', 'spacer', 'anchor']);
    } finally {
      await win.close();
    }
  });
});
