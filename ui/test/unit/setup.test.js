// The first-run setup's rules, the dictation history's texts and the dictionary's word list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { downloadPercent, firstTile, handsFreeText, localEntry, micOptions, readyToDictate, startStep, withKeyedPrimary } from '../../src/pages/setup/setup.js';
import { dictationCount, metaLine, timeLabel, timingTooltip } from '../../src/pages/history/history.js';
import { addWord, importAnswer, importMessage } from '../../src/pages/dictionary/dictionary.js';

const keys = (...set) => ['groq', 'deepgram', 'openai', 'elevenlabs'].map((p) => ({ provider: p, set: set.includes(p) }));

test('setup: the stored step is resumed, kept within 1..5', () => {
  for (const [stored, step] of [[undefined, 1], [0, 1], [-2, 1], [1, 1], [4, 4], [5, 5], [9, 5], ['3', 3]]) {
    assert.equal(startStep({ onboarding: { step: stored } }), step, `stored ${stored}`);
  }
});

test('setup: the open tile, readiness, the hands-free key and the download share', () => {
  assert.equal(firstTile(keys()), 'here');
  assert.equal(firstTile(keys('openai', 'deepgram')), 'deepgram');
  assert.equal(readyToDictate(keys(), null, { speech: { primary: 'groq' } }), false);
  assert.equal(readyToDictate(keys('elevenlabs'), null, {}), true);
  assert.equal(readyToDictate(keys(), { state: 'ready' }, {}), true);
  assert.equal(readyToDictate(keys(), { state: 'none' }, { speech: { primary: 'local:whisper-small' } }), true);
  assert.equal(handsFreeText({ dictation: { hands_free: 'key', hands_free_hotkey: 'Ctrl+Shift+Space' } }), 'Ctrl + Shift + Space');
  assert.equal(handsFreeText({ dictation: { hands_free: 'tap', hands_free_hotkey: 'Ctrl+Shift+Space' } }), null);
  assert.equal(downloadPercent({ done: 999, total: 1000 }), 99);
  assert.equal(downloadPercent({ done: 5, total: 0 }), 0);
  assert.equal(localEntry({ models: [{ id: 'whisper-small' }, { id: 'parakeet-v2', state: 'ready' }] }).state, 'ready');
  assert.equal(localEntry(null), null);
});

test('setup: a stored key moves a keyless cloud primary to the first keyed service', () => {
  const s = { speech: { primary: 'groq', fallback: 'openai' } };
  assert.deepEqual(withKeyedPrimary(s, keys('openai')).speech, { primary: 'openai', fallback: null });
  assert.deepEqual(withKeyedPrimary(s, keys('openai', 'elevenlabs')).speech.primary, 'openai');
  assert.equal(withKeyedPrimary(s, keys()), s, 'nothing keyed: unchanged');
  assert.equal(withKeyedPrimary(s, keys('groq', 'openai')), s, 'the primary has its key');
  const local = { speech: { primary: 'local:parakeet-v2', fallback: 'openai' } };
  assert.equal(withKeyedPrimary(local, keys('openai')), local);
  const dg = withKeyedPrimary({ speech: { primary: 'openai', fallback: 'groq' } }, keys('deepgram'));
  assert.deepEqual(dg.speech, { primary: 'deepgram', fallback: 'groq' });
  // A key whose last test failed is passed over, and alone it moves nothing.
  assert.deepEqual(withKeyedPrimary(s, keys('openai', 'elevenlabs'), ['openai']).speech.primary, 'elevenlabs');
  assert.equal(withKeyedPrimary(s, keys('openai'), ['openai']), s);
});

test('setup: microphone choices', () => {
  assert.deepEqual(micOptions({ default_name: null, devices: [] }), [{ value: '', text: 'System default' }]);
  assert.deepEqual(micOptions({ default_name: 'Built-in', devices: [{ id: 'a', name: 'USB' }] }), [
    { value: '', text: 'System default · Built-in' },
    { value: 'a', text: 'USB' },
  ]);
});

const now = new Date(2026, 11, 16, 15, 0);

