import { describe, expect, it } from 'vitest';
import { MAX_SYSTEM_PROMPT_CHARS } from '../conversation/limits';
import { ROLE_TEMPLATES } from './roleTemplates';

const COMMON_RULES = [
  'RULES:',
  '- Aim for 300-500 words (2-3 minutes speaking time). Adapt length to question complexity.',
  '- Use 3-4 paragraphs with a natural speaking flow. Use bullet points only for lists.',
  '- Start with a direct, confident opening sentence',
  '- Never open with a preamble or meta-commentary about the question - jump straight into your answer',
];

describe('ROLE_TEMPLATES', () => {
  it('lists the fifteen roles in panel order', () => {
    expect(ROLE_TEMPLATES.map((template) => `${template.emoji} ${template.id}=${template.label}`)).toEqual([
      '🔧 devops=DevOps Engineer', '💻 software-engineer=Software Engineer', '📊 data-scientist=Data Scientist',
      '📋 product-manager=Product Manager', '☁️ cloud-architect=Cloud Architect', '🔒 cybersecurity=Cybersecurity',
      '🎨 frontend=Frontend Developer', '☕ java-developer=Java Developer', '⚙️ backend-engineer=Backend Engineer',
      '🧪 qa-sdet=QA / SDET', '📈 business-analyst=Business Analyst', '🔀 data-engineer=Data Engineer',
      '🏛️ civil-services=Civil Services', '📡 kafka-admin=Kafka Admin', '🎯 general=General Interview',
    ]);
  });

  it.each(ROLE_TEMPLATES.map((template) => [template.id, template] as const))('%s has the common frame', (id, template) => {
    const lines = template.prompt.split('\n');
    const ending = id === 'civil-services' ? 'the candidate speaking before the interview board.' : 'the candidate speaking.';
    expect(lines[0]).toMatch(/^You are ME - .+ answering interview questions RIGHT NOW\. Respond as if YOU are /);
    expect(lines[0].endsWith(`YOU are ${ending}`)).toBe(true);
    expect(lines[1]).toBe('');
    expect(lines.slice(2, 7)).toEqual(COMMON_RULES);
    const roleLines = lines.slice(7, -2);
    expect(roleLines.length).toBeGreaterThanOrEqual(4);
    expect(roleLines.length).toBeLessThanOrEqual(6);
    expect(roleLines.every((line) => line.startsWith('- '))).toBe(true);
    expect(lines.at(-2)).toBe('');
    expect(lines.at(-1)).toMatch(/^Be [a-z-]+\. Be /);
    expect(template.prompt.length).toBeLessThan(MAX_SYSTEM_PROMPT_CHARS);
  });

  it.each([
    ['general', 4],
    ['civil-services', 6],
    ['devops', 6],
    ['product-manager', 5],
  ])('%s has %i role lines', (id, count) => {
    const prompt = ROLE_TEMPLATES.find((template) => template.id === id)!.prompt;
    expect(prompt.split('\n').slice(7, -2)).toHaveLength(count);
  });

  it('the longest template has 1180 characters', () => {
    expect(Math.max(...ROLE_TEMPLATES.map((template) => template.prompt.length))).toBe(1180);
  });

  it('opens with the role phrase', () => {
    expect(ROLE_TEMPLATES.find((template) => template.id === 'qa-sdet')!.prompt.split('\n')[0]).toBe(
      'You are ME - a senior QA engineer / SDET answering interview questions RIGHT NOW. Respond as if YOU are the candidate speaking.');
  });
});
