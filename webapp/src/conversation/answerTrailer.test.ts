import { describe, expect, it } from 'vitest';
import { parseAnswerTrailer } from './answerTrailer';

describe('parseAnswerTrailer', () => {
  it.each([
    { name: 'full trailer',
      answer: 'Answer text\n\n→ What about X?\n→ What about Y?\nCONDENSED: Short summary',
      want: { cleanContent: 'Answer text', condensedSummary: 'Short summary', followUps: ['What about X?', 'What about Y?'] } },
    { name: 'no trailer', answer: 'Just text\nmore  ',
      want: { cleanContent: 'Just text\nmore', condensedSummary: '', followUps: [] } },
    { name: 'ascii arrows and bold labels', answer: 'Body\n-> One\n  ->   Two  \n**CONDENSED**:  sum ',
      want: { cleanContent: 'Body', condensedSummary: 'sum', followUps: ['One', 'Two'] } },
    { name: 'bold label with colon inside', answer: 'Body\n**CONDENSED:** sum',
      want: { cleanContent: 'Body', condensedSummary: 'sum', followUps: [] } },
    { name: 'topmost condensed line wins', answer: 'Body\nCONDENSED: first\n→ Q\nCONDENSED: second',
      want: { cleanContent: 'Body', condensedSummary: 'first', followUps: ['Q'] } },
    { name: 'arrow above ordinary text stays shown', answer: '→ not a follow-up\ntext\n→ real',
      want: { cleanContent: '→ not a follow-up\ntext', condensedSummary: '', followUps: ['real'] } },
    { name: 'lines above the trailer are kept unchanged', answer: '  indented\n\n\ntext  \n\n→ Q',
      want: { cleanContent: '  indented\n\n\ntext', condensedSummary: '', followUps: ['Q'] } },
    { name: 'only blank lines', answer: '\n  \n\n', want: { cleanContent: '', condensedSummary: '', followUps: [] } },
    { name: 'arrow without a space is text', answer: 'Body\n→Q',
      want: { cleanContent: 'Body\n→Q', condensedSummary: '', followUps: [] } },
  ])('$name', ({ answer, want }) => {
    expect(parseAnswerTrailer(answer)).toEqual(want);
  });
});
