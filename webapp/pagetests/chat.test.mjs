// The service client in Chromium against the stand-in's chat endpoint:
// streaming, the one refresh on 401, expiry, and error answers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { signUpInPage, startSourcePages } from './harness.mjs';

describe('streamChat', () => {
  let pages;

  before(async () => {
    pages = await startSourcePages();
    await pages.page.goto(pages.url);
    await signUpInPage(pages.page, { email: 'chat@example.com', password: 'chat password 1' });
  });
  after(() => pages?.close());

  // Streams one answer in the page: {pieces} or {error}.
  const ask = () => pages.page.evaluate(async () => {
    const { streamChat } = await import('/src/service/chat.ts');
    const { VISIBLE_MODELS } = await import('/src/service/models.ts');
    const pieces = [];
    try {
      for await (const piece of streamChat(VISIBLE_MODELS[0].id, [{ role: 'user', content: 'Tell me about yourself' }], '', [], '')) {
        pieces.push(piece);
      }
      return { pieces };
    } catch (error) {
      return { error: String(error instanceof Error ? error.message : error), pieces };
    }
  });
  const chatRequests = async () => (await pages.control('/control/state')).requests.filter((r) => r.path === '/api/chat');
  const bearer = (request) => request.headers.authorization;

  test('pieces arrive in order across chunks split inside a character and a line', async () => {
    await pages.control('/control/chat', { answers: [{ pieces: ['Hé', 'llo ✓ wörld', ' — done'], splitInside: ['char', 'line'] }] });
    const { pieces, error } = await ask();
    assert.equal(error, undefined);
    assert.deepEqual(pieces, ['__TIMING_API_START__', 'Hé', 'llo ✓ wörld', ' — done']);
  });

  test('a 401 refreshes the token once and retries with the new one', async () => {
    const before = (await chatRequests()).length;
    await pages.control('/control/chat', { answers: [{ status: 401 }, { pieces: ['after refresh'] }] });
    const { pieces, error } = await ask();
    assert.equal(error, undefined);
    assert.deepEqual(pieces.slice(1), ['after refresh']);
    const [first, retry] = (await chatRequests()).slice(before);
    assert.ok(first && retry, 'two requests');
    assert.notEqual(bearer(first), bearer(retry));
  });

  test('a non-2xx answer fails with its status and body', async () => {
    await pages.control('/control/chat', { answers: [{ status: 500, body: 'upstream exploded' }] });
    const { error } = await ask();
    assert.equal(error, 'Proxy error 500: upstream exploded');
  });

  test('a second 401 stops capture, signs out locally and reports the expiry', async () => {
    pages.calls.length = 0;
    await pages.control('/control/chat', { answers: [{ status: 401 }, { status: 401 }] });
    const { error } = await ask();
    assert.equal(error, 'Your sign-in has expired - please sign in again.');
    const commands = pages.calls.map((c) => c.cmd);
    assert.ok(commands.includes('stop_interview_deepgram'));
    assert.ok(commands.includes('stop_velk_interview_deepgram'));
    assert.ok(![...pages.secureStore.values()].some((v) => v.includes('access_token')), 'no session left');
  });
});
