// The state one note page shares between its parts (the page, the transcript, the speakers):
// the note, the flash and the undo toast, the line being edited and its replace offer, the
// popovers and the "Same person?" question, the people lists, the player's handle and position,
// and the turn cycle of the speakers' play buttons. Every edit is one back-end command that
// answers the whole note, which replaces the page's copy; a failure shows its sentence as the
// flash and leaves the note as it was.
import { api } from '../../lib/api.js';
import { fixScope } from '../../lib/dictate.js';
import {
  oneWordChange,
  replaceOffer,
  applyPlan,
  applyToast,
  speakerOf,
  speakerGroups,
  labelOf,
  isMine,
  sideOf,
  namedLike,
  flashMs,
  newCycle,
  seekCycle,
  turnStep,
} from './note.js';

export const TOAST_MS = 7000;
export const LEFT_OUT_TOAST_MS = 10_000;

/**
 * The note audio player's handle as the page uses it.
 * @typedef {object} Player
 * @property {(ms: number, play?: boolean, side?: string | null) => void} seek
 * @property {(from: number, to: number, side?: string | null) => void} playRange
 * @property {(until: number | null) => void} resume
 * @property {() => number} position
 * @property {() => void} toggle
 * @property {(seconds: number) => void} skip
 */

/** @param {unknown} e */
export function sentence(e) {
  return e instanceof Error ? e.message : String(e);
}

export class NoteEditor {
  /** @type {number} */
  id;
  /** @type {any} */
  note = $state.raw(null);
  gone = $state(false);
  flash = $state('');
  /** @type {{text: string, undo: boolean} | null} */
  toast = $state(null);
  /** @type {number} */
  editing = $state(-1);
  editText = $state('');
  /** @type {any} */
  offer = $state(null);
  /** @type {any} */
  popover = $state(null);
  /** @type {string | null} */
  actionsFor = $state(null);
  /** @type {{name: string, other: string, yes: () => void, no: () => void} | null} */
  merge = $state(null);
  people = $state.raw({ recent: [], known: [] });
  cycle = $state.raw(newCycle());
  tab = $state('summary');
  /** @type {Player | null} */
  player = $state.raw(null);
  playing = $state(false);
  position = $state(0);
  follow = $state(true);

  groups = $derived(speakerGroups(this.note));
  busy = $derived(this.note?.status === 'processing' || this.note?.status === 'recording');
  hasAudio = $derived(!!this.note?.has_audio);

  #flashTimer = 0;
  #toastTimer = 0;

  /** @param {number} id */
  constructor(id) {
    this.id = id;
  }

