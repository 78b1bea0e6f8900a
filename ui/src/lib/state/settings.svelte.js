// The settings the main window shows and edits: one shared value every page reads.
//
// `current` is what the pages draw: the value the back end last stored, with the edits still on
// their way applied on top, so a control shows its new state at once. `save(change)` takes a
// function of the settings, never a whole value (one built from the copy drawn would undo the
// edits still travelling), and queues it: saves go to the back end one at a time, and each
// applies its change to the value the previous save stored, never to the copy the page had when
// the control was touched. Two edits made within one save's round trip thus both land, whatever
// fields they touch.
//
// A failed save drops its change (the controls go back to the stored value) and rejects with the
// back end's sentence; the saves after it still run, on the stored value. A read (`load`) takes
// its turn in the same queue. `stored` is the value the back end holds, for whatever asks the
// back end about the settings.
import { api } from '../api.js';

/** @typedef {Record<string, any>} Settings */
/** @typedef {(s: Settings) => Settings} Change */

export class SettingsState {
  /** @type {Settings | null} */
  current = $state.raw(null);

  /**
   * The value the back end stored last. What asks the back end about the settings (the chips,
   * the setup check) follows this one: `current` runs ahead of the back end while saves travel.
   * @type {Settings | null}
   */
  stored = $state.raw(null);
  /** @type {Change[]} changes queued or on their way, oldest first */
  #pending = [];
  /** @type {Promise<unknown>} */
  #queue = Promise.resolve();

  #redraw() {
    this.current = this.#pending.reduce((s, change) => (s ? change(s) : s), this.stored);
  }

  /**
   * Takes a settings value the back end sent (a load, an event, a command's answer) as stored.
   * @param {unknown} value
   */
  replace(value) {
    if (!value || typeof value !== 'object') return;
    this.stored = /** @type {Settings} */ (value);
    this.#redraw();
  }

  /**
   * Reads the settings from the back end, in turn with the saves: after every save queued before
   * it, so its answer is never older than what they stored. Rejects with the back end's sentence.
   * @returns {Promise<Settings | null>}
   */
  load() {
    const run = this.#queue.then(async () => {
      this.replace(await api.getSettings());
      return this.current;
    });
    this.#queue = run.catch(() => null);
    return run;
  }

  /**
   * Queues a change and resolves with the stored settings once it is saved.
   * @param {Change} apply a function of the latest settings
   * @returns {Promise<Settings>}
   */
  save(apply) {
    this.#pending.push(apply);
    this.#redraw();
    const run = this.#queue.then(async () => {
      try {
        if (!this.stored) throw 'The settings are not loaded yet.';
        const saved = await api.saveSettings(apply(this.stored));
        if (saved && typeof saved === 'object') this.stored = saved;
        return /** @type {Settings} */ (this.stored);
      } finally {
        this.#pending.splice(this.#pending.indexOf(apply), 1);
        this.#redraw();
      }
    });
    // The queue goes on after a failure; the caller hears of it through `run`.
    this.#queue = run.catch(() => null);
    return run;
  }
}

/** The main window's settings. */
export const settings = new SettingsState();
