// The live window's transcript lines: the update rules, and the blocks they are drawn in (every
// line in exactly one block, in order; a change touches only the blocks that hold what changed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LiveLines, BLOCK_LINES } from '../../src/live-lines.js';

const line = (id, start_ms, text = `line ${id}`) => ({ id, start_ms, end_ms: start_ms + 900, speaker: 's1', text, final: true, who: null });
const ids = (lines) => lines.map((l) => l.id);

// The rules as they read: drop the removed ids; replace an upserted id where it stands, or else
// insert before the first line that starts later, or at the end.
function plain(lines, remove, upsert) {
  let next = lines.filter((l) => !remove.includes(l.id));
  for (const u of upsert) {
    if (!u || typeof u !== 'object') continue;
    const at = next.findIndex((l) => l.id === u.id);
    if (at >= 0) {
      next[at] = u;
      continue;
    }
    const before = next.findIndex((l) => l.start_ms > u.start_ms);
    if (before < 0) next.push(u);
    else next.splice(before, 0, u);
  }
  return next;
}

// Every line in exactly one non-empty block, in order, no block twice the size or larger.
function checkBlocks(t, size) {
  assert.deepEqual(t.blocks.flatMap((b) => b.lines), t.lines);
  for (const b of t.blocks) {
    assert.ok(b.lines.length > 0, 'no empty block');
    assert.ok(b.lines.length < 2 * size, `a block of ${b.lines.length} lines`);
  }
  assert.equal(new Set(t.blocks.map((b) => b.key)).size, t.blocks.length, 'one key per block');
}

test('updates: in place, by start time, after equal starts, removals, odd items', () => {
  const start = [line(1, 0), line(2, 12_000), line(3, 29_500), line(4, 41_000)];
  const cases = [
    ['a known id keeps its place though its start moved', [], [line(2, 35_000, 'moved')], [1, 2, 3, 4]],
    ['a new line with an equal start goes after', [], [line(5, 29_500)], [1, 2, 3, 5, 4]],
    ['a new line first', [], [line(6, -1)], [6, 1, 2, 3, 4]],
    ['a new line last', [], [line(7, 90_000)], [1, 2, 3, 4, 7]],
    ['removals first, absent ids ignored', [2, 99], [line(2, 12_000, 'back')], [1, 2, 3, 4]],
    ['an id upserted twice in one update', [], [line(8, 50_000, 'a'), line(8, 1_000, 'b')], [1, 2, 3, 4, 8]],
    ['anything but an object is skipped', [], [null, 7, 'x', line(9, 45_000)], [1, 2, 3, 4, 9]],
  ];
  for (const [what, remove, upsert, want] of cases) {
    for (const size of [1, 2, BLOCK_LINES]) {
      const t = new LiveLines(size);
      t.reset(start);
      assert.equal(t.update(remove, upsert), true, what);
      assert.deepEqual(ids(t.lines), want, `${what} (blocks of ${size})`);
      assert.deepEqual(t.lines, plain(start, remove, upsert), `${what} (blocks of ${size})`);
      checkBlocks(t, size);
    }
  }
  const t = new LiveLines(2);
  t.reset(start);
  const before = t.lines;
  for (const [remove, upsert] of [[[99], []], [[], []], [undefined, undefined], [[], [null]]]) assert.equal(t.update(remove, upsert), false);
  assert.equal(t.lines, before, 'nothing changed, nothing replaced');
});

test('reset: odd items and later duplicates of an id are left out', () => {
  const t = new LiveLines(2);
  t.reset([line(1, 0), null, 'x', line(2, 5), line(1, 9, 'again'), line(3, 10)]);
  assert.deepEqual(ids(t.lines), [1, 2, 3]);
  assert.equal(t.lines[0].text, 'line 1');
  checkBlocks(t, 2);
  for (const odd of [null, {}, 'lines']) {
    t.reset(odd);
    assert.deepEqual(t.lines, []);
    assert.deepEqual(t.blocks, []);
  }
});

test('a line added at the end of a long transcript touches only the last block', () => {
  const t = new LiveLines(50);
  t.reset(Array.from({ length: 3000 }, (_, i) => line(i + 1, i * 1000)));
  assert.equal(t.blocks.length, 60);
  const before = t.blocks;
  t.update([], [line(3001, 3_000_000)]);
  assert.equal(t.blocks.length, 61, 'the last block was full');
  t.update([], [line(3002, 3_001_000)]);
  t.update([], [{ ...line(3002, 3_001_000), text: 'final text' }]);
  assert.deepEqual(t.blocks.slice(0, 60), before, 'the earlier blocks are the same objects');
  assert.deepEqual(ids(t.blocks[60].lines), [3001, 3002]);
  assert.equal(t.lines.length, 3002);
  // A line changed in the middle redraws its own block alone.
  t.update([], [{ ...line(1510, 1_509_000), text: 'corrected' }]);
  const changed = t.blocks.filter((b, i) => b !== before[i]).map((b) => b.key);
  assert.deepEqual(changed, [before[30].key, t.blocks[60].key]);
});

test('against the rules: random updates keep every line where the rules put it, and rows in their blocks', () => {
  // A fixed seed: the same sequence on every run.
  let seed = 7;
  const rand = (n) => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) % n;
  };
  for (const size of [1, 3, 8]) {
    const t = new LiveLines(size);
    let want = [];
    let nextId = 1;
    t.reset(want);
    for (let step = 0; step < 600; step++) {
      const remove = [];
      const upsert = [];
      for (let k = rand(3); k > 0; k--) if (want.length) remove.push(want[rand(want.length)].id);
      if (rand(5) === 0) remove.push(10_000 + rand(5));
      for (let k = rand(4); k > 0; k--) {
        // Mostly at the end, often in place, sometimes out of order or on an equal start.
        const r = rand(10);
        if (r < 5) upsert.push(line(nextId++, 1000 * step + rand(1000)));
        else if (r < 8 && want.length) upsert.push({ ...want[rand(want.length)], text: `edit ${step}` });
        else upsert.push(line(nextId++, want.length ? want[rand(want.length)].start_ms : 0));
      }
      const homes = new Map(t.blocks.flatMap((b) => b.lines.map((l) => [l.id, b.key])));
      const kept = new Map(t.blocks.map((b) => [b.key, b]));
      const keptLines = t.blocks.map((b) => [b, b.lines.slice()]);
      const changed = t.update(remove, upsert);
      // The page sees a change by a new object: the earlier blocks are left as they were.
      for (const [b, lines] of keptLines) assert.deepEqual(b.lines, lines, `block ${b.key} edited in place`);
      want = plain(want, remove, upsert);
      assert.deepEqual(t.lines, want, `step ${step}, blocks of ${size}`);
      checkBlocks(t, size);
      if (!changed) continue;
      // A line stays in its block unless that block was cut in two (or the line was removed and
      // added again); a block whose lines changed
      // is a new object.
      const cut = new Set(t.blocks.filter((b) => !kept.has(b.key)).map((b) => b.key));
      for (const b of t.blocks) {
        for (const l of b.lines) if (homes.has(l.id) && !remove.includes(l.id) && !cut.has(b.key)) assert.equal(homes.get(l.id), b.key, `line ${l.id} moved`);
        const old = kept.get(b.key);
        const same = old && old.lines.length === b.lines.length && old.lines.every((l, i) => l === b.lines[i]);
        if (old && !same) assert.notEqual(b, old, `block ${b.key} changed in place`);
      }
    }
  }
});
