// What each job uses: the texts of the job rows on the Models page, the meeting-notes speaker
// check and its fix, the newer-model banner, and the speech model picker's list rules.
import { canTellSpeakers, identifiesSpeakers } from '../../lib/kit/speakers.js';
import { chipLabel, tidyLabel } from '../chips/chips.js';
import { choiceLabel, costLine, deepCost, jobChoice, priceLine, providerNames } from '../../lib/llm/picker.js';

export const LLM_JOBS = Object.freeze([
  { job: 'summaries', name: 'Summaries', description: 'The language model that writes titles, summaries and tags.', title: 'Model for summaries' },
  { job: 'askQuick', name: 'Ask: Quick', description: 'Short answers from about 10 passages. Also thinks of extra search words for Deep.', title: 'Model for Quick answers' },
  {
    job: 'askDeep',
    name: 'Ask: Deep',
    description:
      'Deep answers that find every meeting a topic came up in, from up to 120 passages, and the longer templates (Briefing, Latest on…). A stronger model writes better ones.',
    title: 'Model for Deep answers',
  },
  { job: 'enhance', name: 'Enhance', description: 'The language model that cleans up dictation when Enhance with AI is on.', title: 'Model for Enhance' },
]);

export const SAME_AS_SUMMARIES = 'Same as Summaries';

export const SPEAKERS_HELP =
  "Your microphone and the computer's audio are recorded on separate channels, so you and everyone else are always told apart. Telling the other people apart (Ana from Ben) needs an engine that identifies speakers. Speaker names, voiceprints and per-person Ask filters depend on it.";

const text = (v) => (typeof v === 'string' ? v : '');
const known = (v) => typeof v === 'number' && Number.isFinite(v);

// The provider part of a chip option's value ("deepgram|nova-3" → "deepgram"); a value without
// "|" is all provider.
export function providerOf(value) {
  const v = text(value);
  const i = v.indexOf('|');
  return i < 0 ? v : v.slice(0, i);
}

function chipOptions(chip) {
  return (Array.isArray(chip?.options) ? chip.options : []).filter((o) => o && typeof o === 'object' && typeof o.value === 'string');
}

// A speech job's current choice reads as its chip does in the header.
export { chipLabel };

// The fallback's label: the speech chip's option of that provider; when the chip offers none
// (the service has no key now), the service's name from the catalogue or the custom server's
// name; the id itself only when nothing names it.
export function fallbackLabel(settings, speechChip, catalogue = []) {
  const fallback = text(settings?.speech?.fallback);
  if (fallback === '') return 'None';
  const hit = chipOptions(speechChip).find((o) => providerOf(o.value) === fallback);
  if (hit && tidyLabel(hit.label)) return tidyLabel(hit.label);
  const custom = Array.isArray(settings?.speech?.custom) ? settings.speech.custom : [];
  const named = [...(Array.isArray(catalogue) ? catalogue : []), ...custom].find((p) => p && p.id === fallback);
  return text(named?.name) || fallback;
}

export function dictationCaption(settings) {
  return text(settings?.speech?.primary).startsWith('local:') ? 'Runs on this PC, offline' : 'Cloud service, uses your key';
}

export function fallbackCaption(settings) {
  const ms = Number(settings?.speech?.timeout_ms);
  return `Tried once if the dictation model fails, is rate-limited or takes too long (${Number.isFinite(ms) ? ms / 1000 : 0} s).`;
}

// A local engine is ready when a local model of that provider is downloaded and ready.
export function localReady(localModels) {
  const list = Array.isArray(localModels) ? localModels : [];
  return (engine) => list.some((m) => m && m.state === 'ready' && (m.provider === engine || `local:${m.id}` === engine));
}

// Whether the notes engine is set up: a cloud service is when the notes chip offers it (its key
// is stored); null while the chips are not loaded.
export function notesEngineSetUp(settings, notesChip) {
  const engine = text(settings?.notes?.engine);
  if (engine.startsWith('local:') || !notesChip || !Array.isArray(notesChip.options)) return null;
  return chipOptions(notesChip).some((o) => providerOf(o.value) === engine);
}

