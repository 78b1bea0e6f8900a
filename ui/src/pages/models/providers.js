// Rules of the provider lists and their dialogs: tile initials and names, local model taglines
// and badges, download percent and speed texts, new custom ids, and the language-model job
// rules that keep the jobs consistent when a provider is removed or compared.
import { formatBytes } from '../../lib/api.js';
import { identifiesSpeakers, NO_SPEAKERS_NOTE } from '../../lib/kit/speakers.js';

export const COMING = [
  ['AssemblyAI', 'Universal'],
  ['Speechmatics', 'Ursa'],
  ['Gladia', 'Solaria'],
  ['Mistral', 'Voxtral'],
];

// "ElevenLabs" → "E", "Custom API" → "CA", "(beta)" → "B", "-" → "?".
export function initials(name) {
  const words = String(name ?? '')
    .replace(/[^\p{L}\p{N} ]/gu, ' ')
    .trim()
    .split(/ +/)
    .filter(Boolean);
  const text = words
    .slice(0, 2)
    .map((w) => [...w][0])
    .join('')
    .toUpperCase();
  return text || '?';
}

// The tile's accessible name: the name and what applies of in use, fallback, notes, not set up, coming soon.
export function tileName({ name, active = false, fallback = false, roles = [], state }) {
  let out = String(name ?? '');
  if (active) out += ', in use';
  if (fallback) out += ', fallback';
  if ((roles ?? []).includes('Notes')) out += ', notes';
  if (state === 'setup') out += ', not set up';
  if (state === 'soon') out += ', coming soon';
  return out;
}

// Download percent, floored; 0 without a total.
export function percent(done, total) {
  const t = Number(total) || 0;
  if (t <= 0) return 0;
  return Math.floor(((Number(done) || 0) / t) * 100);
}

export function localTagline(m) {
  switch (m?.blocked_kind) {
    case 'no_card':
      return 'Needs a graphics card';
    case 'off':
      return 'Needs Use graphics card';
    case 'no_fit':
      return `Needs ${formatBytes(m.gpu_memory)} of graphics memory`;
    case 'shared_memory':
      return 'Needs its own memory';
    case 'failed':
      return 'Graphics card unavailable';
    default:
  }
  const maker = String(m?.maker ?? '');
  if (m?.state === 'downloading') return `Downloading… ${formatBytes(m.done)}`;
  if (m?.state === 'testing') return 'Testing speed…';
  if (m?.state === 'ready' && m.on_card && m.card) return `${maker} · on ${m.card}`;
  if (m?.state === 'ready') return `${maker} · ready`;
  return `${maker} · ${formatBytes(m?.size)}`;
}

export function localBadge(m) {
  if (m?.state === 'downloading') return `${percent(m.done, m.total)}%`;
  if (m?.state === 'testing') return 'Testing';
  if (m?.state === 'none' && m.error) return 'Retry';
  if (m?.blocked) return 'Needs GPU';
  if (m?.state === 'ready' && m.on_card) return 'GPU';
  return '';
}

// "0.6 s for 6 s of speech (10× faster than speaking)", or "" without a measurement.
export function speedText(speedMs, clipMs) {
  if (typeof speedMs !== 'number' || !clipMs) return '';
  const r = clipMs / Math.max(1, speedMs);
  const ratio = r >= 10 ? String(Math.round(r)) : r.toFixed(1);
  return `${(speedMs / 1000).toFixed(1)} s for ${Math.round(clipMs / 1000)} s of speech (${ratio}× faster than speaking)`;
}

// The id of a new custom server: the prefix and one more than the largest number after it.
export function nextCustomId(ids, prefix = 'custom-') {
  let max = 0;
  for (const id of ids ?? []) {
    if (typeof id !== 'string' || !id.startsWith(prefix)) continue;
    const rest = id.slice(prefix.length);
    if (/^\d+$/.test(rest)) max = Math.max(max, Number(rest));
  }
  return `${prefix}${max + 1}`;
}

