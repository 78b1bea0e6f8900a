// The rules of Settings › Templates: the note templates (notes.templates) and the Ask templates
// (search.templates). Plain functions of plain values, so the node tests read them without a page.
import { DEFAULT_BRANDING } from '../../../lib/export/branding.js';

// The local-storage keys of the page's view preferences (never sent to the back end).
export const KIND_KEY = 'qvr.templates.kind';
export const ASK_KEY = 'qvr.ask.template';

/** @type {Array<[string, string]>} */
export const KINDS = [
  ['summary', 'Summary templates'],
  ['ask', 'Ask templates'],
];

/** The kind shown on open: "ask" only when that is what was stored. */
export function kindOf(stored) {
  return stored === 'ask' ? 'ask' : 'summary';
}

/** @type {Array<[string, string]>} */
export const SUMMARY_LANGUAGES = [
  ['', 'Same as the meeting'],
  ...['English', 'Spanish', 'French', 'German', 'Portuguese', 'Italian', 'Dutch', 'Japanese', 'Chinese'].map((l) => /** @type {[string, string]} */ ([l, l])),
];

/** @type {Array<[string, string]>} */
export const PLACEMENTS = [
  ['left', 'Left'],
  ['center', 'Center'],
  ['right', 'Right'],
];
export const LOGO_HEIGHTS = [32, 48, 64];

export const SAVED_MS = 2500;
export const DISCARD_QUESTION = 'Discard your changes?';