// The meeting-notes row: whether it can tell speakers apart, its caption (kind ok or warn) and
// the fix offered: "turn-on", "download", "fix" or null. A cloud service that is not set up
// (`setUp` false) identifies no one, whatever it could do with a key.
export function notesState(settings, localModels, setUp = null) {
  const engine = text(settings?.notes?.engine);
  const diarize = Boolean(settings?.notes?.diarize);
  const identifies = identifiesSpeakers(engine) && setUp !== false;
  const onPc = engine.startsWith('local:');
  if (identifies && canTellSpeakers(engine, diarize, localReady(localModels))) {
    return { tells: true, identifies, kind: 'ok', caption: `Identifies speakers: the other people on a call are told apart${onPc ? ', on this PC' : ''}.`, fix: null };
  }
  if (identifies && !diarize) {
    return { tells: false, identifies, kind: 'warn', caption: 'Identify speakers is off. Everyone on the call except you will show as one speaker.', fix: 'turn-on' };
  }
  if (identifies && onPc) {
    return {
      tells: false,
      identifies,
      kind: 'warn',
      caption: "Can't tell the other people apart yet: the models that separate speakers aren't downloaded. Download this model below, under On this PC.",
      fix: 'download',
    };
  }
  return {
    tells: false,
    identifies,
    kind: 'warn',
    caption: "Can't tell the other people apart. Everyone on the call except you will show as one speaker. Choose an engine that identifies speakers.",
    fix: 'fix',
  };
}

export const FIX_LABELS = Object.freeze({ 'turn-on': 'Turn on', download: 'Download', fix: 'Fix this' });

function autoOption(aiChip) {
  return chipOptions(aiChip).find((o) => o.value === '') ?? null;
}

// The Summaries label without a choice of its own.
export function summariesAutoLabel(aiChip) {
  return text(autoOption(aiChip)?.label) || 'Automatic';
}

// A language job's label: its choice by the lists' names once loaded, else "model · provider";
// without a choice the automatic label for Summaries and "Same as Summaries" for the others.
export function jobLabel(settings, job, info, aiChip) {
  const choice = jobChoice(settings, job);
  if (choice) {
    if (info) return choiceLabel(info.models, providerNames(info), choice);
    return `${choice.model || 'default model'} · ${choice.provider}`;
  }
  return job === 'summaries' ? summariesAutoLabel(aiChip) : SAME_AS_SUMMARIES;
}

// The model a job's prices come from: its own choice, else the Summaries choice, else the AI
// chip's value. Null when it is not in the lists.
export function jobModel(settings, job, info, aiChip) {
  let choice = jobChoice(settings, job) ?? jobChoice(settings, 'summaries');
  if (!choice) {
    const v = text(aiChip?.value);
    const i = v.indexOf('|');
    if (v === '') return null;
    choice = i < 0 ? { provider: v, model: '' } : { provider: v.slice(0, i), model: v.slice(i + 1) };
  }
  const models = Array.isArray(info?.models) ? info.models : [];
  const mine = models.filter((m) => m && m.provider === choice.provider);
  return (choice.model ? mine.find((m) => m.id === choice.model) : mine[0]) ?? null;
}

// The caption under a language job: Deep's cost per answer when it is known, else the price
// line of the model it uses, else nothing.
export function jobCaption(settings, job, info, aiChip) {
  const model = jobModel(settings, job, info, aiChip);
  if (job === 'askDeep' && model) {
    const cost = costLine(deepCost(model, info?.deep_in, info?.deep_out));
    if (cost) return `${text(model.name) || 'This model'}: ${cost}${info?.deep_from_history ? ' (from your last Deep answers)' : ''}.`;
  }
  if (!model) return '';
  return `${priceLine(model)}${jobChoice(settings, job) ? '' : ' (the model Summaries use)'}`;
}

