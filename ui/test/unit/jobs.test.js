// What each job uses on the Models page: the speech picker's list rules, the meeting-notes
// speaker check and fix, the language job labels and captions, and the newer-model banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  confirmText,
  emptyText,
  fallbackCaption,
  fallbackLabel,
  hiddenFooter,
  jobCaption,
  jobLabel,
  needsConfirm,
  newerBanner,
  notesEngineSetUp,
  notesState,
  pickerCurrent,
  providerOf,
  speechOptions,
  withFallback,
} from '../../src/pages/models/jobs.js';

const memory = (items = {}) => ({ getItem: (k) => (k in items ? items[k] : null), setItem: (k, v) => (items[k] = v) });

const CHIPS = {
  speech: {
    label: 'Whisper Large v3 · Groq',
    value: 'groq|whisper-large-v3',
    options: [
      { value: 'groq|whisper-large-v3', label: 'Whisper Large v3 · Groq' },
      { value: 'groq|whisper-large-v3-turbo', label: 'Turbo · Groq' },
      { value: 'deepgram|nova-3', label: 'Nova 3 · Deepgram' },
      { value: 'openai|whisper-1', label: 'Whisper · OpenAI' },
    ],
  },
  notes: {
    label: 'Whisper · OpenAI',
    value: 'openai|whisper-1',
    options: [
      { value: 'openai|whisper-1', label: 'Whisper · OpenAI' },
      { value: 'deepgram|nova-3', label: 'Nova 3 · Deepgram' },
      { value: 'groq|whisper-large-v3', label: 'Whisper Large v3 · Groq' },
      { value: 'local:whisper-small.en|', label: 'Small · this PC' },
    ],
  },
};

