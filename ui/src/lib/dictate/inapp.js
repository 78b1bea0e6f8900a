// In-app dictation: while one of this application's own text fields has the focus, the back end
// sends a finished dictation to this window as "dictation-text" instead of typing it, and the
// text is inserted here, keeping the field's undo history.
import { invoke, listen, windowLabel } from '../ipc.js';

const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password']);

/**
 * @param {Element | null} el
 * @returns {boolean}
 */
export function acceptsText(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'INPUT') {
    const field = /** @type {HTMLInputElement | HTMLTextAreaElement} */ (el);
    if (field.readOnly || field.disabled) return false;
    // The browser reports a missing or unknown type as "text".
    return tag === 'TEXTAREA' || TEXT_TYPES.has(String(field.type ?? 'text').toLowerCase());
  }
  return /** @type {HTMLElement} */ (el).isContentEditable === true;
}

// The element that has the focus, looking into shadow roots.
function focusedElement() {
  let el = document.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  return el === document.body ? null : el;
}

// Puts dictated text into the focused element when that accepts text; answers whether it did.
export function insertDictated(text) {
  const focused = focusedElement();
  if (typeof text !== 'string' || text === '' || !acceptsText(focused)) return false;
  if (focused.tagName === 'TEXTAREA' || focused.tagName === 'INPUT') {
    // Told apart by tag, not `instanceof`: a field inside a frame has the frame's classes.
    const el = /** @type {HTMLInputElement | HTMLTextAreaElement} */ (focused);
    let t = text;
    if (el.tagName === 'INPUT') t = t.replace(/\s*[\r\n]+\s*/g, ' ');
    const value = el.value;
    let start = null;
    let end = null;
    try {
      start = el.selectionStart;
      end = el.selectionEnd;
    } catch {
      // fields such as email report no caret
    }
    const before = start === null || start === undefined ? value : value.slice(0, start);
    if (before !== '' && !/\s$/u.test(before)) t = ' ' + t;
    el.focus();
    let done = false;
    try {
      done = document.execCommand('insertText', false, t);
    } catch {
      done = false;
    }
    if (!done) {
      const s = start ?? value.length;
      const e = end ?? s;
      el.value = value.slice(0, s) + t + value.slice(e);
      try {
        el.setSelectionRange(s + t.length, s + t.length);
      } catch {
        // no caret to place
      }
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return true;
  }
  try {
    return document.execCommand('insertText', false, text);
  } catch {
    return false;
  }
}

let enabled = false;

// Run once when the main or live page starts; later calls do nothing.
export function enableInAppDictation() {
  if (enabled || typeof document === 'undefined') return;
  enabled = true;
  const tell = () => {
    // The next focus change says it again; a missed one only routes one dictation elsewhere.
    invoke('set_accept_dictation', { on: acceptsText(focusedElement()) }).catch(() => {});
  };
  document.addEventListener('focusin', tell, true);
  // Focus leaving an element settles (on the next element or nowhere) after this event.
  document.addEventListener('focusout', () => setTimeout(tell, 0), true);
  window.addEventListener('focus', tell);
  window.addEventListener('blur', tell);
  const label = windowLabel();
  // Without a known window label the page could take another window's text: it does not listen.
  if (label) {
    listen(
      'dictation-text',
      (e) => {
        if (typeof e.payload === 'string') insertDictated(e.payload);
      },
      label,
    );
  }
}
