// What the main window knows of the program besides the settings: the application info and the
// status of the dictation shortcuts' registration.
import { api } from '../api.js';

/** @typedef {{version?: string, data_dir?: string, windows_name?: string, [key: string]: any}} AppInfo */
/** @typedef {{dictate_error: string | null, paste_last_error: string | null, hands_free_error: string | null}} Registration */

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
  current = $state.raw({ dictate_error: null, paste_last_error: null, hands_free_error: null });

  /** @param {unknown} value a registration status, from `registration` or the "registration" event */
  replace(value) {
    if (value && typeof value === 'object') this.current = /** @type {Registration} */ (value);
  }

  /** Reads `registration`; rejects with the back end's sentence. */
  async load() {
    this.replace(await api.registration());
    return this.current;
  }
}

export const appInfo = new AppInfoState();
export const registration = new RegistrationState();
