// The model chips' problem, override and tooltip texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chipTooltip, overridesText, problemText } from '../../src/pages/chips/chips.js';

test('problem text: just now, minutes ago, who answered instead', () => {
  assert.equal(problemText({ what: 'Groq failed', ago_s: 59 }), 'Groq failed just now.');
  assert.equal(problemText({ what: 'Groq failed', ago_s: 90 }), 'Groq failed 2 min ago.');
  assert.equal(problemText({ what: 'Groq failed', ago_s: 150, answered_by: 'Deepgram' }), 'Groq failed 3 min ago. Deepgram answered instead.');
});

test('overrides and tooltips', () => {
  assert.equal(overridesText(['Enhance', 'Ask']), '+2 overrides');
  assert.equal(overridesText(['Enhance']), '+1 override');
  assert.equal(overridesText(undefined), '');
  assert.equal(chipTooltip('AI', { label: 'GPT', apart: ['Enhance', 'Ask'] }), 'AI: GPT. Enhance and Ask use a different model.');
  assert.equal(chipTooltip('AI', { label: 'GPT', apart: ['Enhance'] }), 'AI: GPT. Enhance uses a different model.');
  assert.equal(chipTooltip('Meeting notes', { label: 'Groq', warn: 'Lines say Me / Them' }), 'Lines say Me / Them');
});
