import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatClock,
  formatDuration,
  joinNames,
  speakerName,
  formatSeconds,
  formatBytes,
  middleEllipsis,
  titleTopic,
} from '../../src/lib/api.js';

test('formatClock floors seconds and shows hours only from an hour', () => {
  const cases = [
    [0, '00:00'],
    [59_999, '00:59'],
    [307_000, '05:07'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
  ];
  for (const [ms, want] of cases) assert.equal(formatClock(ms), want, `${ms}`);
});

test('formatDuration rounds seconds half up', () => {
  const cases = [
    [59_500, '1:00'],
    [4_999, '0:05'],
    [4_499, '0:04'],
    [750_000, '12:30'],
    [3_599_499, '59:59'],
    [3_599_500, '1:00:00'],
    [3_600_000, '1:00:00'],
  ];
  for (const [ms, want] of cases) assert.equal(formatDuration(ms), want, `${ms}`);
});

test('joinNames', () => {
  assert.equal(joinNames([]), '');
  assert.equal(joinNames(['A']), 'A');
  assert.equal(joinNames(['A', 'B']), 'A & B');
  assert.equal(joinNames(['A', 'B', 'C']), 'A, B & 1 more');
  assert.equal(joinNames(['A', 'B', 'C', 'D']), 'A, B & 2 more');
});

test('speakerName trims and falls back to the number', () => {
  assert.equal(speakerName({ name: '  Ada ', number: 2 }), 'Ada');
  assert.equal(speakerName({ name: '   ', number: 3 }), 'Speaker 3');
  assert.equal(speakerName({ name: null, number: 1 }), 'Speaker 1');
});

test('formatSeconds', () => {
  assert.equal(formatSeconds(null), '');
  assert.equal(formatSeconds(undefined), '');
  assert.equal(formatSeconds(1234), '1.23 s');
  assert.equal(formatSeconds(0), '0.00 s');
});

test('formatBytes steps from KB to MB to GB', () => {
  const cases = [
    [0, '0 KB'],
    [512, '1 KB'],
    [511, '0 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [1_073_741_823, '1024.0 MB'],
    [2 ** 30, '1.0 GB'],
    [-5, '0 KB'],
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, `${n}`);
});

test('middleEllipsis keeps 56 characters and cuts 57 into 25 + … + 30', () => {
  const t56 = 'a'.repeat(56);
  assert.equal(middleEllipsis(t56), t56);
  const t57 = Array.from({ length: 57 }, (_, i) => String.fromCharCode(65 + (i % 26))).join('');
  const got = middleEllipsis(t57);
  assert.equal(got.length, 56);
  assert.equal(got, t57.slice(0, 25) + '…' + t57.slice(27));
  assert.equal(middleEllipsis('abcdefghij', 5), 'ab…ij');
  // UTF-16 code units, as the pages count them
  assert.equal(middleEllipsis('😀'.repeat(3), 5).length, 5);
});

test('titleTopic shows a differing topic only for app or user titles', () => {
  assert.equal(titleTopic({ title: 'Weekly', title_source: 'app', topic: 'Budget' }), 'Budget');
  assert.equal(titleTopic({ title: 'Weekly', title_source: 'user', topic: 'Budget' }), 'Budget');
  assert.equal(titleTopic({ title: 'Budget', title_source: 'user', topic: 'Budget' }), '');
  assert.equal(titleTopic({ title: 'Weekly', title_source: 'app', topic: '' }), '');
  assert.equal(titleTopic({ title: 'Weekly', title_source: 'calendar', topic: 'Budget' }), '');
  assert.equal(titleTopic({ title: 'Weekly', title_source: null, topic: 'Budget' }), '');
});
