// The main window's one place for failures a user should hear of: a short line at the bottom of
// the window naming what failed, until it is dismissed or a while has passed.
//
// Every sentence shown to a user goes through `errorText`: a command the back end does not carry
// yet answers "Not available yet: <command>", a developer's text that must never reach the page;
// it becomes a sentence about the feature instead.

const UNBUILT = 'Not available yet: ';

// Features by the prefix of their commands' names, for the sentence that replaces the above.
const FEATURES = [
  ['notes_', "Meeting notes aren't available in this version yet."],
  ['search_', "Search isn't available in this version yet."],
  ['ask', "Ask isn't available in this version yet."],
];

export const UNBUILT_TEXT = "This isn't available in this version yet.";

/**
 * The sentence to show for a rejection (the back end's error sentence, or an Error).
 * @param {unknown} e
 * @returns {string}
 */
export function errorText(e) {
  const text = e instanceof Error ? e.message : String(e ?? '');
  if (!text.startsWith(UNBUILT)) return text;
  const command = text.slice(UNBUILT.length).trim();
  return FEATURES.find(([prefix]) => command.startsWith(prefix))?.[1] ?? UNBUILT_TEXT;
}

/**
 * Whether a rejection says the command has no body in this version.
 * @param {unknown} e
 */
export function isUnbuilt(e) {
  return String(e ?? '').startsWith(UNBUILT);
}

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
