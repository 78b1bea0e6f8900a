// The Dictation, Microphone and Dictation audio pages' option tables and texts.

/** @type {Array<[string, string]>} */
export const LANGUAGES = [
  ['en', 'English'],
  ['auto', 'Detect automatically'],
  ['es', 'Spanish'],
  ['fr', 'French'],
  ['de', 'German'],
  ['pt', 'Portuguese'],
  ['it', 'Italian'],
  ['nl', 'Dutch'],
  ['ja', 'Japanese'],
  ['zh', 'Chinese'],
];
/** @type {Array<[string, string]>} */
export const HANDS_FREE_MODES = [
  ['off', 'Off'],
  ['key', 'Its own key'],
  ['tap', 'Tap the dictation key'],
];
export const HANDS_FREE_LIMITS = [
  [60, '1 min'],
  [120, '2 min'],
  [300, '5 min'],
  [600, '10 min'],
  [900, '15 min'],
  [1800, '30 min'],
];
/** @type {Array<[string, string]>} */
export const INSERT_METHODS = [
  ['paste', 'Paste'],
  ['type', 'Type'],
];
/** @type {Array<[string, string]>} */
export const PASTE_KEYS = [
  ['ctrl_v', 'Ctrl+V'],
  ['shift_insert', 'Shift+Insert'],
];
export const RESTORE_DELAYS = [200, 400, 800, 1500, 3000].map((ms) => [ms, `${ms} ms`]);
/** @type {Array<[string, string]>} */
export const ENHANCE_STYLES = [
  ['light', 'Light cleanup'],
  ['formal', 'Formal'],
];
export const ENHANCE_WAITS = [1000, 1500, 2000, 3000].map((ms) => [ms, `${(ms / 1000).toFixed(1)} s`]);
export const KEEP_DAYS = [
  [1, '1 day'],
  [7, '7 days'],
  [30, '30 days'],
  [90, '90 days'],
  [0, 'Forever'],
];

export const HANDS_FREE_DESC = {
  off: 'Only hold-to-talk.',
  key: 'Press a key once to start, again to stop and insert. Esc cancels.',
  tap: 'A quick tap of the dictation key starts it; the next tap stops.',
};

// The first entry of a microphone list: the system default, named when the system names it.
export function defaultMicLabel(defaultName, sameAsMeetings = false) {
  const name = typeof defaultName === 'string' && defaultName !== '' ? ` · ${defaultName}` : '';
  return `${sameAsMeetings ? 'Same as meetings · ' : ''}System default${name}`;
}

// A microphone list answer with only well-formed devices; anything else is an empty list.
export function micList(answer) {
  const devices = Array.isArray(answer?.devices)
    ? answer.devices.filter((d) => d && typeof d.id === 'string' && d.id !== '').map((d) => ({ id: d.id, name: String(d.name ?? d.id) }))
    : [];
  return { default_name: typeof answer?.default_name === 'string' ? answer.default_name : null, devices };
}

// The option value a select shows for a stored value: its own when the table has it, else none.
export function optionValue(options, stored) {
  return options.some(([v]) => v === stored) ? String(stored) : '';
}

// A settings value with one field of one section replaced.
export function withField(settings, section, key, value) {
  return { ...settings, [section]: { ...settings[section], [key]: value } };
}

// "3 recordings", "1 recording".
export function countText(n) {
  const count = Number(n) || 0;
  return `${count.toLocaleString()} recording${count === 1 ? '' : 's'}`;
}
