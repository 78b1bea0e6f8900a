// Answer tables of the fake back end that several browser suites share.

// What every main window asks for as it starts: the app, the dictation key's registration, keys,
// speech services, local models, the notes bar, the sidebar's counts and the update state. A suite
// lays its own answers over these; an answer given as `undefined` takes that command out (the fake
// then refuses it as unknown), so a suite can keep a table without it.
export function mainAnswers(over = {}) {
  const out = {
    app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: 'Ada' },
    registration: { dictate_error: null, paste_last_error: null, hands_free_error: null },
    key_status: [{ provider: 'groq', set: true, header_set: false }],
    providers: [{ id: 'groq', name: 'Groq' }],
    local_models: [],
    notes_bar: { state: 'hidden' },
    set_accept_dictation: null,
    ui_font: null,
    home_stats: { dictation: {}, notes: {} },
    notes_list: [],
    update_status: { state: 'idle' },
    ...over,
  };
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out;
}

// get_settings and save_settings over settings the fake keeps as the program does: a read answers
// the last save, the first read a copy of `initial`.
export function keptSettings(initial) {
  let stored = structuredClone(initial);
  return { get_settings: () => stored, save_settings: (args) => (stored = args.settings) };
}

// The meeting-notes suites' main window: version 1.4.2 for "Ada Lovelace", no keys or services set.
export function notesAnswers(over = {}) {
  return mainAnswers({
    app_info: { version: '1.4.2', data_dir: '/tmp/data', windows_name: 'Ada Lovelace' },
    registration: { dictate_error: null },
    key_status: [],
    providers: [],
    model_chips: {},
    ...over,
  });
}

// Settings › Usage & cost and Settings › Connectors: prices for two services, a month's report and
// the connector's status with three calls.
export const PRICES = {
  groq: { per_hour: 0.04, in_per_m: 0.59, out_per_m: 0.79 },
  deepgram: { per_hour: 0.46, in_per_m: null, out_per_m: null },
};

export const MONEY_SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  updates: { channel: 'stable' },
  speech: { custom: [] },
  notes: { llm: 'groq', llm_model: 'a', engine: 'deepgram', engine_model: '' },
  search: { default_answer: 'quick', dictations: true },
  usage: { prices: PRICES, prices_set: '2026-11-01' },
  connectors: { mcp: false },
};

export const REPORT = {
  month: '2026-12',
  total_usd: 0.004,
  meeting_ms: 5_400_000,
  meetings: 1,
  per_meeting_hour: null,
  dictation_usd: 0,
  dictation_ms: 150_000,
  dictations: 1,
  by_provider: [
    ['Deepgram', 5],
    ['Groq', 0.0001],
  ],
  rows: [
    {
      date: '2026-12-02',
      note_id: 7,
      label: 'Roadmap review with a very long title that goes on and on past the column',
      providers: 'Deepgram · Groq',
      length_ms: 5_400_000,
      usd: 0.004,
    },
    { date: '2026-12-10', note_id: null, label: 'Dictation', providers: 'Groq', length_ms: 20_000, usd: 2 },
    { date: '2026-12-05', note_id: 9, label: 'Budget <b>sync</b>', providers: 'Deepgram', length_ms: 3_580_000, usd: 0.5 },
  ],
};

export const CONNECTORS_STATUS = {
  claude_installed: true,
  claude_connected: false,
  command: '/opt/quevra/mondrel --mcp',
  entry: '{"command":"/opt/quevra/mondrel","args":["--mcp"]}',
  calls: [
    { at: '2026-12-16T14:05:00Z', tool: 'search_notes', what: 'budget' },
    { at: '2026-12-16T14:01:00Z', tool: 'summon_pony', what: null },
    { at: '2026-12-16T13:00:00Z', tool: 'read_note', what: '<img src=x onerror=alert(1)>' },
  ],
};

// The two pages' answers over the main window's.
export function moneyAnswers(over = {}) {
  return mainAnswers({
    get_settings: MONEY_SETTINGS,
    save_settings: (args) => args.settings,
    model_chips: {
      speech: { label: 'Groq · Whisper', value: 'groq|whisper', options: [] },
      notes: { label: 'Groq', value: 'groq|w', options: [] },
      ai: { label: 'GPT', value: 'openai|gpt' },
    },
    open_url: null,
    usage_report: REPORT,
    usage_reset_prices: { ...MONEY_SETTINGS, usage: { prices: { groq: { per_hour: 0.111, in_per_m: null, out_per_m: null } }, prices_set: '2026-01-01' } },
    connectors_status: CONNECTORS_STATUS,
    connectors_set: (args) => ({ ...MONEY_SETTINGS, connectors: { mcp: args.on } }),
    connectors_claude_preview: { replaces: false, exists: true },
    connectors_claude_apply: { ...MONEY_SETTINGS, connectors: { mcp: true } },
    ...over,
  });
}

// A note template's branding when nothing is set.
export const DEFAULT_BRANDING = {
  logo: '',
  logo_dark: '',
  placement: 'left',
  height: 48,
  header: '',
  header_line: '',
  accent: '',
  footer: false,
  footer_text: 'Notes prepared with Quevra Voice',
};