// The jobs a speech engine serves, in order.
export function rolesOf(settings, id) {
  const out = [];
  if (settings?.speech?.primary === id) out.push('Dictation');
  if (settings?.notes?.engine === id) out.push('Notes');
  if (settings?.speech?.fallback === id) out.push('Fallback');
  return out;
}

// The note beside a speech engine: {note, warn}.
export function noteOf(settings, id) {
  if (settings?.notes?.engine === id && !identifiesSpeakers(id)) return { note: NO_SPEAKERS_NOTE, warn: true };
  if (id === 'deepgram') return { note: 'Best at telling speakers apart', warn: false };
  return { note: '', warn: false };
}

// The jobs that use a local model, for its dialog.
export function jobsOf(settings, provider) {
  const out = [];
  if (settings?.speech?.primary === provider) out.push('dictation');
  if (settings?.speech?.fallback === provider) out.push('the dictation fallback');
  if (settings?.notes?.engine === provider) out.push('meeting notes');
  return out;
}

const str = (v) => (typeof v === 'string' ? v : '');
const copy = (s) => JSON.parse(JSON.stringify(s));

export function llmModelOf(settings, id, defaults = {}) {
  const custom = (settings?.llm?.custom ?? []).find((c) => c && c.id === id);
  if (custom) return str(custom.model);
  const own = str(settings?.llm?.providers?.[id]?.model);
  if (own !== '') return own;
  return str(defaults?.[id]);
}

// A copy in which every job that uses the provider is emptied.
export function withoutLlm(settings, id) {
  const next = copy(settings);
  if (next.llm?.active === id) next.llm.active = null;
  for (const [section, pf, mf] of [
    ['notes', 'llm', 'llm_model'],
    ['search', 'deep_llm', 'deep_model'],
    ['search', 'quick_llm', 'quick_model'],
  ]) {
    if (next[section]?.[pf] === id) {
      next[section][pf] = null;
      next[section][mf] = '';
    }
  }
  return next;
}

export function summaryKey(settings, auto, defaults = {}) {
  const provider = str(settings?.notes?.llm);
  if (provider === '') return auto ?? null;
  const model = str(settings?.notes?.llm_model).trim() || llmModelOf(settings, provider, defaults);
  return `${provider}|${model}`;
}

export function tasksApart(settings, auto, defaults = {}) {
  const summary = summaryKey(settings, auto, defaults);
  const out = [];
  const active = str(settings?.llm?.active);
  if (settings?.enhance?.enabled && active !== '' && `${active}|${llmModelOf(settings, active, defaults)}` !== summary) out.push('Enhance');
  const differs = (pf, mf) => {
    const p = str(settings?.search?.[pf]);
    if (p === '') return false;
    const m = str(settings?.search?.[mf]).trim() || llmModelOf(settings, p, defaults);
    return `${p}|${m}` !== summary;
  };
  if (differs('deep_llm', 'deep_model') || differs('quick_llm', 'quick_model')) out.push('Ask');
  return out;
}

export function isSummaryProvider(settings, id, auto, defaults = {}) {
  const key = summaryKey(settings, auto, defaults);
  return typeof key === 'string' && key.split('|')[0] === id;
}

// The model label of a catalogue entry's model id, else null.
export function modelLabel(entry, id) {
  const pair = (Array.isArray(entry?.models) ? entry.models : []).find((m) => Array.isArray(m) && m[0] === id);
  return pair ? String(pair[1] ?? pair[0]) : null;
}

// The draft a test sends: the unsaved form, each empty field left out.
export function testDraft({ model, key, headerValue, custom }) {
  const d = {};
  if (model?.trim()) d.model = model.trim();
  if (key?.trim()) d.key = key.trim();
  if (headerValue?.trim()) d.header_value = headerValue.trim();
  if (custom) d.custom = custom;
  return d;
}

export function customRecord(id, { name, baseUrl, model, header }) {
  return { id, name: name.trim() || 'Custom API', base_url: baseUrl.trim(), model: model.trim(), header: header.trim() };
}
