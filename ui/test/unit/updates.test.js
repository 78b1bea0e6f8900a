// The update texts of the General page and the version chip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { downloadShare, lastCheckText, restartWhenIdle, shortVersion, statusText } from '../../src/pages/settings/updates.js';

test('last check: just now, minutes, hours, then a date; none or unreadable', () => {
  const now = Date.parse('2026-12-16T10:00:00Z');
  const ago = (s) => new Date(now - s * 1000).toISOString();
  const cases = [
    [0, 'Last checked just now'],
    [59, 'Last checked just now'],
    [60, 'Last checked 1 minute ago'],
    [89, 'Last checked 1 minute ago'],
    [90, 'Last checked 2 minutes ago'],
    [59 * 60 + 29, 'Last checked 59 minutes ago'],
    [59 * 60 + 31, 'Last checked 1 hour ago'],
    [47 * 3600, 'Last checked 47 hours ago'],
    [48 * 3600, 'Last checked 12/14/26'],
    [-120, 'Last checked just now'],
  ];
  for (const [s, text] of cases) assert.equal(lastCheckText(ago(s), now, 'en-US'), text, `${s} s`);
  assert.equal(lastCheckText(null, now), 'Not checked yet');
  assert.equal(lastCheckText('soon', now), 'Not checked yet');
});

test('status texts, restart when idle, the slim version and the download share', () => {
  assert.deepEqual(
    [{ state: 'checking' }, { state: 'up_to_date' }, { state: 'downloading', version: '1.5.0' }, { state: 'error', message: 'No network' }, { state: 'idle' }, { state: 'ready' }].map(statusText),
    ['Checking…', "You're up to date", 'Downloading 1.5.0…', 'No network', '', ''],
  );
  assert.equal(restartWhenIdle({ channel: 'dev' }), true);
  assert.equal(restartWhenIdle({ channel: 'stable', auto_restart_when_idle: null }), false);
  assert.equal(restartWhenIdle({ channel: 'dev', auto_restart_when_idle: false }), false);
  assert.deepEqual(['1.4.2', '1.4', '7', '', '2.0.0-beta.1'].map(shortVersion), ['1.4', '1.4', '7', '', '2.0']);
  assert.equal(downloadShare({ state: 'downloading', done: 50, total: 100 }), 50);
  assert.equal(downloadShare({ state: 'downloading', done: 150, total: 100 }), 100);
  assert.equal(downloadShare({ state: 'downloading', done: 5 }), null);
  assert.equal(downloadShare({ state: 'ready', done: 5, total: 10 }), null);
});