// The newer-model banner, or null when there is none to show.
export function newerBanner(info, storage, dismissed) {
  const newer = info?.newer;
  const entry = newer?.entry;
  if (dismissed || !newer || typeof newer !== 'object' || !entry || typeof entry.id !== 'string') return null;
  const provider = text(newer.provider);
  const key = `qvr.newer.${provider}.${entry.id}`;
  let seen = null;
  try {
    seen = storage?.getItem(key) ?? null;
  } catch {
    seen = null;
  }
  if (seen === '1') return null;
  const models = Array.isArray(info?.models) ? info.models : [];
  const currentId = typeof newer.current === 'string' ? newer.current : text(newer.current?.id);
  const current = newer.current && typeof newer.current === 'object' ? newer.current : models.find((m) => m && m.provider === provider && m.id === currentId);
  const cheaper = known(entry.in_per_m) && known(current?.in_per_m) && entry.in_per_m < current.in_per_m;
  return { key, provider, id: entry.id, name: text(entry.name) || entry.id, cheaper };
}

export const PICKER_TEXTS = Object.freeze({
  dictation: { title: 'Speech model for dictation', lead: 'Dictation needs speed. A fast cloud model or one on this PC works well.' },
  notes: { title: 'Speech model for meeting notes', lead: 'Telling the other people on a call apart needs an engine that identifies speakers.' },
  fallback: { title: 'Fallback speech model', lead: 'Tried once if the dictation model fails, is rate-limited or takes too long.' },
});

// The speech picker's list: the job's options without the excluded provider; for notes the
// identifying ones first, and with `only` the others left out and counted.
export function speechOptions(chips, job, { exclude = null, only = false } = {}) {
  const base = chipOptions(job === 'notes' ? chips?.notes : chips?.speech).filter((o) => !exclude || providerOf(o.value) !== exclude);
  if (job !== 'notes') return { shown: base.map((o) => ({ ...o, identifies: null })), hidden: 0 };
  const marked = base.map((o) => ({ ...o, identifies: identifiesSpeakers(providerOf(o.value)) }));
  const yes = marked.filter((o) => o.identifies);
  const no = marked.filter((o) => !o.identifies);
  return only ? { shown: yes, hidden: no.length } : { shown: [...yes, ...no], hidden: 0 };
}

export function hiddenFooter(n) {
  return `${n} more ${n === 1 ? "engine doesn't" : "engines don't"} identify speakers. `;
}

export function emptyText(hidden) {
  return hidden > 0
    ? "No engine you've set up identifies speakers. Add a Deepgram or ElevenLabs key, or download a model on this PC, under Providers and keys."
    : 'No speech model is set up yet. Add a key under Providers and keys.';
}

export const nosepKey = (provider) => `qvr.nosep.${provider}`;

// Whether picking this notes option asks "Use it anyway?" first.
export function needsConfirm(job, option, storage) {
  if (job !== 'notes' || !option || identifiesSpeakers(providerOf(option.value))) return false;
  try {
    return storage?.getItem(nosepKey(providerOf(option.value))) !== '1';
  } catch {
    return true;
  }
}

export function confirmText(label) {
  return `${label} can't tell the other people apart. Everyone on the call except you will show as one speaker. That is fine for a call with one other person.`;
}

// The picker's current value for each job.
export function pickerCurrent(settings, chips, job) {
  if (job === 'notes') return text(chips?.notes?.value) || null;
  if (job === 'dictation') return text(chips?.speech?.value) || null;
  const f = text(settings?.speech?.fallback);
  return f === '' ? null : `${f}|`;
}

// The settings with the fallback set from a picked value (null for "No fallback").
export function withFallback(settings, value) {
  const next = JSON.parse(JSON.stringify(settings));
  next.speech = next.speech ?? {};
  next.speech.fallback = value === null ? null : providerOf(value) || null;
  return next;
}

// Changes to these settings change what the chips show.
export function chipsFingerprint(settings) {
  const n = settings?.notes ?? {};
  return JSON.stringify([settings?.speech ?? null, n.engine ?? null, n.engine_model ?? null, n.llm ?? null, n.llm_model ?? null, settings?.llm ?? null]);
}
