// The main window's one place for failures a user should hear of: a short line at the bottom of
// the window naming what failed, until it is dismissed or a while has passed.
// Every sentence shown goes through `errorText` (lib/error-text.js).
import { errorText } from '../error-text.js';

export { errorText } from '../error-text.js';

export const NOTICE_MS = 8000;

/** @typedef {{id: number, text: string}} Notice */

export class Notices {
  /** @type {Notice[]} */
  list = $state.raw([]);
  #next = 1;

  /**
   * Shows a failure: `what` says what was being done ("Loading the settings"), the rejection why.
   * @param {string} what
   * @param {unknown} e
   */
  show(what, e) {
    const id = this.#next++;
    const text = `${what} failed: ${errorText(e)}`;
    this.list = [...this.list.filter((n) => n.text !== text), { id, text }];
    setTimeout(() => this.dismiss(id), NOTICE_MS);
    return id;
  }

  /** @param {number} id */
  dismiss(id) {
    this.list = this.list.filter((n) => n.id !== id);
  }

  /**
   * A rejection handler for `promise.catch(...)` that shows the failure.
   * @param {string} what
   */
  reporter(what) {
    return (/** @type {unknown} */ e) => {
      this.show(what, e);
    };
  }
}

export const notices = new Notices();
