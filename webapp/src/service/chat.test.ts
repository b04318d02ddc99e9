import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authClient } from '../auth/authClient';
import { fakeSession, type FakeAuthClient } from '../auth/fakeAuthClient';
import {
  CONTINUITY_BLOCK, formatVelkQuestion, SPOKEN_ANSWER_BLOCK, VELK_MODE_BLOCK, type ChatMessage,
} from '../conversation';
import { createFakeTransport } from '../shell/fake';
import { setTransport } from '../shell/transport';
import { API_BASE_URL } from './apiBase';
import { __TIMING_API_START__, streamChat, streamChatWithImages } from './chat';
import { collect, dataLine, delta, scriptFetch, statusResponse, streamResponse } from './fixtures/http';


const fake = authClient as unknown as FakeAuthClient;
const user = (content: string): ChatMessage => ({ role: 'user', content });
const assistant = (content: string): ChatMessage => ({ role: 'assistant', content });
const BEHAVIORAL = '[QUESTION_TYPE: behavioral - use STAR format]';

beforeEach(() => {
  fake.reset();
  fake.session = fakeSession('token-1');
  setTransport(createFakeTransport('main', { stop_interview_deepgram: () => null, stop_velk_interview_deepgram: () => null }));
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

const ok = () => streamResponse([dataLine({ timing: 'api_start' }), delta('Hi'), delta(' there'), 'data: [DONE]\n']);

describe('streamChat', () => {
  it('streams the pieces with the provider-start sentinel, sending nothing until asked', async () => {
    const sent = scriptFetch(ok());
    const stream = streamChat('fast', [user('Hello')], '', [], '');
    expect(sent).toHaveLength(0);
    expect(await collect(stream)).toEqual([__TIMING_API_START__, 'Hi', ' there']);
    expect(sent).toEqual([{
      url: `${API_BASE_URL}/chat`, method: 'POST', authorization: 'Bearer token-1', contentType: 'application/json',
      body: { messages: [user('Hello')], model: 'fast' },
    }]);
  });

  it('sends the system message and adds the hint lines to a copy of the last message', async () => {
    const sent = scriptFetch(ok());
    const conversation = [user('Tell me about a time you failed')];
    await collect(streamChat('pro', conversation, 'Be brief.', [{ name: 'cv.pdf', content: 'CV' }], 'SRE'));
    expect(sent[0].body).toEqual({
      messages: [user(`Tell me about a time you failed\n${BEHAVIORAL}`)],
      model: 'pro',
      systemPrompt: 'Be brief.\n\n[JOB DESCRIPTION]\nSRE\n\n[RESUME: cv.pdf]\nCV',
    });
    expect(conversation).toEqual([user('Tell me about a time you failed')]);
  });

  it('in dual-audio mode adds the interview block and the continuity and spoken-answer lines', async () => {
    const sent = scriptFetch(ok());
    const question = formatVelkQuestion('Give me an example of a conflict', 'I used Kafka');
    await collect(streamChat('fast', [user('Q1'), assistant('A1'), user(question)], '', [], '', true));
    expect(sent[0].body).toEqual({
      messages: [user('Q1'), assistant('A1'), user([question, BEHAVIORAL, CONTINUITY_BLOCK, SPOKEN_ANSWER_BLOCK].join('\n'))],
      model: 'fast',
      systemPrompt: VELK_MODE_BLOCK,
    });
  });

  it.each([
    { name: 'analysis request', conversation: [user('[DEEP INTERVIEW ANALYSIS] Tell me about a time')] },
    { name: 'question without a type', conversation: [user('Hello there')] },
  ])('$name gets no hint lines', async ({ conversation }) => {
    const sent = scriptFetch(ok());
    await collect(streamChat('report', conversation, '', [], ''));
    expect((sent[0].body as { messages: ChatMessage[] }).messages).toEqual(conversation);
  });

  it('compacts a long history with the condensed summaries', async () => {
    const sent = scriptFetch(ok());
    const history = Array.from({ length: 7 }, (_, i) => [user(`Q${i}`), assistant(`A${i}`)]).flat();
    await collect(streamChat('live', [...history, user('Next')], '', [], '', false, new Map([[1, 'first answer']])));
    const messages = (sent[0].body as { messages: ChatMessage[] }).messages;
    expect(messages).toHaveLength(11);
    expect(messages[0].content).toContain('1. "Q0" → first answer');
  });

  it('fails before any request for a model outside the table', async () => {
    const sent = scriptFetch();
    await expect(collect(streamChat('gpt-9', [user('x')], '', [], ''))).rejects.toThrow('Unknown model: gpt-9');
    expect(sent).toHaveLength(0);
  });

  it.each([
    { name: 'non-2xx answer', answer: () => statusResponse(502, 'upstream down'), message: 'Proxy error 502: upstream down' },
    { name: 'answer without a body', answer: () => new Response(null, { status: 200 }), message: 'No response stream' },
    { name: 'error item', answer: () => streamResponse([delta('par'), dataLine({ error: 'Rate limited' })]),
      message: 'Rate limited' },
  ])('$name fails the sequence', async ({ answer, message }) => {
    scriptFetch(answer());
    await expect(collect(streamChat('fast', [user('x')], '', [], ''))).rejects.toThrow(message);
  });

  it('a 401 then success streams the answer with the refreshed token', async () => {
    const sent = scriptFetch(statusResponse(401), ok());
    expect(await collect(streamChat('fast', [user('x')], '', [], ''))).toEqual([__TIMING_API_START__, 'Hi', ' there']);
    expect(sent.map((request) => request.authorization)).toEqual(['Bearer token-1', 'Bearer refreshed-1']);
  });
});

describe('streamChatWithImages', () => {
  const image = (data: string) => ({ type: 'image', source: { type: 'base64', media_type: 'image/png', data } });

  it('sends the images, then the text, after the non-blank earlier messages; the system prompt as ""', async () => {
    const sent = scriptFetch(ok());
    const earlier = [user('Q1'), assistant('A1'), user('  '), assistant('A2')];
    const pieces = await collect(streamChatWithImages('pro', ['AAA', 'BBB'], 'What is this?', '', [], '', earlier));
    expect(pieces).toEqual([__TIMING_API_START__, 'Hi', ' there']);
    expect(sent[0].body).toEqual({
      messages: [
        user('Q1'), assistant('A1'), assistant('A2'),
        { role: 'user', content: [image('AAA'), image('BBB'), { type: 'text', text: 'What is this?' }] },
      ],
      systemPrompt: '',
      model: 'pro',
    });
  });

  it('leaves the request text unchanged in dual-audio mode', async () => {
    const sent = scriptFetch(ok());
    await collect(streamChatWithImages('fast', ['AAA'], 'Design a cache', 'P', [], '', [], true));
    expect(sent[0].body).toEqual({
      messages: [{ role: 'user', content: [image('AAA'), { type: 'text', text: 'Design a cache' }] }],
      systemPrompt: `P\n\n${VELK_MODE_BLOCK}`,
      model: 'fast',
    });
  });

  it('fails before any request for a model outside the table', async () => {
    const sent = scriptFetch();
    await expect(collect(streamChatWithImages('x', ['A'], 't', '', [], '', []))).rejects.toThrow('Unknown model: x');
    expect(sent).toHaveLength(0);
  });
});