/** A JSON deep copy (templates are plain JSON values). */
export function copyOf(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/**
 * The base id when no item has it, else the base, "-" and the first free number from 2 up.
 * @param {string} base
 * @param {ReadonlyArray<{id?: unknown}>} list
 */
export function uniqueId(base, list) {
  const taken = new Set((list ?? []).map((t) => String(t?.id ?? '')));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

/** The list with `item` in place of the one with its id, or appended. */
export function upsert(list, item) {
  const out = [...(list ?? [])];
  const at = out.findIndex((t) => t?.id === item.id);
  if (at >= 0) out[at] = item;
  else out.push(item);
  return out;
}

/** The item with that id, else the first one, else null. */
export function pick(list, id) {
  const all = list ?? [];
  return all.find((t) => t?.id === id) ?? all[0] ?? null;
}

/** The text under a list row: the description, else "{n} sections". */
export function rowLine(t) {
  const d = String(t?.description ?? '');
  if (d.trim() !== '') return d;
  const n = Array.isArray(t?.sections) ? t.sections.length : 0;
  return `${n} sections`;
}

/** A template as finished by "Save": the name trimmed ("Untitled" when blank), only sections with a heading. */
export function finished(t) {
  const out = copyOf(t);
  out.name = String(out.name ?? '').trim() || 'Untitled';
  out.sections = (Array.isArray(out.sections) ? out.sections : []).filter((s) => String(s?.heading ?? '').trim() !== '');
  return out;
}

// ---- sections ----

/** The sections with the one at `i` swapped with its neighbour `i + by`; unchanged past either end. */
export function stepSection(sections, i, by) {
  const j = i + by;
  if (i < 0 || j < 0 || i >= sections.length || j >= sections.length) return sections;
  const out = [...sections];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

/** The sections with the one at `from` moved to the place of `to`; unchanged when they are one. */
export function moveSection(sections, from, to) {
  if (from === to || from < 0 || to < 0 || from >= sections.length || to >= sections.length) return sections;
  const out = [...sections];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

// ---- note templates ----

/** A working copy of a note template: a deep copy whose missing branding is the default one. */
export function workingCopy(t) {
  const out = copyOf(t) ?? {};
  if (!out.branding || typeof out.branding !== 'object') out.branding = { ...DEFAULT_BRANDING };
  return out;
}

/** A typed tag as stored: trimmed, no leading "#", lower case, each run of blanks one "-". */
export function tagOf(text) {
  return String(text ?? '')
    .trim()
    .replace(/^#/, '')
    .toLowerCase()
    .replace(/\s+/g, '-');
}

/** The tags with the typed one added, unless it is empty or already there. */
export function addTag(tags, text) {
  const list = Array.isArray(tags) ? tags : [];
  const tag = tagOf(text);
  return tag === '' || list.includes(tag) ? list : [...list, tag];
}

/** "+ Create template" of the note templates. */
export function newNoteTemplate(templates) {
  const meeting = (templates ?? []).find((t) => t?.id === 'meeting-notes');
  return {
    id: uniqueId('custom', templates),
    name: 'New template',
    icon: 'notes',
    description: '',
    sections: [
      { heading: 'Summary', instruction: 'A short paragraph.' },
      { heading: 'Action items', instruction: "Task · owner · due date. The user's own items first." },
    ],
    rules: String(meeting?.rules ?? ''),
    tags: [],
    capture_system: true,
    summarize: true,
    language: '',
    instructions: '',
    builtin: false,
    branding: { ...DEFAULT_BRANDING },
  };
}

/** A library template as added: a copy with an id unique among the stored ones and the default branding. */
export function fromLibrary(entry, templates) {
  const out = copyOf(entry) ?? {};
  out.id = uniqueId(String(out.id ?? 'template'), templates);
  out.branding = { ...DEFAULT_BRANDING };
  return out;
}

// ---- Ask templates ----

/** @type {Array<[number, string]>} */
export const PASSAGES = [
  [10, 'About 10: a short answer'],
  [20, 'About 20'],
  [30, 'About 30'],
  [40, 'About 40: a full answer'],
  [50, 'About 50'],
  [60, 'About 60: the widest briefing'],
  [90, 'About 90'],
  [120, 'Up to 120: every meeting (Deep)'],
];

/** The passage choices, with one more, labelled with the bare number, for a value not among them. */
export function passageChoices(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || PASSAGES.some(([v]) => v === n)) return PASSAGES;
  return [...PASSAGES, /** @type {[number, string]} */ ([n, String(n)])];
}

/** @type {Array<[string, string]>} */
export const WINDOWS = [
  ['any', 'Any time'],
  ['30', 'The last 30 days'],
  ['90', 'The last 90 days'],
];

/** @type {Array<[string, string]>} */
export const MODELS = [
  ['quick', 'Same as Ask: Quick'],
  ['deep', 'Same as Ask: Deep'],
  ['own', 'A specific model'],
];

export const ALWAYS_APPLIED =
  'Write about people factually: what they said, asked, decided or did. Don\'t add your own labels for anyone\'s emotions, attitude or character ("upset", "emotional", "difficult"); quote their words instead. Answers use only the passages found, cite each fact, and say so when the notes don\'t cover the question.';

/** Whether the model names a specific one ("provider|model", or a lone "|" not chosen yet). */
export function ownModel(model) {
  return String(model ?? '').includes('|');
}

/** The model list's value for a stored model. */
export function modelChoice(model) {
  if (ownModel(model)) return 'own';
  return model === 'quick' ? 'quick' : 'deep';
}

/** The model after choosing in the model list. */
export function chooseModel(current, choice) {
  if (choice === 'own') return ownModel(current) ? current : '|';
  return choice;
}

/** The ModelField's value for a model: {provider, model}, or null while none is chosen. */
export function modelPick(model) {
  if (!ownModel(model)) return null;
  const text = String(model);
  const bar = text.indexOf('|');
  const provider = text.slice(0, bar);
  if (provider === '') return null;
  return { provider, model: text.slice(bar + 1) };
}

/** The model after a pick in the model field; clearing it gives "deep". */
export function pickedModel(choice) {
  if (!choice || typeof choice !== 'object' || !choice.provider) return 'deep';
  return `${choice.provider}|${choice.model ?? ''}`;
}

/** JSON of a template with its builtin flag left out, for the comparison with the built-in. */
function withoutBuiltin(t) {
  const out = copyOf(t) ?? {};
  delete out.builtin;
  return JSON.stringify(out);
}

/** The built-in template with that id, or null. */
export function builtinOf(defaults, id) {
  return (Array.isArray(defaults) ? defaults : []).find((t) => t?.id === id) ?? null;
}

/** Whether a built-in template with the copy's id exists and equals it, builtin flag left out. */
export function sameAsBuiltin(copy, defaults) {
  const b = builtinOf(defaults, copy?.id);
  return b !== null && withoutBuiltin(b) === withoutBuiltin(copy);
}

/** "+ Create template" of the Ask templates. */
export function newAskTemplate(templates) {
  return {
    id: uniqueId('custom', templates),
    name: 'New template',
    description: '',
    instructions: 'Answer from the passages in a few clear paragraphs.',
    sections: [{ heading: 'Answer', instruction: 'What the notes say, with dates.' }],
    passages: 30,
    window: 'any',
    recency: false,
    model: 'deep',
    hints: '',
    builtin: false,
  };
}

/** "Duplicate": the copy with its edits, id unique from its id plus "-copy", " copy" after the name. */
export function duplicateAsk(copy, templates) {
  const out = copyOf(copy) ?? {};
  out.id = uniqueId(`${String(out.id ?? '')}-copy`, templates);
  out.name = `${String(out.name ?? '')} copy`;
  out.builtin = false;
  return out;
}
