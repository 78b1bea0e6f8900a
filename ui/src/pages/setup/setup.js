// The first-run setup's rules, apart from its screen: where it starts, which tile opens, when
// dictation can work, and how a stored key moves the primary speech service.

export const CLOUD_ORDER = Object.freeze(['groq', 'deepgram', 'openai', 'elevenlabs']);

export const CLOUD_NOTES = Object.freeze({
  groq: 'Free plan, very fast.',
  deepgram: 'New accounts get $200 of free credit.',
  openai: 'Pay as you go.',
  elevenlabs: 'Pay as you go.',
});

export const LOCAL_ID = 'parakeet-v2';
export const TRY_LIMIT_S = 15;

/**
 * The dictation's state as the "pill-state" event tells it: 'hidden', 'recording' (hands-free or
 * held, with the time so far and the key that finishes it), 'transcribing', 'done', 'cancelled',
 * 'error' or 'notice' (with `message`), 'mic_muted' or 'nothing_heard'.
 * @typedef {{state: string, hands_free?: boolean, elapsed_ms?: number, finish_key?: string, message?: string}} PillState
 */

// The stored step, 1 when none, kept within 1..5.
export function startStep(settings) {
  const n = Math.floor(Number(settings?.onboarding?.step) || 0);
  if (n <= 0) return 1;
  return Math.min(5, n);
}

export function keySet(keys, provider) {
  return (Array.isArray(keys) ? keys : []).some((k) => k?.provider === provider && k.set === true);
}

// The tile open at the start: the first cloud service with a stored key, else On this PC.
export function firstTile(keys) {
  return CLOUD_ORDER.find((p) => keySet(keys, p)) ?? 'here';
}

export function readyToDictate(keys, local, settings) {
  if (CLOUD_ORDER.some((p) => keySet(keys, p))) return true;
  if (local?.state === 'ready') return true;
  return String(settings?.speech?.primary ?? '').startsWith('local:');
}

// "Ctrl+Space" → "Ctrl + Space".
export function keyText(key) {
  return String(key ?? '')
    .split('+')
    .join(' + ');
}

// The hands-free key's text, or null when hands-free does not run on its own key.
export function handsFreeText(settings) {
  const d = settings?.dictation;
  if (d?.hands_free !== 'key' || !d?.hands_free_hotkey) return null;
  return keyText(d.hands_free_hotkey);
}

export function downloadPercent(model) {
  const total = Number(model?.total) || 0;
  if (total <= 0) return 0;
  return Math.min(100, Math.floor(((Number(model?.done) || 0) / total) * 100));
}

// After a key change: a cloud primary without a key gives way to the first service that has
// one, leaving out the ids in `failed` (keys whose last test failed); a fallback equal to it is
// cleared. Answers the same value when nothing changes.
export function withKeyedPrimary(settings, keys, failed = []) {
  const primary = String(settings?.speech?.primary ?? '');
  if (primary.startsWith('local:') || keySet(keys, primary)) return settings;
  const next = CLOUD_ORDER.find((p) => keySet(keys, p) && !failed.includes(p));
  if (!next || next === primary) return settings;
  const speech = { ...settings.speech, primary: next };
  if (speech.fallback === next) speech.fallback = null;
  return { ...settings, speech };
}

// The settings with what `local_use` stored taken from its answer (the dictation model and its
// fallback, the notes engine and its model); every other field stays as it is.
export function withLocalUse(settings, answer) {
  if (!answer?.speech || !answer?.notes) return settings;
  return {
    ...settings,
    speech: { ...settings.speech, primary: answer.speech.primary, fallback: answer.speech.fallback ?? null },
    notes: { ...settings.notes, engine: answer.notes.engine, engine_model: answer.notes.engine_model ?? '' },
  };
}

// The microphone choices: the system default first (value ''), then each device.
export function micOptions(list) {
  const name = list?.default_name;
  const first = { value: '', text: name ? `System default · ${name}` : 'System default' };
  const devices = (Array.isArray(list?.devices) ? list.devices : []).map((d) => ({ value: String(d.id), text: String(d.name ?? d.id) }));
  return [first, ...devices];
}

// The local model entry from a `local_models` answer (an object with `models`, or a list).
export function localEntry(answer) {
  const list = Array.isArray(answer) ? answer : Array.isArray(answer?.models) ? answer.models : [];
  return list.find((m) => m?.id === LOCAL_ID) ?? null;
}