test('history: time labels today, yesterday and before; an unreadable time is left out', () => {
  assert.equal(timeLabel(new Date(2026, 11, 16, 9, 5).toISOString(), now, 'en-US'), '09:05 AM');
  assert.equal(timeLabel(new Date(2026, 11, 15, 21, 30).toISOString(), now, 'en-GB'), 'Yesterday 21:30');
  assert.equal(timeLabel(new Date(2026, 10, 3, 8, 0).toISOString(), now, 'en-GB'), '3 Nov 08:00');
  assert.equal(timeLabel('not a time', now), '');
  assert.equal(metaLine({ created_at: 'garbage', status: 'ok', inserted_via: 'paste' }, {}, now), '');
});

test('history: meta lines', () => {
  const at = new Date(2026, 11, 16, 9, 5).toISOString();
  const row = { created_at: at, status: 'ok', target_app: 'notepad.EXE', inserted_via: 'type', provider: 'openai', fallback_from: 'groq', enhance_status: 'unchanged' };
  assert.equal(metaLine(row, {}, now, 'en-GB'), '09:05 · notepad · typed · via OpenAI · AI: no changes');
  const cases = [
    [{ enhance_status: 'ok', enhance_ms: 420 }, 'AI 0.42 s'],
    [{ enhance_status: 'timeout' }, 'AI too slow · as heard'],
    [{ enhance_status: 'error' }, 'AI failed · as heard'],
    [{ enhance_status: 'guard' }, 'AI reply skipped · as heard'],
    [{ enhance_status: 'weird' }, ''],
    [{ inserted_via: 'copied' }, 'copied'],
    [{ inserted_via: 'teleport' }, ''],
  ];
  for (const [over, tail] of cases) {
    const line = metaLine({ created_at: at, status: 'ok', inserted_via: 'paste', ...over }, {}, now, 'en-GB');
    assert.equal(line, tail ? `09:05 · ${tail}` : '09:05', JSON.stringify(over));
  }
  const custom = { speech: { custom: [{ id: 'custom-lab', name: 'Lab server' }] } };
  assert.equal(metaLine({ created_at: at, status: 'ok', provider: 'custom-lab', fallback_from: 'groq' }, custom, now, 'en-GB'), '09:05 · via Lab server');
  assert.equal(metaLine({ created_at: at, status: 'failed', target_app: 'x.exe', enhance_status: 'ok' }, {}, now, 'en-GB'), '09:05 · not transcribed');
});

test('history: the timing tooltip', () => {
  const row = { status: 'ok', stop_ms: 120, encode_ms: 30, request_ms: 800, insert_ms: 50, enhance_ms: 300, provider: 'groq', model: 'whisper', inserted_via: 'paste' };
  assert.equal(timingTooltip(row), 'stop→sent 0.15 s · model 0.80 s · AI 0.30 s · paste 0.05 s  (groq whisper)');
  const nulls = { status: 'ok', stop_ms: null, encode_ms: null, request_ms: null, insert_ms: null, enhance_ms: null, provider: 'openai', model: 'w', fallback_from: 'groq', inserted_via: 'type' };
  assert.equal(timingTooltip(nulls), 'stop→sent 0.00 s · groq failed · openai – · type –  (openai w)');
  assert.equal(timingTooltip({ ...row, inserted_via: 'copied' }).includes('copy 0.05 s'), true);
  assert.equal(timingTooltip({ ...row, status: 'failed' }), null);
  assert.equal(dictationCount(1), '1 dictation');
  assert.equal(dictationCount(0), '0 dictations');
});

test('dictionary: adding words and the import report', () => {
  const v = ['PostgreSQL'];
  assert.deepEqual(addWord(v, ' postgres '), ['PostgreSQL', 'postgres']);
  assert.equal(addWord(v, 'POSTGRESQL'), v);
  assert.equal(addWord(v, '   '), v);
  assert.deepEqual(
    [0, 1, 3].map(importMessage),
    ['Nothing new in that file.', 'Added or updated 1 entry.', 'Added or updated 3 entries.'],
  );
  assert.deepEqual(importAnswer([{ schema: 8 }, 2]), { settings: { schema: 8 }, count: 2 });
  assert.equal(importAnswer(null), null);
});
