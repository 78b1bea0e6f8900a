// The meeting recording's state as the recording bar reports it ({state, id, elapsed_ms, paused}).
import { api } from '../api.js';

/** @typedef {{state: string, id?: number, elapsed_ms?: number, paused?: boolean}} Bar */

export const BAR_POLL_MS = 1000;

export class BarState {
  /** @type {Bar} */
  current = $state.raw({ state: 'hidden' });

  recording = $derived(this.current.state === 'recording');

  /** Reads `notes_bar`. A failed read keeps the last state: the bar is only a view of it. */
  refresh() {
    return api.notesBar().then(
      (b) => {
        if (b && typeof b === 'object') this.current = /** @type {Bar} */ (b);
      },
      () => {}, // the last state stays
    );
  }

  /**
   * Reads the state now and then every second while the document is visible.
   * @returns {() => void} stops the reads
   */
  poll() {
    this.refresh();
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') this.refresh();
    }, BAR_POLL_MS);
    return () => clearInterval(timer);
  }
}

export const bar = new BarState();
