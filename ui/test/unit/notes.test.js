// The notes pages' rules: the list's query, day groups and row texts, the empty card and help
// line, keyboard selection; the folder offer's and copy box's texts; the transcript reader of a
// note from an added folder, with its target line, people chip, date and first tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { joinNames } from '../../src/lib/api.js';
import { dayGroups, dayLabel, emptyParts, imagesText, keepText, listQuery, metaText, moveSelection, stateOf } from '../../src/pages/notes/notes-list.js';
import { costText, estimateText, madeText, nameParts, progressShare, progressText, toCopyWord } from '../../src/pages/notes/folders.js';
import { firstTab, noteDate, parseTranscript, peopleText, readBracketTime, targetIndex } from '../../src/pages/notes/transcript.js';

test('the list query: trimmed words, then the tag filter', () => {
  for (const [text, tag, want] of [
    ['  budget ', 'sales', 'budget #sales'],
    ['', 'sales', '#sales'],
    ['budget', null, 'budget'],
    ['   ', null, ''],
    ['#work plan', null, '#work plan'],
  ]) {
    assert.equal(listQuery(text, tag), want, `${text}|${tag}`);
  }
});

test('day groups: today, yesterday, then the date; one walk, consecutive runs', () => {
  const now = new Date(2026, 11, 16, 15, 0);
  const at = (d, h) => new Date(2026, 11, d, h, 0).toISOString();
  const items = [
    { id: 5, created_at: at(16, 11) },
    { id: 4, created_at: at(16, 0) },
    { id: 3, created_at: at(15, 23) },
    { id: 2, created_at: at(10, 9) },
    { id: 1, created_at: 'not a time at all' },
  ];
  const groups = dayGroups(items, now, 'en-US');
  assert.deepEqual(
    groups.map((g) => [g.label, g.items.map((i) => i.id)]),
    [
      ['TODAY', [5, 4]],
      ['YESTERDAY', [3]],
      ['THURSDAY, DEC 10', [2]],
      ['NOT A TIME', [1]],
    ],
  );
  // The first of the month: yesterday is the last day of the month before.
  assert.equal(dayLabel(new Date(2026, 10, 30, 22).toISOString(), new Date(2026, 11, 1, 8), 'en-US'), 'YESTERDAY');
});

test('row state texts and colours', () => {
  for (const [note, recording, want] of [
    [{ id: 1, status: 'processing', stage: 'local 40' }, null, ['Transcribing… 40%', 'signal']],
    [{ id: 1, status: 'processing', stage: 'local' }, null, ['Transcribing… 0%', 'signal']],
    [{ id: 1, status: 'processing', stage: 'summarizing' }, null, ['Summarizing…', 'signal']],
    [{ id: 1, status: 'processing', stage: 'waiting' }, null, ['Waiting…', 'signal']],
    [{ id: 1, status: 'processing', stage: null }, null, ['Transcribing…', 'signal']],
    [{ id: 1, status: 'processing', stage: 'upload' }, null, ['Transcribing…', 'signal']],
    [{ id: 1, status: 'failed' }, null, ['Needs a look', 'amber']],
    [{ id: 1, status: 'recording' }, null, ['Recording', 'red']],
    [{ id: 7, status: 'ready' }, 7, ['Recording', 'red']],
    [{ id: 7, status: 'ready' }, 8, null],
    [{ id: 7, status: 'done' }, null, null],
  ]) {
    const got = stateOf(note, recording);
    assert.deepEqual(got && [got.text, got.tone], want, JSON.stringify(note));
  }
});

test('row meta line: copy, app or channels with the way it was recorded, then the people', () => {
  for (const [note, want] of [
    [{ source: 'import', app: 'zoom', participants: ['Ana'] }, 'Editable copy · Ana'],
    [{ source: 'auto', app: 'slack', channels: 'both' }, 'Slack huddle · auto-recorded'],
    [{ source: 'manual', app: null, channels: 'mic+system' }, 'Mic + computer audio · manual'],
    [{ source: 'manual', channels: 'mic' }, 'Mic only · manual'],
    [{ source: 'auto', channels: 'system' }, 'Computer audio · auto-recorded'],
    [{ source: 'auto', app: 'other' }, 'Call · auto-recorded'],
    [{ source: 'auto', app: 'toString' }, 'Call · auto-recorded'],
    [{ source: 'auto', app: 'browser', participants: ['Ana', 'Ben', 'Cleo', 'Dov'] }, 'Browser call · auto-recorded · Ana, Ben & 2 more'],
    [{ source: 'manual', app: 'teams', participants: null }, 'Teams · manual'],
  ]) {
    assert.equal(metaText(note, joinNames), want, JSON.stringify(note));
  }
  assert.deepEqual([0, 1, 2, -3, undefined].map(imagesText), ['', '1 image', '2 images', '', '']);
});

