// The Usage & cost page's formats, sort and price reading.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  barWidth,
  dictationMinutes,
  meetingHours,
  monthLabel,
  nextSort,
  providerName,
  readPrice,
  rowLength,
  rowMoney,
  sortRows,
  tileMoney,
  utcDay,
} from '../../src/pages/usage/usage.js';

test('money: tiles with two decimals and "<$0.01", rows with three', () => {
  const cases = [
    [0.004, '<$0.01', '$0.004'],
    [0, '$0.00', '$0.000'],
    [0.01, '$0.01', '$0.010'],
    [12.3456, '$12.35', '$12.346'],
    [null, '$0.00', '$0.000'],
  ];
  for (const [usd, tile, row] of cases) {
    assert.equal(tileMoney(usd), tile, `tile ${usd}`);
    assert.equal(rowMoney(usd), row, `row ${usd}`);
  }
});

test('lengths: whole minutes at least 1, hours from one hour up; meeting hours and dictation minutes', () => {
  const cases = [
    [(59 * 60 + 40) * 1000, '60m'],
    [20_000, '1m'],
    [0, '1m'],
    [90 * 60_000, '1h 30m'],
    [3_600_000, '1h 0m'],
    [1e15, '277777777h 47m'],
    [-5, '1m'],
  ];
  for (const [ms, text] of cases) assert.equal(rowLength(ms), text, `${ms} ms`);
  assert.equal(meetingHours(5_400_000), '1.5 h');
  assert.equal(dictationMinutes(150_000), '3 min');
});

test('the month label is built on the 15th, whatever the time zone', () => {
  assert.equal(monthLabel('2026-12', 'en-US'), 'December 2026');
  assert.equal(monthLabel('2027-01', 'en-US'), 'January 2027');
  assert.equal(monthLabel('junk', 'en-US'), 'junk');
});

test('a tiny provider still gets a 2 % bar', () => {
  assert.equal(barWidth(0.0001, 5), 2);
  assert.equal(barWidth(5, 5), 100);
  assert.equal(barWidth(2.5, 5), 50);
  assert.equal(barWidth(0, 0), 2);
});

test('sorting: first click descending for Date, Length and Cost, ascending for Note and Providers; a second click flips', () => {
  const start = { key: 'date', descending: true };
  assert.deepEqual(nextSort(start, 'date'), { key: 'date', descending: false });
  for (const key of ['length_ms', 'usd']) assert.deepEqual(nextSort(start, key), { key, descending: true });
  for (const key of ['label', 'providers']) assert.deepEqual(nextSort(start, key), { key, descending: false });
  assert.deepEqual(nextSort({ key: 'label', descending: false }, 'label'), { key: 'label', descending: true });

  const rows = [
    { date: '2026-12-02', label: 'beta', length_ms: 9, usd: 0.5 },
    { date: '2026-12-10', label: 'Alpha', length_ms: 100, usd: 0.05 },
    { date: '2026-12-05', label: null, length_ms: 10, usd: 2 },
  ];
  const order = (sort) => sortRows(rows, sort, 'en-US').map((r) => r.date);
  // numbers as numbers (9 before 10 before 100), texts by collation (a missing label first)
  assert.deepEqual(order({ key: 'length_ms', descending: false }), ['2026-12-02', '2026-12-05', '2026-12-10']);
  assert.deepEqual(order({ key: 'usd', descending: true }), ['2026-12-05', '2026-12-02', '2026-12-10']);
  assert.deepEqual(order({ key: 'label', descending: false }), ['2026-12-05', '2026-12-10', '2026-12-02']);
  assert.deepEqual(order({ key: 'date', descending: true }), ['2026-12-10', '2026-12-05', '2026-12-02']);
  assert.deepEqual(sortRows(null, start), []);
});

test('a typed price: blank is null, numbers kept, anything else or negative not saved', () => {
  const cases = [
    ['', null],
    ['   ', null],
    ['0', 0],
    [' 2.5 ', 2.5],
    ['abc', undefined],
    ['-1', undefined],
    ['  -0.5', undefined],
    ['NaN', undefined],
    ['1e999', undefined],
  ];
  for (const [text, value] of cases) assert.equal(readPrice(text), value, JSON.stringify(text));
});

test('the price date is the UTC day: 23:30 in UTC-5 is the next day', () => {
  assert.equal(utcDay(new Date('2026-12-16T23:30:00-05:00')), '2026-12-17');
});

test('provider names: the known ones by name, others as they are', () => {
  assert.deepEqual(['groq', 'elevenlabs', 'openrouter', 'acme'].map(providerName), ['Groq', 'ElevenLabs', 'OpenRouter', 'acme']);
});
