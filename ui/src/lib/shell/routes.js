// The main window's pages, routes and layout rules: pure functions the shell and its tests share.

// The settings navigation: [group heading or '', [[page id, label], ...]].
export const SETTINGS_GROUPS = Object.freeze([
  ['', [['account', 'Account'], ['general', 'General'], ['privacy', 'Privacy']]],
  ['Shared', [['models', 'Models'], ['usage', 'Usage & cost'], ['connectors', 'Connectors']]],
  ['Dictation', [['dictation', 'Dictation'], ['audio', 'Microphone'], ['recordings', 'Dictation audio']]],
  [
    'Meeting notes',
    [
      ['notes-recording', 'Recording'],
      ['notes-live', 'Live window'],
      ['notes-transcript', 'Transcript & summary'],
      ['templates', 'Templates'],
      ['voices', 'Voices'],
      ['integrations', 'Integrations'],
      ['notes-storage', 'Storage'],
      ['notes-search', 'Search'],
    ],
  ],
]);

const SETTINGS_LABELS = new Map(SETTINGS_GROUPS.flatMap(([, pages]) => pages));

export const PAGE_ALIASES = Object.freeze({
  you: 'account',
  updates: 'general',
  about: 'general',
  'notes-settings': 'notes-recording',
  speech: 'models',
  language: 'models',
});

const OTHER_LABELS = {
  home: 'Home',
  history: 'Transcribe',
  notes: 'Notes',
  note: 'the note page',
  ext: 'this note',
  ask: 'Ask',
  dictionary: 'Dictionary',
};

export function isSettingsPage(id) {
  return SETTINGS_LABELS.has(id);
}

// The label the manual button names the page by.
export function pageLabel(id) {
  return SETTINGS_LABELS.get(id) ?? OTHER_LABELS[id] ?? 'this page';
}

const NAVIGABLE = new Set(['home', 'history', 'notes', 'ask', 'dictionary']);

// Whether a "navigate" event's payload is obeyed.
export function navigable(route) {
  if (typeof route !== 'string') return false;
  if (/^(note|ext|tag):/.test(route)) return true;
  return NAVIGABLE.has(route) || route in PAGE_ALIASES || isSettingsPage(route);
}

function wholeNumber(text) {
  return /^\d+$/.test(text) ? Number(text) : null;
}

// The state change a route asks for, applied to {page, noteId, noteAt, tag}; returns the new
// state, or null when the route changes nothing (a note route without a whole-number id).
export function applyRoute(state, route) {
  if (typeof route !== 'string' || route === '') return null;
  const m = /^(note|ext):(.*)$/.exec(route);
  if (m) {
    const [idText, atText] = m[2].split('@');
    const id = wholeNumber(idText ?? '');
    if (id === null) return null;
    const at = atText === undefined ? null : wholeNumber(atText);
    return { ...state, page: m[1], noteId: id, noteAt: at };
  }
  if (route.startsWith('tag:')) return { ...state, page: 'notes', tag: route.slice(4) };
  if (route === 'notes-list') return { ...state, page: 'notes', tag: null };
  if (route === 'notes') return { ...state, page: 'notes' };
  return { ...state, page: PAGE_ALIASES[route] ?? route };
}

// The sidebar mode kept in local storage: "open" or "icons", else the older pinned flag, else "auto".
export function readRailMode(storage) {
  const get = (k) => {
    try {
      return storage?.getItem(k) ?? null;
    } catch {
      return null;
    }
  };
  const mode = get('qvr.rail');
  if (mode === 'open' || mode === 'icons') return mode;
  return get('qvr.rail.pinned') === '1' ? 'open' : 'auto';
}

// The layout for a window width and sidebar mode.
export function layout(width, mode) {
  const narrow = width < 1150;
  const slim = mode === 'icons' || (mode === 'auto' && narrow);
  const rail = slim ? 68 : 220;
  const dropdown = width - rail - 190 - (narrow ? 48 : 80) < 560;
  return { narrow, slim, rail, dropdown };
}

// The settings that decide which models the header's chips show, as one comparable text.
export function modelFingerprint(s) {
  const g = (section, key) => (s && s[section] ? (s[section][key] ?? null) : null);
  return JSON.stringify([
    s?.llm ?? null,
    g('enhance', 'enabled'),
    g('notes', 'llm'),
    g('notes', 'llm_model'),
    g('search', 'deep_llm'),
    g('search', 'deep_model'),
    s?.speech ?? null,
    g('notes', 'engine'),
    g('notes', 'engine_model'),
  ]);
}

// The pages whose saves can change a model behind the header's chips: the shell checks the
// fingerprint around their saves and re-creates the chips when it moved.
const CHIPS_CHECKED = new Set(['models', 'dictation', 'notes-transcript', 'notes-search']);

export function savesWithChipsCheck(page) {
  return CHIPS_CHECKED.has(page);
}

// Whether no way to turn speech into text is set up.
export function needsSetup(keys, providers, settings, models) {
  const keyed = new Set((Array.isArray(keys) ? keys : []).filter((k) => k && k.set === true).map((k) => k.provider));
  const anyKey = (Array.isArray(providers) ? providers : []).some((p) => p && keyed.has(p.id));
  const custom = settings?.speech?.custom;
  const anyCustom = Array.isArray(custom) ? custom.length > 0 : Boolean(custom);
  const anyLocal = (Array.isArray(models) ? models : []).some((m) => m && m.state === 'ready');
  return !anyKey && !anyCustom && !anyLocal;
}
