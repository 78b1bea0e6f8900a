// Links into the product's online manual.

// The documentation site (scheme and host, no trailing slash). The back end's link allow-list
// must accept "<base>/docs/<page>/#<anchor>"; a build can point it elsewhere with
// the VITE_QVR_DOCS_BASE environment variable.
export const DOCS_BASE = String((typeof import.meta.env === 'object' && import.meta.env?.VITE_QVR_DOCS_BASE) || 'https://quevra.app').replace(/\/+$/, '');

// Page id → [manual path, anchor or null].
export const MANUAL_PAGES = Object.freeze({
  home: ['getting-started', 'home'],
  history: ['transcribe', 'the-transcribe-screen'],
  notes: ['note-page', 'the-notes-list'],
  note: ['note-page', 'open-a-note'],
  ext: ['note-page', 'notes-from-an-added-folder'],
  ask: ['asking-your-notes', 'the-ask-page'],
  dictionary: ['dictionary', null],
  account: ['settings-reference', 'account'],
  general: ['settings-reference', 'general'],
  privacy: ['privacy', 'what-is-counted'],
  models: ['models', null],
  usage: ['settings-reference', 'usage-and-cost'],
  connectors: ['connector', null],
  dictation: ['transcribe', null],
  audio: ['transcribe', 'microphone-and-muted-mics'],
  recordings: ['transcribe', 'dictation-audio-saved-for-retries'],
  'notes-recording': ['recording-a-meeting', null],
  'notes-live': ['live-window', 'settings-for-the-live-window'],
  'notes-transcript': ['settings-reference', 'transcript-and-summary'],
  templates: ['templates-and-export', 'templates'],
  voices: ['voices', null],
  integrations: ['webhooks', null],
  'notes-storage': ['settings-reference', 'storage'],
  'notes-search': ['search-and-ask', 'also-search-these-folders'],
  live: ['live-window', null],
  recbar: ['recording-a-meeting', 'the-recording-bar'],
  pill: ['transcribe', 'the-pill'],
  tray: ['transcribe', null],
});

export function manualUrl(id) {
  const entry = typeof id === 'string' && Object.prototype.hasOwnProperty.call(MANUAL_PAGES, id) ? MANUAL_PAGES[id] : null;
  if (!entry) return `${DOCS_BASE}/docs/`;
  const [page, anchor] = entry;
  return `${DOCS_BASE}/docs/${page}/${anchor ? `#${anchor}` : ''}`;
}
