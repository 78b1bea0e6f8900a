// Home's counters, formats and change pills.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { firstName, formatDay, formatRecorded, formatSaved, minutesSaved, noteMinutes, shortcuts, tiles } from '../../src/pages/home/home.js';

const side = (words, dictations, spoken_ms) => ({ words, dictations, spoken_ms });

test('greeting: the profile name, else the system name, else "there"', () => {
  assert.equal(firstName({ profile: { name: '  Ada Lovel ' } }, { windows_name: 'x' }), 'Ada');
  assert.equal(firstName({ profile: { name: '' } }, { windows_name: 'Grace H' }), 'Grace');
  assert.equal(firstName({ profile: {} }, { windows_name: null }), 'there');
});

test('time saved and recorded length', () => {
  assert.equal(formatSaved(minutesSaved(side(100, 1, 120000))), '1 min');
  assert.equal(formatSaved(minutesSaved(side(4000, 1, 3600000))), '40 min');
  assert.equal(formatSaved(minutesSaved(side(6000, 1, 1800000))), '2.0 h');
  assert.equal(minutesSaved(side(10, 1, 600000)), 0);
  assert.equal(formatRecorded((2 * 60 + 18) * 60000), '2.3 hours');
  assert.equal(noteMinutes(20000), 1);
  assert.equal(formatDay('2024-03-05', new Date(2026, 0, 1)), 'Mar 5, 2024');
  assert.equal(formatDay('2026-03-05', new Date(2026, 5, 1)), 'Mar 5');
  assert.equal(formatDay('junk'), null);
});

test('change pills', () => {
  const stats = (now, prev) => ({ dictation: { '7d': { now: side(now, 1, 0), prev }, all: { now: side(5000, 9, 0) } }, notes: {} });
  const words = (s, range = '7d') => tiles(s, range)[0];
  assert.deepEqual(words(stats(50, side(100, 2, 0))).pill, { text: '▼ 50% vs prior 7 days', down: true });
  assert.deepEqual(words(stats(100, side(100, 2, 0))).pill, { text: 'No change vs prior 7 days', down: false });
  assert.deepEqual(words(stats(10, side(0, 0, 0))).pill, { text: 'First week', down: false });
  assert.deepEqual(words(stats(10, undefined)).pill, { text: 'First week', down: false });
  assert.deepEqual(words(stats(1240, undefined), 'all').pill, { text: '+1,240 last 7 days', down: false });
  assert.equal(words(stats(1240, undefined), 'all').value, '5,000');
  // Unloaded, or bad input: dashes and no pills, no crash.
  for (const s of [null, { dictation: { '7d': { now: side(-5, -1, -3), prev: side(-1, -1, -1) } } }, {}]) {
    for (const t of tiles(s, '7d')) assert.ok(!/NaN|-/.test(t.value) && t.pill === null, JSON.stringify(t));
  }
});

test('shortcuts: the hands-free key only in "key" mode, the record key when set', () => {
  const s = { dictation: { hotkey: 'Ctrl+Space', hands_free: 'tap', hands_free_hotkey: 'Ctrl+H' }, notes: { hotkey: '' } };
  assert.deepEqual(shortcuts(s).map((r) => r[0]), ['Ctrl+Space']);
  s.dictation.hands_free = 'key';
  s.notes.hotkey = 'Ctrl+Alt+N';
  assert.deepEqual(shortcuts(s).map((r) => r[0]), ['Ctrl+Space', 'Ctrl+H', 'Ctrl+Alt+N']);
  s.notes.hotkey = null;
  assert.equal(shortcuts(s).length, 2);
});
