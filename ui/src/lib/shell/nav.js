// The main window's pages, routes and layout rules: plain data and pure functions the shell and
// its tests share (the page components are added in routes.js).

// Every page of the main window: its id, the label the manual button and the settings
// navigation name it by, and its group in the settings navigation (null: not a settings page;
// '': the settings' first group, which has no heading). routes.js adds each page's component.
/** @typedef {{id: string, label: string, group: string | null}} PageEntry */
/** @type {readonly PageEntry[]} */
export const PAGES = Object.freeze([
  { id: 'home', label: 'Home', group: null },
  { id: 'history', label: 'Transcribe', group: null },
  { id: 'notes', label: 'Notes', group: null },
  { id: 'note', label: 'the note page', group: null },
  { id: 'ext', label: 'this note', group: null },
  { id: 'ask', label: 'Ask', group: null },
  { id: 'dictionary', label: 'Dictionary', group: null },
  { id: 'account', label: 'Account', group: '' },
  { id: 'general', label: 'General', group: '' },
  { id: 'privacy', label: 'Privacy', group: '' },
  { id: 'models', label: 'Models', group: 'Shared' },
  { id: 'usage', label: 'Usage & cost', group: 'Shared' },
  { id: 'connectors', label: 'Connectors', group: 'Shared' },
  { id: 'dictation', label: 'Dictation', group: 'Dictation' },
  { id: 'audio', label: 'Microphone', group: 'Dictation' },
  { id: 'recordings', label: 'Dictation audio', group: 'Dictation' },
  { id: 'notes-recording', label: 'Recording', group: 'Meeting notes' },
  { id: 'notes-live', label: 'Live window', group: 'Meeting notes' },
  { id: 'notes-transcript', label: 'Transcript & summary', group: 'Meeting notes' },
  { id: 'templates', label: 'Templates', group: 'Meeting notes' },
  { id: 'voices', label: 'Voices', group: 'Meeting notes' },
  { id: 'integrations', label: 'Integrations', group: 'Meeting notes' },
  { id: 'notes-storage', label: 'Storage', group: 'Meeting notes' },
  { id: 'notes-search', label: 'Search', group: 'Meeting notes' },
]);

// The settings navigation: [group heading or '', [[page id, label], ...]], in the order above.
export const SETTINGS_GROUPS = Object.freeze(
  PAGES.reduce((groups, p) => {
    if (p.group === null) return groups;
    const last = groups[groups.length - 1];
    if (last && last[0] === p.group) last[1].push([p.id, p.label]);
    else groups.push([p.group, [[p.id, p.label]]]);
    return groups;
  }, /** @type {[string, [string, string][]][]} */ ([])),
);

const SETTINGS_LABELS = new Map(SETTINGS_GROUPS.flatMap(([, pages]) => pages));
const LABELS = new Map(PAGES.map((p) => [p.id, p.label]));

export const PAGE_ALIASES = Object.freeze({
  you: 'account',
  updates: 'general',
  about: 'general',
  'notes-settings': 'notes-recording',
  speech: 'models',
  language: 'models',
});

export function isSettingsPage(id) {
  return SETTINGS_LABELS.has(id);
}

// The label the manual button names the page by.
export function pageLabel(id) {
  return LABELS.get(id) ?? 'this page';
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

/**
 * Where the main window is: the page, the note shown on the note pages (and the moment in it to
 * open at) and the tag the notes list is filtered by.
 * @typedef {{page: string, noteId: number | null, noteAt: number | null, tag: string | null}} Nav
 */

/**
 * The state change a route asks for, applied to {page, noteId, noteAt, tag}; returns the new
 * state, or null when the route changes nothing (a note route without a whole-number id).
 * @param {Nav} state
 * @param {unknown} route
 * @returns {Nav | null}
 */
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

// Whether no way to turn speech into text is set up.
export function needsSetup(keys, providers, settings, models) {
  const keyed = new Set((Array.isArray(keys) ? keys : []).filter((k) => k && k.set === true).map((k) => k.provider));
  const anyKey = (Array.isArray(providers) ? providers : []).some((p) => p && keyed.has(p.id));
  const custom = settings?.speech?.custom;
  const anyCustom = Array.isArray(custom) ? custom.length > 0 : Boolean(custom);
  const anyLocal = (Array.isArray(models) ? models : []).some((m) => m && m.state === 'ready');
  return !anyKey && !anyCustom && !anyLocal;
}

// What a page not built yet shows in place of its content.
export function placeholderLabel(nav) {
  if (nav.page === 'note') return `Note ${nav.noteId}`;
  if (nav.page === 'ext') return `Added-folder note ${nav.noteId}`;
  if (nav.page === 'notes') return nav.tag ? `Notes · ${nav.tag}` : 'Notes';
  const label = pageLabel(nav.page);
  return label === 'this page' ? nav.page : label;
}

// The key that re-creates the page: a note page for each note and time, the Ask page for each
// opening (the ask counter), every other page once per visit.
export function pageKey(nav, askKey) {
  if (nav.page === 'note' || nav.page === 'ext') return `${nav.page}:${nav.noteId}@${nav.noteAt}`;
  if (nav.page === 'ask') return `ask:${askKey}`;
  return nav.page;
}
