// Which fonts really loaded, told to the back end for its diagnostics.
import { invoke } from './ipc.js';

// True when a face for `spec` loaded; a face whose file could not be fetched counts as missing.
// Any other failure is the font loading failing outright, and is thrown.
async function found(fonts, spec) {
  try {
    const faces = await fonts.load(spec);
    return faces.some((f) => f.status === 'loaded');
  } catch (err) {
    if (err && err.name === 'NetworkError') return false;
    throw err;
  }
}

// Builds the report for `label` ("pill", "bar"), sends it with "ui_font" without waiting for
// the answer, and returns it.
export async function fontReport(label, fonts = globalThis.document?.fonts) {
  let font;
  try {
    const [sans, mono] = await Promise.all([found(fonts, '500 13px Geist'), found(fonts, "13px 'Geist Mono'")]);
    font = (sans ? 'Geist' : 'fallback (Geist missing)') + (mono ? ' + Geist Mono' : ' + fallback mono');
  } catch {
    font = 'fallback (fonts failed to load)';
  }
  // A report only: the page keeps the font it could load either way.
  invoke('ui_font', { label, font }).catch(() => {});
  return font;
}