  /** Stops the page's timers (the page is going). */
  close() {
    clearTimeout(this.#flashTimer);
    clearTimeout(this.#toastTimer);
  }

  /** @param {string} text */
  showFlash(text) {
    clearTimeout(this.#flashTimer);
    this.flash = text;
    this.#flashTimer = window.setTimeout(() => (this.flash = ''), flashMs(text));
  }

  /**
   * @param {string} text
   * @param {boolean} undo
   * @param {number} ms
   */
  showToast(text, undo, ms = TOAST_MS) {
    clearTimeout(this.#toastTimer);
    this.toast = { text, undo };
    this.#toastTimer = window.setTimeout(() => (this.toast = null), ms);
  }

  hideToast() {
    clearTimeout(this.#toastTimer);
    this.toast = null;
  }

  /**
   * Runs one edit: its answer (the note, or {note, count}) replaces the page's note. Answers the
   * raw answer, or undefined after a failure (then flashed).
   * @param {Promise<any>} call
   */
  async edit(call) {
    try {
      const answer = await call;
      const note = answer && typeof answer === 'object' && 'note' in answer && 'count' in answer ? answer.note : answer;
      if (note && typeof note === 'object' && note.id === this.id) this.note = note;
      return answer ?? null;
    } catch (e) {
      this.showFlash(sentence(e));
      return undefined;
    }
  }

  /** Reads the people lists again; a failure keeps the lists. */
  readPeople() {
    api.notesPeople().then(
      (p) => {
        if (p && typeof p === 'object') this.people = { recent: p.recent ?? [], known: p.known ?? [] };
      },
      () => {},
    );
  }

  // ---- editing a line ----

  /** @param {number} index */
  startEdit(index) {
    this.editing = index;
    this.editText = this.note?.segments?.[index]?.text ?? '';
    this.offer = null;
  }

  cancelEdit() {
    this.editing = -1;
  }

  async commitEdit() {
    const index = this.editing;
    if (index < 0) return;
    this.editing = -1;
    const typed = this.editText;
    const before = this.note?.segments?.[index]?.text ?? '';
    if (typed.trim() === '' || typed.trim() === before.trim()) return;
    const answer = await this.edit(api.notesEditLine(this.id, index, typed));
    if (answer === undefined) return;
    this.showToast('Line edited', true);
    const change = oneWordChange(before, typed);
    if (change) this.offer = replaceOffer(this.note, index, change);
  }

  async applyOffer() {
    const offer = this.offer;
    if (!offer) return;
    this.offer = null;
    const plan = applyPlan(offer);
    let replaced = null;
    let added = false;
    if (plan.replace) {
      const answer = await this.edit(api.notesReplaceAll(this.id, offer.from, offer.to, offer.inSummary));
      if (answer === undefined) return;
      replaced = Number(answer?.count ?? 0);
    }
    if (plan.dict) {
      try {
        await api.dictionaryAdd(offer.from, offer.to);
        added = true;
      } catch (e) {
        this.showFlash(sentence(e));
      }
    }
    const text = applyToast(offer.from, offer.to, replaced, added);
    if (text) this.showToast(text, replaced !== null);
  }

  /** @param {number} index */
  async revert(index) {
    if ((await this.edit(api.notesRevertLine(this.id, index))) !== undefined) this.showToast('Line reverted', true);
  }

  async undo() {
    this.hideToast();
    await this.edit(api.notesUndo(this.id));
  }

  // ---- popovers ----

  /**
   * @param {number} index
   * @param {HTMLElement} anchor
   */
  openLinePopover(index, anchor) {
    if (this.popover?.kind === 'line' && this.popover.index === index) {
      this.popover = null;
      return;
    }
    const key = this.note?.segments?.[index]?.speaker;
    const sp = speakerOf(this.note, key);
    const scope = isMine(sp) ? 'line' : fixScope(key, { [key]: String(sp?.name ?? '').trim() });
    this.popover = { kind: 'line', key, index, anchor, scope };
    this.readPeople();
  }

  /**
   * @param {string} key
   * @param {HTMLElement} anchor
   */
  openSpeakerPopover(key, anchor) {
    this.popover = this.popover?.kind === 'speaker' && this.popover.key === key ? null : { kind: 'speaker', key, anchor };
    this.readPeople();
  }

  closePopover() {
    this.popover = null;
  }

  /** Whether the line popover's choice goes to the whole speaker. */
  toSpeaker() {
    const p = this.popover;
    return !!p && p.scope === 'speaker' && !isMine(speakerOf(this.note, p.key));
  }

  /** @param {string} into */
  async chipChosen(into) {
    const p = this.popover;
    if (!p) return;
    const whole = this.toSpeaker();
    this.popover = null;
    if (whole) {
      await this.mergeInto(p.key, into);
      return;
    }
    await this.reassign(p.index, into, null, p.scope === 'following');
  }

  /** @param {string} picked */
  async lineNamePicked(picked) {
    const p = this.popover;
    const name = String(picked ?? '').trim();
    if (!p || name === '') return;
    const whole = this.toSpeaker();
    this.popover = null;
    if (whole) {
      await this.rename(p.key, name);
      return;
    }
    const holder = namedLike(this.note, name, null);
    if (holder && holder.key === p.key) return;
    if (holder) await this.reassign(p.index, holder.key, null, p.scope === 'following');
    else await this.reassign(p.index, null, name, p.scope === 'following');
  }

  /**
   * @param {number} index
   * @param {string | null} key
   * @param {string | null} newName
   * @param {boolean} following
   */
  async reassign(index, key, newName, following) {
    const answer = await this.edit(api.notesReassign(this.id, index, key, newName, following));
    if (answer === undefined) return;
    this.showToast(following ? 'Lines moved to another speaker' : 'Line moved to another speaker', true);
    this.readPeople();
  }

  /**
   * @param {string} from
   * @param {string} into
   */
  async mergeInto(from, into) {
    const a = labelOf(this.note, from);
    const b = labelOf(this.note, into);
    if ((await this.edit(api.notesMergeSpeakers(this.id, from, into))) !== undefined) this.showToast(`Merged ${a} into ${b}`, true);
  }

  /**
   * Renames a speaker; a name another speaker has asks "Same person?" first.
   * @param {string} key
   * @param {string} typed
   */
  async rename(key, typed) {
    const name = String(typed ?? '').trim();
    const sp = speakerOf(this.note, key);
    if (!sp || name === String(sp.name ?? '').trim()) return;
    const other = namedLike(this.note, name, key);
    if (name !== '' && other) {
      this.merge = {
        name,
        other: `${labelOf(this.note, other.key)}`,
        yes: () => {
          this.merge = null;
          this.mergeInto(key, other.key);
        },
        no: () => {
          this.merge = null;
          this.giveName(key, name);
        },
      };
      return;
    }
    await this.giveName(key, name);
  }

  /**
   * @param {string} key
   * @param {string} name
   * @param {string | null} toast
   */
  async giveName(key, name, toast = null) {
    if ((await this.edit(api.notesSpeaker(this.id, key, name))) === undefined) return;
    this.showToast(toast ?? (name === '' ? 'Name cleared' : `Renamed to ${name}`), true);
    this.readPeople();
  }

  /** @param {string} key */
  async thisIsMe(key) {
    this.actionsFor = null;
    await this.edit(api.notesThisIsMe(this.id, key));
  }

  // ---- leaving out ----

  /** From the line popover: the whole speaker or the line (and those after it). */
  async leaveOutFromPopover() {
    const p = this.popover;
    if (!p) return;
    const whole = this.toSpeaker();
    this.popover = null;
    if (whole) await this.leaveOutSpeaker(p.key);
    else await this.leaveOut({ index: p.index, following: p.scope === 'following' }, null);
  }

  /** @param {string} key */
  async leaveOutSpeaker(key) {
    this.actionsFor = null;
    await this.leaveOut({ speaker: key }, labelOf(this.note, key));
  }

  /**
   * @param {object} opts
   * @param {string | null} label
   */
  async leaveOut(opts, label) {
    const before = this.note?.left_out?.length ?? 0;
    if ((await this.edit(api.notesLeaveOut(this.id, opts))) === undefined) return;
    const n = Math.max(1, (this.note?.left_out?.length ?? 0) - before);
    const text = label !== null ? `${label} left out of this note` : `${n} ${n === 1 ? 'line' : 'lines'} left out of this note`;
    this.showToast(text, true, LEFT_OUT_TOAST_MS);
    this.readPeople();
  }

  /** @param {object} opts {index} of a left-out line or {speaker} */
  async includeAgain(opts) {
    if ((await this.edit(api.notesIncludeAgain(this.id, opts))) !== undefined) this.showToast('Part of the meeting again', true);
  }

  // ---- playback ----

  /**
   * Plays from a time with a side; any seek ends the turn being played.
   * @param {number} ms
   * @param {string | null} side
   */
  seek(ms, side = null) {
    this.cycle = seekCycle(this.cycle);
    this.player?.seek(ms, true, side);
  }

  /** A seek inside the player: the turn being played ends, the turns are kept. */
  seekDone() {
    this.cycle = seekCycle(this.cycle);
  }

  /**
   * A speaker's play button: the next of their lines, or pause, or resume inside the turn.
   * @param {string} key
   * @param {boolean} leftOut
   */
  playTurn(key, leftOut) {
    const player = this.player;
    if (!player) return;
    const group = leftOut ? this.groups.leftOut : this.groups.active;
    const entry = group.find((g) => g.speaker.key === key);
    if (!entry) return;
    const { cycle, action } = turnStep(this.cycle, key, entry.lines, { playing: this.playing, position: player.position() });
    this.cycle = cycle;
    if (!action) return;
    if (action.kind === 'toggle') player.toggle();
    else if (action.kind === 'resume') player.resume(action.until);
    else {
      const side = leftOut ? 'others' : sideOf(entry.speaker);
      if (action.to === null) player.seek(action.from, true, side);
      else player.playRange(action.from, action.to, side);
      this.follow = true;
      if (!leftOut) this.tab = 'transcript';
    }
  }
}