test('speech picker: options by job, the excluded provider, identifying engines first, the hidden count', () => {
  const values = (r) => r.shown.map((o) => o.value);
  const fallback = speechOptions(CHIPS, 'fallback', { exclude: 'groq' });
  assert.deepEqual(values(fallback), ['deepgram|nova-3', 'openai|whisper-1']);
  assert.deepEqual(values(speechOptions(CHIPS, 'dictation')), CHIPS.speech.options.map((o) => o.value));

  const all = speechOptions(CHIPS, 'notes');
  assert.deepEqual(values(all), ['deepgram|nova-3', 'local:whisper-small.en|', 'openai|whisper-1', 'groq|whisper-large-v3']);
  assert.deepEqual(all.shown.map((o) => o.identifies), [true, true, false, false]);
  assert.equal(all.hidden, 0);

  const only = speechOptions(CHIPS, 'notes', { only: true });
  assert.deepEqual(values(only), ['deepgram|nova-3', 'local:whisper-small.en|']);
  assert.equal(only.hidden, 2);
  assert.equal(hiddenFooter(2), "2 more engines don't identify speakers. ");
  assert.equal(hiddenFooter(1), "1 more engine doesn't identify speakers. ");

  // Nothing that identifies speakers: the empty text says so; nothing at all: the plain one.
  const none = speechOptions({ notes: { options: [{ value: 'groq|x', label: 'X' }] } }, 'notes', { only: true });
  assert.deepEqual(none, { shown: [], hidden: 1 });
  assert.match(emptyText(none.hidden), /^No engine you've set up identifies speakers\./);
  assert.equal(emptyText(0), 'No speech model is set up yet. Add a key under Providers and keys.');
});

test('speech picker: bad chips and values without "|" still list', () => {
  assert.deepEqual(speechOptions(null, 'notes'), { shown: [], hidden: 0 });
  assert.deepEqual(speechOptions({ speech: { options: [null, 7, { label: 'no value' }, { value: 'plain', label: 'Plain' }] } }, 'dictation').shown.map((o) => o.label), ['Plain']);
  assert.equal(providerOf('plain'), 'plain');
  assert.equal(providerOf('local:a|b|c'), 'local:a');
  assert.equal(fallbackLabel({ speech: { fallback: 'plain' } }, { options: [{ value: 'plain', label: 'Plain one' }] }), 'Plain one');
  assert.equal(fallbackLabel({ speech: { fallback: 'elevenlabs' } }, CHIPS.speech), 'elevenlabs');
  assert.equal(fallbackLabel({ speech: { fallback: 'deepgram' } }, CHIPS.speech), 'Nova 3 · Deepgram');
  assert.equal(fallbackLabel({ speech: { fallback: null } }, CHIPS.speech), 'None');
});

test('speech picker: "Use it anyway?" once per provider, only for notes engines that cannot tell speakers apart', () => {
  const store = memory();
  const groq = { value: 'groq|whisper-large-v3', label: 'Whisper Large v3 · Groq' };
  assert.equal(needsConfirm('notes', groq, store), true);
  assert.equal(needsConfirm('dictation', groq, store), false);
  assert.equal(needsConfirm('notes', { value: 'deepgram|nova-3' }, store), false);
  store.setItem('qvr.nosep.groq', '1');
  assert.equal(needsConfirm('notes', groq, store), false);
  assert.equal(needsConfirm('notes', { value: 'openai|whisper-1' }, store), true);
  assert.equal(confirmText('Whisper · OpenAI'), "Whisper · OpenAI can't tell the other people apart. Everyone on the call except you will show as one speaker. That is fine for a call with one other person.");
});

test('fallback: current value, saved provider, "No fallback" stores null, the caption', () => {
  const s = { speech: { primary: 'groq', fallback: 'deepgram', timeout_ms: 4000 } };
  assert.equal(pickerCurrent(s, CHIPS, 'fallback'), 'deepgram|');
  assert.equal(pickerCurrent({ speech: { fallback: null } }, CHIPS, 'fallback'), null);
  assert.equal(pickerCurrent(s, CHIPS, 'notes'), 'openai|whisper-1');
  assert.equal(withFallback(s, 'openai|whisper-1').speech.fallback, 'openai');
  assert.equal(withFallback(s, null).speech.fallback, null);
  assert.equal(s.speech.fallback, 'deepgram', 'the page copy is left alone');
  assert.equal(fallbackCaption(s), 'Tried once if the dictation model fails, is rate-limited or takes too long (4 s).');
  assert.equal(fallbackCaption({ speech: { timeout_ms: 2500 } }), 'Tried once if the dictation model fails, is rate-limited or takes too long (2.5 s).');
});

test('meeting notes: whether speakers are told apart, and the fix', () => {
  const ready = [{ id: 'whisper-small.en', provider: 'local:whisper-small.en', state: 'ready' }];
  const cases = [
    [{ engine: 'deepgram', diarize: true }, [], true, 'Identifies speakers: the other people on a call are told apart.', null],
    [{ engine: 'local:whisper-small.en', diarize: true }, ready, true, 'Identifies speakers: the other people on a call are told apart, on this PC.', null],
    [{ engine: 'deepgram', diarize: false }, [], false, 'Identify speakers is off. Everyone on the call except you will show as one speaker.', 'turn-on'],
    [{ engine: 'local:whisper-small.en', diarize: false }, ready, false, 'Identify speakers is off.', 'turn-on'],
    [{ engine: 'local:whisper-small.en', diarize: true }, [{ ...ready[0], state: 'none' }], false, "Can't tell the other people apart yet:", 'download'],
    [{ engine: 'groq', diarize: true }, [], false, "Can't tell the other people apart. Everyone on the call except you will show as one speaker. Choose an engine that identifies speakers.", 'fix'],
    [{ engine: '', diarize: true }, [], false, "Can't tell the other people apart.", 'fix'],
  ];
  for (const [notes, local, tells, caption, fix] of cases) {
    const st = notesState({ notes }, local);
    assert.equal(st.tells, tells, JSON.stringify(notes));
    assert.ok(st.caption.startsWith(caption), `${st.caption} / ${caption}`);
    assert.equal(st.fix, fix, JSON.stringify(notes));
  }
});

test('meeting notes on a cloud service without a key identify no one', () => {
  const chip = (values) => ({ options: values.map((value) => ({ value, label: value })) });
  const cases = [
    // engine, diarize, the notes chip, set up, caption, fix
    ['deepgram', true, chip(['groq|whisper']), false, "Can't tell the other people apart. Everyone on the call except you will show as one speaker. Choose an engine that identifies speakers.", 'fix'],
    ['deepgram', false, chip([]), false, "Can't tell the other people apart.", 'fix'],
    ['deepgram', true, chip(['deepgram|nova-3']), true, 'Identifies speakers: the other people on a call are told apart.', null],
    ['deepgram', true, null, null, 'Identifies speakers:', null],
    ['local:whisper-small.en', true, chip([]), null, "Can't tell the other people apart yet:", 'download'],
  ];
  for (const [engine, diarize, notesChip, setUp, caption, fix] of cases) {
    const settings = { notes: { engine, diarize } };
    assert.equal(notesEngineSetUp(settings, notesChip), setUp, engine);
    const st = notesState(settings, [], notesEngineSetUp(settings, notesChip));
    assert.ok(st.caption.startsWith(caption), `${st.caption} / ${caption}`);
    assert.equal(st.fix, fix, `${engine} ${diarize}`);
    assert.equal(st.identifies, setUp !== false, 'the toggle shows only for an engine that can identify');
  }
});

test('the fallback is named by its option, else by its service or server name', () => {
  const catalogue = [{ id: 'deepgram', name: 'Deepgram' }];
  const custom = [{ id: 'custom-3', name: 'Attic box' }];
  const cases = [
    ['deepgram', { options: [{ value: 'deepgram|nova-3', label: 'Deepgram · Nova 3' }] }, 'Deepgram · Nova 3'],
    ['deepgram', { options: [] }, 'Deepgram'],
    ['custom-3', { options: [{ value: 'custom-3|', label: 'Attic box · ' }] }, 'Attic box'],
    ['custom-3', { options: [] }, 'Attic box'],
    ['elevenlabs', { options: [] }, 'elevenlabs'],
  ];
  for (const [fallback, speechChip, want] of cases) {
    assert.equal(fallbackLabel({ speech: { fallback, custom } }, speechChip, catalogue), want, fallback);
  }
});

const INFO = {
  providers: [{ id: 'groq', name: 'Groq' }, { id: 'openai', name: 'OpenAI' }],
  models: [
    { provider: 'groq', id: 'llama-3.1-8b-instant', name: 'Llama 3.1 8B', in_per_m: 0.05, out_per_m: 0.08 },
    { provider: 'openai', id: 'gpt-4o', name: 'GPT-4o', in_per_m: 2.5, out_per_m: 10 },
    { provider: 'openai', id: 'gpt-5', name: 'GPT-5', in_per_m: 1.25, out_per_m: 10 },
    { provider: 'openai', id: 'mystery', name: 'Mystery' },
  ],
  deep_in: 20000,
  deep_out: 1500,
  deep_from_history: false,
};
const AI = { label: 'Llama', value: 'groq|llama-3.1-8b-instant', options: [{ value: '', label: 'Automatic (Llama 3.1 8B)' }] };

test('language jobs: labels with and without a choice, before and after the lists', () => {
  const none = { notes: { llm: null, llm_model: '' }, search: { quick_llm: null, deep_llm: null }, llm: { active: null } };
  assert.equal(jobLabel(none, 'summaries', INFO, AI), 'Automatic (Llama 3.1 8B)');
  assert.equal(jobLabel(none, 'summaries', INFO, { options: [] }), 'Automatic');
  for (const job of ['askQuick', 'askDeep', 'enhance']) assert.equal(jobLabel(none, job, INFO, AI), 'Same as Summaries', job);
  const chosen = { ...none, search: { quick_llm: 'openai', quick_model: 'gpt-4o' } };
  assert.equal(jobLabel(chosen, 'askQuick', INFO, AI), 'GPT-4o · OpenAI');
  assert.equal(jobLabel(chosen, 'askQuick', null, AI), 'gpt-4o · openai');
  assert.equal(jobLabel({ search: { quick_llm: 'openai', quick_model: '' } }, 'askQuick', null, AI), 'default model · openai');
});

test('language jobs: price captions follow Summaries or the AI chip; Deep shows its cost per answer', () => {
  const none = { notes: { llm: null }, search: {}, llm: {} };
  // No choice anywhere: the AI chip's model prices every job.
  assert.equal(jobCaption(none, 'summaries', INFO, AI), '$0.05 in · $0.08 out per M (the model Summaries use)');
  assert.equal(jobCaption(none, 'enhance', INFO, AI), '$0.05 in · $0.08 out per M (the model Summaries use)');
  const summ = { notes: { llm: 'openai', llm_model: 'gpt-4o' }, search: { quick_llm: 'groq', quick_model: 'llama-3.1-8b-instant' }, llm: {} };
  assert.equal(jobCaption(summ, 'summaries', INFO, AI), '$2.5 in · $10 out per M');
  assert.equal(jobCaption(summ, 'askQuick', INFO, AI), '$0.05 in · $0.08 out per M');
  // 20K × 2.5 + 1.5K × 10 per million = $0.065.
  assert.equal(jobCaption(summ, 'askDeep', INFO, AI), 'GPT-4o: about $0.07 a Deep answer.');
  const history = { ...INFO, deep_in: 8000, deep_out: 1000, deep_from_history: true };
  assert.equal(jobCaption(summ, 'askDeep', history, AI), 'GPT-4o: about $0.03 a Deep answer (from your last Deep answers).');
  // Unknown prices: Deep falls back to the price line; an unlisted model has no caption.
  const mystery = { ...summ, search: { deep_llm: 'openai', deep_model: 'mystery' } };
  assert.equal(jobCaption(mystery, 'askDeep', INFO, AI), 'price unknown');
  assert.equal(jobCaption({ ...summ, notes: { llm: 'openai', llm_model: 'gone' } }, 'summaries', INFO, AI), '');
  assert.equal(jobCaption(none, 'summaries', INFO, { value: '' }), '');
});

test('newer model banner: cheaper only with both input prices, dismissed per newer model', () => {
  const info = (entry, current = 'gpt-4o') => ({ ...INFO, newer: { provider: 'openai', current, entry } });
  const b = newerBanner(info({ id: 'gpt-5', name: 'GPT-5', in_per_m: 1.25 }), memory(), false);
  assert.deepEqual(b, { key: 'qvr.newer.openai.gpt-5', provider: 'openai', id: 'gpt-5', name: 'GPT-5', cheaper: true });
  assert.equal(newerBanner(info({ id: 'gpt-5', name: 'GPT-5', in_per_m: 3 }), memory(), false).cheaper, false);
  assert.equal(newerBanner(info({ id: 'gpt-5', name: 'GPT-5' }), memory(), false).cheaper, false);
  assert.equal(newerBanner(info({ id: 'gpt-5', name: 'GPT-5', in_per_m: 1 }, 'mystery'), memory(), false).cheaper, false);
  assert.equal(newerBanner(info({ id: 'gpt-5', name: 'GPT-5', in_per_m: 1 }), memory(), true), null);
  const store = memory({ 'qvr.newer.openai.gpt-5': '1' });
  assert.equal(newerBanner(info({ id: 'gpt-5', name: 'GPT-5' }), store, false), null);
  assert.equal(newerBanner(info({ id: 'gpt-6', name: 'GPT-6' }), store, false).key, 'qvr.newer.openai.gpt-6');
  assert.equal(newerBanner({ ...INFO, newer: null }, store, false), null);
  assert.equal(newerBanner({ ...INFO, newer: { provider: 'openai', entry: { name: 'no id' } } }, store, false), null);
});
