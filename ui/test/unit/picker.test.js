// The language-model picker's rules: job fields, formats, filter and order, labels and the foot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  choiceLabel,
  costLine,
  deepCost,
  deepLine,
  fieldLabel,
  filterModels,
  footLines,
  formatContext,
  formatPrice,
  jobChoice,
  listAge,
  priceLine,
  withJobChoice,
} from '../../src/lib/llm/picker.js';

test('context sizes', () => {
  const cases = [[999, '999'], [1000, '1K'], [128000, '128K'], [1000000, '1M'], [1048576, '1M'], [1500000, '1.5M'], [2000000, '2M']];
  for (const [n, want] of cases) assert.equal(formatContext(n), want, String(n));
});

test('prices: whole from 10, two decimals from 1, two significant digits below, half up', () => {
  const cases = [[12.4, '12'], [12.5, '13'], [2.5, '2.5'], [3, '3'], [1.005, '1.01'], [0.075, '0.075'], [0.0375, '0.038'], [0.15, '0.15'], [0.125, '0.13']];
  for (const [p, want] of cases) assert.equal(formatPrice(p), want, String(p));
  assert.equal(priceLine({ in_per_m: 2.5, out_per_m: 10 }), '$2.5 in · $10 out per M');
  assert.equal(priceLine({ in_per_m: 2.5, out_per_m: null }), 'price unknown');
  assert.equal(priceLine({ in_per_m: 2.5 }), 'price unknown');
});

test('deep cost', () => {
  assert.equal(deepCost({ in_per_m: 0.1, out_per_m: 0.4 }, 20000, 1500), 0.0026);
  assert.equal(costLine(0.004), 'about under $0.01 a Deep answer');
  assert.equal(costLine(deepCost({ in_per_m: 3, out_per_m: 15 }, 20000, 1500)), 'about $0.08 a Deep answer');
  assert.equal(deepCost({ in_per_m: 3, out_per_m: null }, 20000, 1500), null);
  assert.equal(costLine(null), null);
  assert.equal(deepLine({ deep_from_history: false }), 'Cost per answer assumes a typical Deep answer: about 20K in, 1.5K out.');
  assert.equal(
    deepLine({ deep_from_history: true, deep_in: 31600, deep_out: 2250 }),
    'Cost per answer uses the median size of your last Deep answers (about 32K in, 2.3K out).',
  );
});

test('list ages', () => {
  const now = 1_000_000_000;
  const at = (s) => (now - s * 1000) / 1000;
  const cases = [[89, 'just now'], [90, '2 min ago'], [89 * 60, '89 min ago'], [90 * 60, '2 h ago'], [5 * 60, '5 min ago']];
  for (const [s, want] of cases) assert.equal(listAge(at(s), now), want, `${s} s`);
  assert.equal(listAge(null, now), 'earlier');
  assert.equal(listAge(undefined, now), 'earlier');
});

const base = () => ({
  notes: { llm: null, llm_model: '' },
  search: { quick_llm: null, quick_model: '', deep_llm: null, deep_model: '' },
  llm: { active: null, providers: { openai: { model: 'gpt-old' } }, custom: [{ id: 'llm-custom-1', name: 'Box', base_url: 'http://h', model: 'm0', header: '' }] },
});

test('each job is written and read back; the input never changes', () => {
  for (const [job, fields] of [
    ['summaries', (s) => [s.notes.llm, s.notes.llm_model]],
    ['askQuick', (s) => [s.search.quick_llm, s.search.quick_model]],
    ['askDeep', (s) => [s.search.deep_llm, s.search.deep_model]],
    ['enhance', (s) => [s.llm.active, s.llm.providers.anthropic?.model]],
  ]) {
    const s = base();
    const frozen = JSON.stringify(s);
    assert.equal(jobChoice(s, job), null, job);
    const next = withJobChoice(s, job, { provider: 'anthropic', model: 'claude-x' });
    assert.deepEqual(fields(next), ['anthropic', 'claude-x'], job);
    assert.deepEqual(jobChoice(next, job), { provider: 'anthropic', model: 'claude-x' }, job);
    assert.equal(JSON.stringify(s), frozen, `${job}: the input is unchanged`);
    const cleared = withJobChoice(next, job, null);
    assert.equal(jobChoice(cleared, job), null, job);
  }
  const s = base();
  s.notes.llm = 'openai';
  s.notes.llm_model = '  gpt-4o  ';
  assert.deepEqual(jobChoice(s, 'summaries'), { provider: 'openai', model: 'gpt-4o' });
  assert.deepEqual(withJobChoice(s, 'summaries', null).notes, { llm: null, llm_model: '' });
});

