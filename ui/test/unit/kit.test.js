// The settings kit's speaker rules and the Deepgram offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canTellSpeakers, identifiesSpeakers, showDeepgramOffer, withDeepgramForNotes } from '../../src/lib/kit/speakers.js';

test('engines that tell speakers apart', () => {
  assert.deepEqual(['deepgram', 'elevenlabs', 'local:base', 'groq', '', null].map(identifiesSpeakers), [true, true, true, false, false, false]);
  assert.equal(canTellSpeakers('deepgram', true, () => false), true);
  assert.equal(canTellSpeakers('deepgram', false, () => true), false);
  assert.equal(canTellSpeakers('local:base', true, () => false), false);
  assert.equal(canTellSpeakers('local:base', true, (id) => id === 'local:base'), true);
  assert.equal(canTellSpeakers('groq', true, () => true), false);
});

test('withDeepgramForNotes changes only an accepted, live offer', () => {
  const s = { notes: { engine: 'groq', engine_model: 'x', diarize: true } };
  assert.deepEqual(withDeepgramForNotes(s, 'deepgram', false, true).notes, { engine: 'deepgram', engine_model: '', diarize: true });
  assert.equal(withDeepgramForNotes(s, 'deepgram', false, false), s, 'declined');
  assert.equal(withDeepgramForNotes(s, 'deepgram', true, true), s, 'key stored before');
  const speaking = { notes: { engine: 'local:base', engine_model: '' } };
  assert.equal(withDeepgramForNotes(speaking, 'deepgram', false, true), speaking, 'engine already tells speakers apart');
  assert.equal(withDeepgramForNotes(s, 'groq', false, true), s, 'another provider');
});

test('the offer shows only while live with the key stored', () => {
  assert.equal(showDeepgramOffer(true, true, 'groq'), true);
  assert.equal(showDeepgramOffer(false, true, 'groq'), false);
  assert.equal(showDeepgramOffer(true, false, 'groq'), false);
  assert.equal(showDeepgramOffer(true, true, 'elevenlabs'), false);
});

import { comboText, keyName } from '../../src/lib/kit/keys.js';

test('key names and combination text', () => {
  const cases = [['Space', 'Space'], ['ArrowLeft', 'Left'], ['Backquote', '`'], ['Backslash', '\\'], ['KeyQ', 'Q'], ['Digit7', '7'], ['F24', 'F24'], ['Escape', null], ['ControlLeft', null], ['MediaPlayPause', null]];
  for (const [code, name] of cases) assert.equal(keyName(code), name, code);
  assert.equal(comboText({ code: 'KeyK', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), 'Ctrl+Alt+Shift+Win+K');
  assert.equal(comboText({ code: 'ShiftLeft', shiftKey: true }), null);
});
