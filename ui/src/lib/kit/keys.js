// Shortcut recording: the name of a physical key and the text of a pressed combination.

const SAME = new Set(['Space', 'Enter', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp', 'PageDown', 'Pause', 'CapsLock', 'ScrollLock']);
/** @type {Record<string, string>} */
const NAMES = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
};

// The key's name, or null for a key that has none (a bare modifier, Escape, media keys).
/**
 * @param {unknown} code A KeyboardEvent's `code`.
 * @returns {string | null}
 */
export function keyName(code) {
  if (typeof code !== 'string') return null;
  if (SAME.has(code)) return code;
  if (code in NAMES) return NAMES[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  return null;
}

// "Ctrl+Alt+Shift+Win+K" from a key event, or null when the key has no name. The Super key is Win.
/**
 * @param {{ code: string, ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean }} e
 * @returns {string | null}
 */
export function comboText(e) {
  const name = keyName(e.code);
  if (!name) return null;
  const mods = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Win'].filter(Boolean);
  return [...mods, name].join('+');
}