test('enhance: a custom id writes that entry\'s model; none only empties llm.active', () => {
  const s = base();
  const custom = withJobChoice(s, 'enhance', { provider: 'llm-custom-1', model: 'm7' });
  assert.equal(custom.llm.active, 'llm-custom-1');
  assert.equal(custom.llm.custom[0].model, 'm7');
  assert.equal(custom.llm.providers['llm-custom-1'], undefined);
  assert.deepEqual(jobChoice(custom, 'enhance'), { provider: 'llm-custom-1', model: 'm7' });
  assert.equal(s.llm.custom[0].model, 'm0');
  const known = withJobChoice(s, 'enhance', { provider: 'openai', model: 'gpt-new' });
  assert.deepEqual(known.llm.providers.openai, { model: 'gpt-new' });
  const none = withJobChoice(known, 'enhance', null);
  assert.equal(none.llm.active, null);
  assert.deepEqual(none.llm.providers, known.llm.providers);
  assert.deepEqual(none.llm.custom, known.llm.custom);
});

const M = (provider, id, name, extra = {}) => ({ provider, id, name, context: 128000, in_per_m: 1, out_per_m: 2, good_for_deep: false, ...extra });

test('filter and order', () => {
  const names = { openai: 'OpenAI', groq: 'Groq' };
  const models = [
    M('openai', 'gpt-4o', 'GPT-4o'),
    M('openai', 'gpt-4o-mini', 'GPT-4o mini'),
    M('groq', 'llama-mini', 'Llama mini', { good_for_deep: true }),
    M('groq', 'big', 'Alpha big', { good_for_deep: true }),
  ];
  const ids = (r) => r.shown.map((m) => m.id);
  assert.deepEqual(ids(filterModels(models, { names })), ['big', 'gpt-4o', 'gpt-4o-mini', 'llama-mini']);
  assert.deepEqual(ids(filterModels(models, { search: 'gpt mini', names })), ['gpt-4o-mini']);
  assert.deepEqual(ids(filterModels(models, { search: 'GROQ', names })), ['big', 'llama-mini']);
  assert.deepEqual(ids(filterModels(models, { deepOnly: true, names })), ['big', 'llama-mini']);
  assert.deepEqual(ids(filterModels(models, { deep: true, names })), ['big', 'llama-mini', 'gpt-4o', 'gpt-4o-mini']);
  const many = Array.from({ length: 300 }, (_, i) => M('openai', `m${i}`, `Model ${String(i).padStart(3, '0')}`));
  const r = filterModels(many, { names });
  assert.equal(r.shown.length, 250);
  assert.equal(r.more, 50);
  assert.equal(filterModels([], {}).total, 0);
  // Entries without the usual fields are text, not a crash.
  assert.equal(filterModels([null, { provider: 'x' }, M('x', 'a', '<b>A</b>')], { search: 'a' }).shown.length, 1);
});

test('choice labels', () => {
  const models = [M('openai', 'gpt-4o', 'GPT-4o'), M('openai', 'gpt-4o-mini', 'GPT-4o mini')];
  const names = { openai: 'OpenAI' };
  assert.equal(choiceLabel(models, names, { provider: 'openai', model: 'gpt-4o-mini' }), 'GPT-4o mini · OpenAI');
  assert.equal(choiceLabel(models, names, { provider: 'openai', model: '' }), 'GPT-4o · OpenAI');
  assert.equal(choiceLabel(models, names, { provider: 'openai', model: 'gone' }), 'gone · OpenAI');
  assert.equal(choiceLabel(models, names, { provider: 'x', model: '' }), 'default model · x');
  assert.equal(fieldLabel(null, null, 'Same as Summaries'), 'Same as Summaries');
  assert.equal(fieldLabel(null, null, null), 'Automatic');
  assert.equal(fieldLabel({ provider: 'groq', model: '' }, null, null), 'default · groq');
  assert.equal(fieldLabel({ provider: 'groq', model: 'l' }, null, null), 'l · groq');
});

test('the foot names counts and stale or failed lists', () => {
  const now = 1_000_000_000;
  const info = {
    providers: [
      { id: 'groq', name: 'Groq', count: 3, from_cache: true, at: now / 1000 - 300, error: 'HTTP 500' },
      { id: 'openai', name: 'OpenAI', count: 2, from_cache: true, at: now / 1000 - 7200, error: null },
      { id: 'anthropic', name: 'Anthropic', count: 1, from_cache: false, at: now / 1000, error: null },
      { id: 'x', name: 'X', count: 0, from_cache: false, at: null, error: 'down' },
    ],
  };
  assert.deepEqual(footLines(info, now), {
    counts: 'Groq 3 · OpenAI 2 · Anthropic 1 · X 0',
    stale: 'Groq: HTTP 500, showing the list from 5 min ago · OpenAI: 2 h ago · X: down, showing the list from earlier',
  });
  assert.deepEqual(footLines({ providers: [] }, now), { counts: 'No providers', stale: '' });
});