test('the empty card names the record key and the apps that record on their own', () => {
  const card = (notes) => {
    const p = emptyParts({ notes });
    return `No notes yet. Press Record${p.key}${p.apps}.`;
  };
  for (const [notes, want] of [
    [{ hotkey: 'Ctrl+Alt+R', auto_teams: true, auto_zoom: true }, 'No notes yet. Press Record or Ctrl+Alt+R, or join a Teams or Zoom call and it records by itself.'],
    [{ hotkey: null }, 'No notes yet. Press Record.'],
    [{ hotkey: '' }, 'No notes yet. Press Record.'],
    [
      { auto_cliq: true, auto_slack: true, auto_browser: true, other_apps: [{ exe: 'mtg.exe', name: 'Meetly' }] },
      'No notes yet. Press Record, or join a Zoho Cliq, Slack, browser or Meetly call and it records by itself.',
    ],
    [{ auto_webex: true, auto_discord: true }, 'No notes yet. Press Record, or join a Webex or Discord call and it records by itself.'],
  ]) {
    assert.equal(card(notes), want, JSON.stringify(notes));
  }
  assert.equal(card(undefined), 'No notes yet. Press Record.');
});

test('the help line keeps "forever" for 0 days', () => {
  assert.equal(keepText(0), 'Audio is kept forever (Settings › Audio recordings). Summaries, transcripts and images stay until you delete the note.');
  assert.match(keepText(30), /^Audio is kept 30 days \(/);
});

test('arrow keys move over the whole list and stop at its ends', () => {
  const ids = [9, 7, 4];
  for (const [selected, step, want] of [
    [null, -1, 9],
    [null, 1, 9],
    [9, 1, 7],
    [4, 1, 4],
    [9, -1, 9],
    [4, -1, 7],
    [123, 1, 9],
  ]) {
    assert.equal(moveSelection(ids, selected, /** @type {1 | -1} */ (step)), want, `${selected} ${step}`);
  }
  assert.equal(moveSelection([], null, 1), null);
});

test('folder offer and copy box texts', () => {
  const sentence = (names) =>
    nameParts(names)
      .map((p) => (p.bold ? `<b>${p.text}</b>` : p.text))
      .join('');
  assert.equal(sentence(['A', 'B', 'C']), '<b>A</b>, <b>B</b> and <b>C</b>');
  assert.equal(sentence(['A', 'B']), '<b>A</b> and <b>B</b>');
  assert.equal(sentence(['A']), '<b>A</b>');
  assert.deepEqual([0.004, 0, 0.01, 1.234, 12.5].map(costText), ['under $0.01', 'under $0.01', 'about $0.01', 'about $1.23', 'about $12.50']);
  assert.equal(progressText({ done: 0, total: 25, title: '' }), 'Copying 1 of 25');
  assert.equal(progressText({ done: 24, total: 25, title: 'x' }), 'Copying 25 of 25: x');
  assert.equal(progressText({ done: 25, total: 25, title: '' }), 'Copying 25 of 25');
  assert.equal(progressText({ done: 3, total: 0 }), 'Copying 0 of 0');
  assert.deepEqual(
    [
      { done: 0, total: 0 },
      { done: 5, total: 0 },
      { done: 30, total: 25 },
      { done: 5, total: 20 },
      { done: -1, total: 4 },
    ].map(progressShare),
    [0, 0, 1, 0.25, 0],
  );
  assert.equal(madeText(1), "Made 1 editable copy. They're in Notes with their original dates.");
  assert.equal(madeText(3), "Made 3 editable copies. They're in Notes with their original dates.");
  assert.equal(estimateText({ usd: 0.004, model: 'gpt-4o-mini', notes: 1 }), 'under $0.01 with gpt-4o-mini for 1 note.');
  assert.equal(estimateText({ usd: 1.234, model: 'm', notes: 3 }), 'about $1.23 with m for 3 notes.');
  assert.deepEqual([1, 2].map(toCopyWord), ['note to copy', 'notes to copy']);
});

const line = (time, speaker, text) => ({ time, speaker, text });

test('transcript lines: the five forms, skipped lines, joins and line ends', () => {
  for (const [input, want] of [
    ['[00:12] Ana: Hello', [line(12000, 'Ana', 'Hello')]],
    ['**Ana** [00:12]: Hello', [line(12000, 'Ana', 'Hello')]],
    ['[1:02:03,5] Hello', [line(3723000, null, 'Hello')]],
    ['Ana Lopez: Hello', [line(null, 'Ana Lopez', 'Hello')]],
    ['> [01:05] Ben Ode: Sure', [line(65000, 'Ben Ode', 'Sure')]],
    ['Ana [00:07.25] Fine', [line(7000, 'Ana', 'Fine')]],
    ['**Dr. O’Neil (PM)**: ok', [line(null, 'Dr. O’Neil (PM)', 'ok')]],
    ['[00:03]   ', []],
    ['[00:03] ', []],
    ['Hello there\nRemember to ask our manager: call back', [line(null, null, 'Hello there Remember to ask our manager: call back')]],
    ['[00:01] Ana: One\nRemember to ask our manager: call back', [line(1000, 'Ana', 'One Remember to ask our manager: call back')]],
    ['# Transcript\r\n\r\n---\r\n[00:02] Ana: Hi\r\n  and more  \r\n', [line(2000, 'Ana', 'Hi and more')]],
    ['[123:45] x', [line(null, null, '[123:45] x')]],
    ['[0:5] x', [line(null, null, '[0:5] x')]],
    ['[99:99] x', [line((99 * 60 + 99) * 1000, null, 'x')]],
    ['[1234567:00:01] far', [line((1234567 * 3600 + 1) * 1000, null, 'far')]],
    ['meeting at 10:30 sharp', [line(null, null, 'meeting at 10:30 sharp')]],
    [`[${'0'.repeat(400)}1:00:00] zeros`, [line(3600000, null, 'zeros')]],
    ['', []],
  ]) {
    assert.deepEqual(parseTranscript(input), want, JSON.stringify(input));
  }
  // The two shapes of one spoken line read the same.
  assert.deepEqual(parseTranscript('**Ana** [00:12]: text'), parseTranscript('[00:12] Ana: text'));
  assert.equal(readBracketTime('1:02:03,5]', 0)?.ms, 3723000);
  assert.equal(readBracketTime('00:12', 0), null);
});

test('transcript lines that could hang a pattern read in time and draw as text', () => {
  const n = 100000;
  const lines = ['*'.repeat(n), '['.repeat(n), ':'.repeat(n), '[0'.repeat(n / 2), `**${'a'.repeat(n)}`, `[${'1'.repeat(n)}:00:01] x`, `A${' b'.repeat(n / 2)}: x`];
  const started = performance.now();
  const got = parseTranscript(lines.join('\n'));
  assert.ok(performance.now() - started < 2000, 'adversarial lines take linear time');
  // None is a timed or speaker line (the hours are too many to count): all join the first.
  assert.equal(got.length, 1);
  assert.deepEqual([got[0].time, got[0].speaker, got[0].text.length], [null, null, lines.join(' ').length]);
});

test('the target line, the people chip, the date and the first tab', () => {
  const lines = parseTranscript('[00:10] Ana: a\n[00:20] Ben: b\nloose\n[00:30] Ana: c');
  for (const [at, want] of [
    [null, -1],
    [5000, -1],
    [20000, 1],
    [29001, 2],
    [29000, 1],
    [99999, 2],
  ]) {
    assert.equal(targetIndex(lines, at), want, String(at));
  }
  assert.equal(peopleText(['A', 'B', 'C', 'D', 'E', 'F']), 'A, B, C & 3 more');
  assert.equal(peopleText(['A', 'B', 'C']), 'A, B, C');
  assert.equal(peopleText([]), '');
  assert.equal(noteDate('2026-03-04T09:05:00Z', 'en-US').includes('2026'), true);
  assert.equal(noteDate('someday soon', 'en-US'), 'someday so');
  for (const [result, at, want] of [
    [{ summary: 'S', transcript: 'T' }, null, 'summary'],
    [{ summary: 'S', transcript: 'T' }, 1000, 'transcript'],
    [{ summary: 'S', transcript: '' }, 1000, 'summary'],
    [{ summary: '', transcript: 'T' }, null, 'transcript'],
    [{ summary: '', transcript: '' }, null, 'summary'],
  ]) {
    assert.equal(firstTab(result, at), want, JSON.stringify([result, at]));
  }
});
