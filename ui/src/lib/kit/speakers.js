// Which speech engines can tell the people on a call apart, and the offer to use Deepgram for
// meeting notes once its key is stored.

export const KEY_HINTS = Object.freeze({
  groq: { free: true, hint: 'Free tier, no card needed.' },
  deepgram: { free: true, hint: '$200 of free credit, no card needed.' },
  google: { free: true, hint: 'Free to use in Google AI Studio.' },
});

export const DEEPGRAM_NOTES_OFFER = Object.freeze({
  label: 'Also use Deepgram for Meeting notes',
  help: 'Deepgram tells the other people on a call apart. Your meeting audio will be sent to Deepgram. Change it any time under What each job uses.',
});

export const NO_SPEAKERS_NOTE = "Can't tell speakers apart: notes label lines Me / Them";

/**
 * @param {unknown} engine A speech engine id ("deepgram", "local:…").
 * @returns {boolean}
 */
export function identifiesSpeakers(engine) {
  return engine === 'deepgram' || engine === 'elevenlabs' || (typeof engine === 'string' && engine.startsWith('local:'));
}

/**
 * @param {unknown} engine
 * @param {unknown} diarize The notes' "identify speakers" setting.
 * @param {((engine: string) => boolean) | undefined} [isReady] Whether a local engine's speaker models are in place.
 * @returns {boolean}
 */
export function canTellSpeakers(engine, diarize, isReady) {
  if (typeof engine !== 'string' || !identifiesSpeakers(engine) || !diarize) return false;
  return engine.startsWith('local:') ? Boolean(isReady?.(engine)) : true;
}

/**
 * @param {string} provider The provider whose key was just stored.
 * @param {boolean} storedBefore Whether it had a key before.
 * @param {unknown} notesEngine The notes engine now.
 * @returns {boolean}
 */
export function offersDeepgramForNotes(provider, storedBefore, notesEngine) {
  return provider === 'deepgram' && !storedBefore && notesEngine !== 'deepgram' && !identifiesSpeakers(notesEngine);
}

// A new settings value with Deepgram as the notes engine, or the very same value when the offer
// does not apply or was declined (callers compare identity to know whether to save).
/**
 * @template {{ notes?: object }} S
 * @param {S} settings
 * @param {string} provider
 * @param {boolean} storedBefore
 * @param {boolean} accepted
 * @returns {S}
 */
export function withDeepgramForNotes(settings, provider, storedBefore, accepted) {
  if (!accepted || !offersDeepgramForNotes(provider, storedBefore, settings?.notes?.engine)) return settings;
  return { ...settings, notes: { ...settings.notes, engine: provider, engine_model: '' } };
}

/**
 * @param {unknown} live The offer was made by a key stored in this visit.
 * @param {unknown} storedNow Whether Deepgram's key is stored.
 * @param {unknown} notesEngine
 * @returns {boolean}
 */
export function showDeepgramOffer(live, storedNow, notesEngine) {
  return Boolean(live) && Boolean(storedNow) && offersDeepgramForNotes('deepgram', false, notesEngine);
}
