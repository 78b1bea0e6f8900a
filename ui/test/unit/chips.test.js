// The model chips' problem, override and tooltip texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chipLabel, chipTooltip, overridesText, problemText, tidyLabel } from '../../src/pages/chips/chips.js';
import { errorText } from '../../src/lib/error-text.js';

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

test('a speech chip names only a model that is set up, without a dangling separator', () => {
  const one = [{ value: 'groq|w', label: 'Groq · Whisper' }];
  const cases = [
    [{ label: 'Groq · Whisper Large v3 Turbo', options: [] }, 'Not set up'],
    [{ label: 'Groq · Whisper', options: one }, 'Groq · Whisper'],
    [{ label: 'Office box · ', options: one }, 'Office box'],
    [{ label: ' · whisper-1', options: one }, 'whisper-1'],
    [{ label: '', options: one }, 'Not set up'],
    [{ label: 'Groq · Whisper' }, 'Groq · Whisper'],
  ];
  for (const [chip, want] of cases) assert.equal(chipLabel(chip), want, JSON.stringify(chip));
  assert.equal(tidyLabel('Office box · '), 'Office box');
  assert.equal(tidyLabel(null), '');
});

test('a command without a body is named in the user\'s words, never by its name', () => {
  const cases = [
    ['Not available yet: notes_record', "Meeting notes aren't available in this version yet."],
    ['Not available yet: search_ask', "Search isn't available in this version yet."],
    ['Not available yet: voices_import', "This isn't available in this version yet."],
    ['The microphone is busy', 'The microphone is busy'],
    [new Error('Network down'), 'Network down'],
  ];
  for (const [e, want] of cases) assert.equal(errorText(e), want, String(e));
});
