// The provider lists' rules: initials and names, local taglines and badges, percent, speed,
// custom ids and the language-model job rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  customRecord,
  initials,
  isSummaryProvider,
  llmModelOf,
  localBadge,
  localTagline,
  nextCustomId,
  percent,
  speedText,
  summaryKey,
  tasksApart,
  testDraft,
  tileName,
  withoutLlm,
} from '../../src/pages/models/providers.js';

const MB = 1024 * 1024;

test('initials and accessible names', () => {
  for (const [name, want] of [['ElevenLabs', 'E'], ['Custom API', 'CA'], ['(beta)', 'B'], ['-', '?'], ['', '?'], ['open ai labs', 'OA'], ['<b>x</b>', 'BX']]) {
    assert.equal(initials(name), want, name);
  }
  assert.equal(tileName({ name: 'Groq', state: 'setup' }), 'Groq, not set up');
  assert.equal(tileName({ name: 'Deepgram', state: 'ready', active: true, roles: ['Notes'] }), 'Deepgram, in use, notes');
  assert.equal(tileName({ name: 'Gladia', state: 'soon' }), 'Gladia, coming soon');
  assert.equal(tileName({ name: 'X', state: 'ready', fallback: true }), 'X, fallback');
});

test('local taglines, row by row', () => {
  const m = { maker: 'Whisper', size: 120 * MB, state: 'none', gpu_memory: 2 * 1024 * MB, done: 40 * MB, card: 'Card A' };
  const cases = [
    [{ blocked_kind: 'no_card' }, 'Needs a graphics card'],
    [{ blocked_kind: 'off' }, 'Needs Use graphics card'],
    [{ blocked_kind: 'no_fit' }, 'Needs 2.0 GB of graphics memory'],
    [{ blocked_kind: 'shared_memory' }, 'Needs its own memory'],
    [{ blocked_kind: 'failed' }, 'Graphics card unavailable'],
    [{ state: 'downloading' }, 'Downloading… 40.0 MB'],
    [{ state: 'testing' }, 'Testing speed…'],
    [{ state: 'ready', on_card: true }, 'Whisper · on Card A'],
    [{ state: 'ready', on_card: true, card: null }, 'Whisper · ready'],
    [{ state: 'ready' }, 'Whisper · ready'],
    [{}, 'Whisper · 120.0 MB'],
    [{ size: 0 }, 'Whisper · 0 KB'],
  ];
  for (const [over, want] of cases) assert.equal(localTagline({ ...m, ...over }), want, JSON.stringify(over));
});

test('badges and percent', () => {
  assert.equal(localBadge({ state: 'downloading', done: 40 * MB, total: 120 * MB }), '33%');
  assert.equal(localBadge({ state: 'downloading', done: 5, total: 0 }), '0%');
  assert.equal(localBadge({ state: 'testing' }), 'Testing');
  assert.equal(localBadge({ state: 'none', error: 'Connection reset' }), 'Retry');
  assert.equal(localBadge({ state: 'none', blocked: 'Needs more memory' }), 'Needs GPU');
  assert.equal(localBadge({ state: 'ready', on_card: true }), 'GPU');
  assert.equal(localBadge({ state: 'ready' }), '');
  assert.equal(percent(999, 1000), 99);
  assert.equal(percent(1, 0), 0);
});

test('speed texts', () => {
  assert.equal(speedText(600, 6000), '0.6 s for 6 s of speech (10× faster than speaking)');
  assert.equal(speedText(1200, 6000), '1.2 s for 6 s of speech (5.0× faster than speaking)');
  assert.equal(speedText(2500, 30000), '2.5 s for 30 s of speech (12× faster than speaking)');
  assert.equal(speedText(null, 6000), '');
  assert.equal(speedText(600, 0), '');
});

test('next custom ids count only digits after the prefix', () => {
  assert.equal(nextCustomId(['custom-1', 'custom-7']), 'custom-8');
  assert.equal(nextCustomId([]), 'custom-1');
  assert.equal(nextCustomId(['custom-abc', 'custom-', 'custom-2x']), 'custom-1');
  assert.equal(nextCustomId(['llm-custom-3', 'custom-2'], 'llm-custom-'), 'llm-custom-4');
  assert.equal(nextCustomId(['llm-custom-3'], 'custom-'), 'custom-1');
});

const S = () => ({
  enhance: { enabled: true },
  llm: { active: 'groq', providers: { groq: { model: '' }, openai: { model: 'gpt-x' } }, custom: [{ id: 'llm-custom-1', model: 'box' }] },
  notes: { llm: 'groq', llm_model: 'llama-big' },
  search: { deep_llm: 'groq', deep_model: 'llama-big', quick_llm: 'groq', quick_model: '' },
});
const defaults = { groq: 'llama-small', openai: 'gpt-default' };

test('withoutLlm empties the four jobs of a provider', () => {
  const s = S();
  const after = withoutLlm(s, 'groq');
  assert.equal(after.llm.active, null);
  assert.deepEqual(after.notes, { llm: null, llm_model: '' });
  assert.deepEqual(after.search, { deep_llm: null, deep_model: '', quick_llm: null, quick_model: '' });
  assert.deepEqual(after.llm.providers, s.llm.providers);
  assert.equal(s.llm.active, 'groq', 'the input is unchanged');
  assert.deepEqual(withoutLlm(s, 'openai'), s);
});

test('llmModelOf, summaryKey, tasksApart, isSummaryProvider', () => {
  const s = S();
  assert.equal(llmModelOf(s, 'llm-custom-1', defaults), 'box');
  assert.equal(llmModelOf(s, 'openai', defaults), 'gpt-x');
  assert.equal(llmModelOf(s, 'groq', defaults), 'llama-small');
  assert.equal(llmModelOf(s, 'none', defaults), '');
  assert.equal(summaryKey(s, 'openai|gpt-x', defaults), 'groq|llama-big');
  assert.equal(summaryKey({ ...s, notes: { llm: null } }, 'openai|gpt-x', defaults), 'openai|gpt-x');
  assert.deepEqual(tasksApart(s, null, defaults), ['Enhance', 'Ask']);
  const same = { ...S(), llm: { ...S().llm, providers: { groq: { model: 'llama-big' } } } };
  assert.deepEqual(tasksApart(same, null, defaults), []);
  assert.deepEqual(tasksApart({ ...same, enhance: { enabled: false }, llm: { ...same.llm, active: 'openai' } }, null, defaults), []);
  assert.equal(isSummaryProvider(s, 'groq', null, defaults), true);
  assert.equal(isSummaryProvider({ ...s, notes: { llm: null } }, 'openai', 'openai|gpt-x', defaults), true);
  assert.equal(isSummaryProvider({ ...s, notes: { llm: null } }, 'openai', null, defaults), false);
});

test('the test draft and the custom record', () => {
  assert.deepEqual(testDraft({ model: ' m ', key: ' k ', headerValue: '', custom: null }), { model: 'm', key: 'k' });
  assert.deepEqual(customRecord('custom-1', { name: '  ', baseUrl: ' http://h/v1 ', model: ' w ', header: ' X-Org ' }), {
    id: 'custom-1',
    name: 'Custom API',
    base_url: 'http://h/v1',
    model: 'w',
    header: 'X-Org',
  });
});
