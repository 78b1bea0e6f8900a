// What the main window knows of the program besides the settings: the application info and the
// status of the dictation shortcuts' registration.
import { api } from '../api.js';

/** @typedef {{version?: string, data_dir?: string, windows_name?: string, [key: string]: any}} AppInfo */
/**
 * Each shortcut's registration failure, a sentence, or null when it is registered or unset.
 * @typedef {{dictate_error: string | null, paste_last_error: string | null, hands_free_error: string | null,
 *   record_error: string | null, snip_error: string | null, bar_error: string | null}} Registration
 */

/** @type {Registration} */
const NO_ERRORS = Object.freeze({ dictate_error: null, paste_last_error: null, hands_free_error: null, record_error: null, snip_error: null, bar_error: null });

export class AppInfoState {
  /** @type {AppInfo | null} */
  current = $state.raw(null);

  /** Reads `app_info`; rejects with the back end's sentence. */
  async load() {
    const value = await api.appInfo();
    if (value && typeof value === 'object') this.current = value;
    return this.current;
  }
}

export class RegistrationState {
  /** @type {Registration} */
  current = $state.raw(NO_ERRORS);

  /** @param {unknown} value a registration status, from `registration` or the "registration" event; a missing field reads as null */
  replace(value) {
    if (value && typeof value === 'object') this.current = /** @type {Registration} */ ({ ...NO_ERRORS, ...value });
  }

  /** Reads `registration`; rejects with the back end's sentence. */
  async load() {
    this.replace(await api.registration());
    return this.current;
  }
}

export const appInfo = new AppInfoState();
export const registration = new RegistrationState();
