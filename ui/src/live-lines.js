// The live window's transcript: its lines in order, and the same lines in blocks for drawing.
//
// The page draws each block in an element of its own. A change then reconciles and lays out the
// block it touches and the short list of blocks, not every row: the browser lays out a parent's
// children one by one, and takes a block whose rows didn't change whole from its last layout, so
// following the end of a three-hour meeting costs what it costs in its first minutes.
//
// A line stays in the block it went into, so a change never moves or redraws another line's row
// (an open picker keeps its anchor, a focused button its focus). A new line goes into the block of
// the line it is put before; one at the end into the last block, or a new one once the last holds
// `size` lines. A block that grows to twice that (lines arriving out of order into one place) is
// cut in two, which redraws its second half once.
//
// Changes follow the "live" event's rules: removed ids are dropped; an upserted line replaces the
// line with its id where it stands, even when its start moved, or else goes before the first line
// that starts later than it, or at the end.

export const BLOCK_LINES = 50;

/** @typedef {{key: number, lines: any[]}} LineBlock */

export class LiveLines {
  /** Every line in order; a new array after each change. @type {any[]} */
  lines = [];
  /** The lines in blocks; a new array after each change, in which an unchanged block keeps its object. @type {LineBlock[]} */
  blocks = [];
  #size;
  /** Line id → the key of the block that holds it. @type {Map<any, number>} */
  #home = new Map();
  #nextKey = 1;

  constructor(size = BLOCK_LINES) {
    this.#size = Math.max(1, Math.floor(size));
  }

  // Starts again from a whole transcript. Anything but an object is left out, and so is a line
  // whose id came earlier (the update rules keep one line per id).
  /** @param {unknown} lines */
  reset(lines) {
    this.#home = new Map();
    /** @type {LineBlock[]} */
    const blocks = [];
    for (const line of Array.isArray(lines) ? lines : []) {
      if (!line || typeof line !== 'object' || this.#home.has(line.id)) continue;
      let last = blocks[blocks.length - 1];
      if (!last || last.lines.length >= this.#size) blocks.push((last = { key: this.#nextKey++, lines: [] }));
      last.lines.push(line);
      this.#home.set(line.id, last.key);
    }
    this.blocks = blocks;
    this.lines = blocks.flatMap((b) => b.lines);
  }

  // Applies an update's removals, then its upserts in order. Returns whether a line changed.
  /** @param {unknown} remove @param {unknown} upsert */
  update(remove, upsert) {
    const blocks = this.blocks.slice();
    // Blocks copied for this change, which may be edited in place.
    const copied = new Set();
    /** @param {number} key */
    const open = (key) => {
      const at = blocks.findIndex((b) => b.key === key);
      if (!copied.has(blocks[at])) {
        blocks[at] = { key, lines: blocks[at].lines.slice() };
        copied.add(blocks[at]);
      }
      return at;
    };
    let changed = false;
    for (const id of Array.isArray(remove) ? remove : []) {
      const key = this.#home.get(id);
      if (key === undefined) continue;
      const { lines } = blocks[open(key)];
      const at = lines.findIndex((l) => l.id === id);
      lines.splice(at, 1);
      this.#home.delete(id);
      changed = true;
    }
    for (const line of Array.isArray(upsert) ? upsert : []) {
      if (!line || typeof line !== 'object') continue;
      changed = true;
      const key = this.#home.get(line.id);
      if (key !== undefined) {
        const { lines } = blocks[open(key)];
        lines[lines.findIndex((l) => l.id === line.id)] = line;
        continue;
      }
      this.#insert(blocks, open, line);
    }
    if (!changed) return false;
    this.blocks = blocks.filter((b) => b.lines.length > 0);
    this.lines = this.blocks.flatMap((b) => b.lines);
    return true;
  }

  /** @param {LineBlock[]} blocks @param {(key: number) => number} open @param {any} line */
  #insert(blocks, open, line) {
    // The first line that starts later: its block and its place there.
    let bi = 0;
    let li = -1;
    for (; bi < blocks.length; bi++) {
      li = blocks[bi].lines.findIndex((l) => l.start_ms > line.start_ms);
      if (li >= 0) break;
    }
    if (li < 0) {
      // At the end: in the last block while it has room.
      let last = blocks.length - 1;
      while (last >= 0 && blocks[last].lines.length === 0) last--;
      if (last < 0 || blocks[last].lines.length >= this.#size) {
        const block = { key: this.#nextKey++, lines: [line] };
        blocks.push(block);
        this.#home.set(line.id, block.key);
        return;
      }
      blocks[open(blocks[last].key)].lines.push(line);
      this.#home.set(line.id, blocks[last].key);
      return;
    }
    const at = open(blocks[bi].key);
    blocks[at].lines.splice(li, 0, line);
    this.#home.set(line.id, blocks[at].key);
    if (blocks[at].lines.length >= 2 * this.#size) {
      const tail = { key: this.#nextKey++, lines: blocks[at].lines.splice(this.#size) };
      for (const l of tail.lines) this.#home.set(l.id, tail.key);
      blocks.splice(at + 1, 0, tail);
    }
  }
}
