// The meeting-notes settings pages' rules, checked by tables without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatBytes } from '../../src/lib/api.js';
import {
  COUNTDOWNS,
  coveredName,
  deviceValue,
  folderLine,
  folderName,
  forgetShownQuestion,
  importedMessage,
  lastRecognized,
  mergesInto,
  modelLine,
  modelPercent,
  pickedName,
  pickerState,
  readTime,
  retagNotice,
  tableValue,
  tidyHelp,
  withApp,
  withoutApp,
} from '../../src/pages/settings/notes/notes.js';

test('a mic-apps line is covered by a meeting-app row, added already, or offered', () => {
  const others = [{ exe: 'parecord', name: 'parecord' }];
  const cases = [
    [{ exe: 'teams', name: 'Teams', covered_by: 'Teams' }, 'covered', 'Microsoft Teams'],
    [{ exe: 'zoom', name: 'Zoom', covered_by: 'Zoom' }, 'covered', 'Zoom'],
    [{ exe: 'slack', name: 'Slack', covered_by: 'Slack huddle' }, 'covered', 'Slack huddles'],
    [{ exe: 'x', name: 'X', covered_by: 'notes.auto_browser' }, 'covered', 'Browser calls'],
    [{ exe: 'parecord', name: 'parecord', covered_by: null }, 'added', null],
    [{ exe: 'pw-record', name: 'pw-record', covered_by: '' }, 'add', null],
  ];
  for (const [app, state, name] of cases) {
    assert.equal(pickerState(app, others), state, app.exe);
    assert.equal(coveredName(app.covered_by), name, app.exe);
  }
});

test('adding appends {exe, name} once; removing drops every entry of that exe', () => {
  const list = [
    { exe: 'a', name: 'A' },
    { exe: 'b', name: 'B' },
    { exe: 'a', name: 'A again' },
  ];
  assert.deepEqual(withApp(list, { exe: 'c', name: 'C', covered_by: null }), [...list, { exe: 'c', name: 'C' }]);
  assert.equal(withApp(list, { exe: 'b', name: 'B' }), list);
  assert.deepEqual(withApp(undefined, { exe: 'c', name: 'C' }), [{ exe: 'c', name: 'C' }]);
  assert.deepEqual(withoutApp(list, 'a'), [{ exe: 'b', name: 'B' }]);
});

test('a stored value outside a list shows no choice', () => {
  assert.equal(tableValue(COUNTDOWNS, 0), '0');
  assert.equal(tableValue(COUNTDOWNS, 30), '30');
  assert.equal(
    COUNTDOWNS.some(([v]) => String(v) === tableValue(COUNTDOWNS, 45)),
    false,
  );
  const devices = [{ id: 'mica', name: 'Mic A' }];
  assert.equal(deviceValue(devices, null), '');
  assert.equal(deviceValue(devices, ''), '');
  assert.equal(deviceValue(devices, 'mica'), 'mica');
  assert.equal(['', 'mica'].includes(deviceValue(devices, 'gone')), false);
});

test('a retag notice names the tags and the count', () => {
  const cases = [
    ['sales', 'customers', 2, '#sales → #customers on 2 notes'],
    ['sales', '#Customers', 1, '#sales → #customers on 1 note'],
    ['x', null, 1, '#x removed from 1 note'],
    ['x', '', 3, '#x removed from 3 notes'],
    ['x', '   ', 0, '#x removed from 0 notes'],
  ];
  for (const [from, to, n, text] of cases) assert.equal(retagNotice(from, to, n), text);
});

test('typing another tag in any case, with or without "#", merges', () => {
  const tags = [
    { tag: 'sales', count: 2 },
    { tag: 'customers', count: 1 },
  ];
  const cases = [
    ['customers', true],
    ['Customers', true],
    ['  #CUSTOMERS ', true],
    ['sales', false],
    ['customer', false],
    ['', false],
  ];
  for (const [typed, merge] of cases) assert.equal(mergesInto(typed, 'sales', tags), merge, typed);
});

test('tidy texts count folders', () => {
  assert.equal(tidyHelp(1), '1 folder will be renamed. Files, images and links inside stay as they are.');
  assert.equal(tidyHelp(3), '3 folders will be renamed. Files, images and links inside stay as they are.');
});

test('folder names and lines', () => {
  assert.equal(folderName('/home/ada/Vault/'), 'Vault');
  assert.equal(folderName('C:\\Users\\ada\\Exports'), 'Exports');
  assert.equal(folderName('/'), '/');
  assert.equal(folderLine({ notes: 1, copied: 0, includes: [] }), '1 note in this folder');
  assert.equal(folderLine({ notes: 12, copied: 3, includes: ['/v/Daily', '/v/Work/'] }), '12 notes in this folder · 3 already copied into Quevra · includes Daily, Work');
});

test('read times round the minutes half up', () => {
  const now = Date.parse('2026-12-16T10:00:00Z');
  const ago = (s) => new Date(now - s * 1000).toISOString();
  assert.equal(readTime(null, now), 'not read yet');
  assert.equal(readTime('yesterday-ish', now), 'yesterday-ish');
  assert.equal(readTime(ago(20), now), 'read just now');
  assert.equal(readTime(ago(40), now), 'read 1 min ago');
  assert.equal(readTime(ago(59 * 60), now), 'read 59 min ago');
  const late = readTime(ago(59 * 60 + 30), now);
  assert.match(late, /^read \S+ \S+ \d{1,2}:\d{2}/);
  assert.ok(!late.includes('min ago'));
});

test('a name picked for a person: merge, ask, rename or nothing', () => {
  const ana = { id: 1, name: 'Ana' };
  const ben = { id: 2, name: 'Ben' };
  const anna = { id: 3, name: 'Anna' };
  const people = [ana, ben, anna];
  const cases = [
    ['rename', ana, 'ana', { kind: 'rename' }],
    ['rename', ana, ' Ana ', { kind: 'none' }],
    ['rename', ben, 'Anna', { kind: 'ask', other: anna }],
    ['rename', ben, ' anna ', { kind: 'ask', other: anna }],
    ['rename', ben, 'Cleo', { kind: 'rename' }],
    ['merge', ben, 'anna', { kind: 'merge', other: anna }],
    ['merge', ben, 'Cleo', { kind: 'none' }],
  ];
  for (const [mode, person, name, what] of cases) assert.deepEqual(pickedName(mode, person, name, people), what, `${mode} ${person.name} → ${name}`);
});

test('voices texts', () => {
  assert.equal(importedMessage(1), 'Imported 1 voice.');
  assert.equal(importedMessage(2), 'Imported 2 voices.');
  assert.equal(forgetShownQuestion(3), "Forget these 3 voices now? This can't be undone.");
  assert.equal(forgetShownQuestion(1), "Forget these 1 voice now? This can't be undone.");
  assert.equal(lastRecognized(null), 'Never');
  const now = Date.parse('2026-12-16T10:00:00Z');
  assert.ok(!lastRecognized('2026-03-04T10:00:00Z', now).includes('2026'));
  assert.ok(lastRecognized('2025-03-04T10:00:00Z', now).includes('2025'));
  const model = { state: 'downloading', done: 5 * 1024 * 1024, total: 20 * 1024 * 1024 };
  assert.equal(modelLine(model, formatBytes), 'Downloading… 5.0 MB of 20.0 MB (25%)');
  assert.equal(modelPercent({ done: 2, total: 3 }), 66);
  assert.equal(modelLine({ state: 'missing', size: 7 * 1024 * 1024 }, formatBytes), 'Needed to tell voices apart · 7.0 MB');
});
