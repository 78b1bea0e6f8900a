// The note page's rules: whole words as the back end matches them, the one-word change and its
// offer, the summary's names, the speaker groups, left-out runs, the timeline, the current line,
// the turn cycle and the page's texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  countWord,
  replaceWord,
  oneWordChange,
  replaceOffer,
  applyPlan,
  applyToast,
  shownSummary,
  speakerGroups,
  leftOutRuns,
  timeline,
  lineClock,
  currentLine,
  foundIndex,
  newCycle,
  seekCycle,
  turnStep,
  talkText,
  dateLine,
  exclusionPrompt,
  stageText,
  splitChoice,
  initialChoice,
  tagSuggestions,
  flashMs,
  deliveryLine,
  colourOf,
  plainLabel,
  namedLike,
} from '../../src/pages/note/note.js';

test('whole words: case-insensitive, Unicode word characters, metacharacters literal', () => {
  const rows = [
    ['Zoë met zoë and ZOË; Zoëy stays', 'Zoë', 3],
    ['Zoe met Zoë', 'Zoe', 1],
    ['naïve naïveté naïve', 'naïve', 2],
    ['x_Jon Jon_ Jon2 Jon, jon.', 'Jon', 2],
    ['Speaker 2 and Speaker 20', 'Speaker 2', 1],
    ['A.B (c)+x and AxB (c)+', 'A.B (c)+', 1],
    ['pay $1 now', '$1', 0], // "$" is no word character: a boundary needs one before it
    ['pay x$1 now', '$1', 1],
    ['', 'word', 0],
    ['word', '', 0],
  ];
  for (const [text, word, n] of rows) assert.equal(countWord(text, word), n, `${word} in ${text}`);
  assert.equal(replaceWord('Ask Speaker 2, not Speaker 20.', 'Speaker 2', '$1 & $&'), 'Ask $1 & $&, not Speaker 20.');
});

test('one-word change: equal word counts and exactly one stripped pair that differs', () => {
  const rows = [
    ['we meet on tuesday.', 'we meet on Tuesday!', { from: 'tuesday', to: 'Tuesday' }],
    ['we meet on tuesday.', 'we met on Tuesday.', null],
    ['we meet on tuesday.', 'we meet on tuesday at noon.', null],
    ['Jon said so', 'John said so', { from: 'Jon', to: 'John' }],
    ['hello, world', 'hello; world', null],
    ['it is "Zoë"', 'it is «Zoe»', { from: 'Zoë', to: 'Zoe' }],
    ['ok ...', 'ok !!!', null],
    ['  two   blanks ', 'two blanks', null],
  ];
  for (const [a, b, want] of rows) assert.deepEqual(oneWordChange(a, b), want, `${a} → ${b}`);
});

test('offer: counted over the updated lines, summary ticked when it has the word; Apply in the summary alone', () => {
  const note = { segments: [{ text: 'John came' }, { text: 'bye' }], summary: 'Jon and Ana agreed.' };
  const offer = replaceOffer(note, 0, { from: 'Jon', to: 'John' });
  assert.deepEqual(offer, { index: 0, from: 'Jon', to: 'John', count: 0, summaryHas: true, inSummary: true, replace: false, dict: false });
  assert.deepEqual(applyPlan(offer), { replace: true, dict: false });
  assert.deepEqual(applyPlan({ ...offer, inSummary: false }), { replace: false, dict: false });
  const many = replaceOffer({ segments: [{ text: 'Tuesday' }, { text: 'on tuesday' }], summary: null }, 0, { from: 'tuesday', to: 'Tuesday' });
  assert.equal(many.count, 2);
  assert.equal(many.summaryHas, false);
  assert.deepEqual(applyPlan({ ...many, dict: true }), { replace: true, dict: true });
  assert.deepEqual(applyPlan({ ...many, replace: false }), { replace: false, dict: false });
  assert.equal(applyToast('tuesday', 'Tuesday', 2, true), '“tuesday” → “Tuesday”: replaced 2, added to Dictionary');
  assert.equal(applyToast('a', 'b', null, true), '“a” → “b”: added to Dictionary');
  assert.equal(applyToast('a', 'b', null, false), '');
});

test('shown summary: current names, longest first, whole words, literal replacements', () => {
  const note = {
    summary: 'Speaker 2 thanked Speaker 20. Speaker 1 and Speaker 2s agreed.',
    summary_names: { s2: 'Speaker 2', s20: 'Speaker 20', s1: 'Speaker 1', gone: 'Someone' },
    speakers: [
      { key: 's1', number: 1, name: 'Speaker 1' },
      { key: 's2', number: 2, name: '$1 Ana' },
      { key: 's20', number: 20, name: '' },
    ],
  };
  assert.equal(shownSummary(note), '$1 Ana thanked Speaker 20. Speaker 1 and Speaker 2s agreed.');
  assert.equal(shownSummary({ ...note, summary: '' }), '');
  assert.equal(shownSummary({ ...note, summary: null }), null);
  const nested = {
    summary: 'Speaker 1 met Speaker 10.',
    summary_names: { a: 'Speaker 1', b: 'Speaker 10' },
    speakers: [
      { key: 'a', number: 1, name: 'Bo' },
      { key: 'b', number: 10, name: 'Speaker 1' },
    ],
  };
  assert.equal(shownSummary(nested), 'Bo met Speaker 1.');
});

test('speakers: left out only without kept lines and not mic; talk time; colours and labels', () => {
  const note = {
    speakers: [
      { key: 'me', number: 1, name: 'Ada', mic: true },
      { key: 's2', number: 2, name: '' },
      { key: 's3', number: 3, name: 'Bo' },
      { key: 's4', number: 4, name: '' },
    ],
    segments: [
      { start_ms: 0, end_ms: 1000, speaker: 'me', text: 'a' },
      { start_ms: 1000, end_ms: 60600, speaker: 's3', text: 'b' },
    ],
    left_out: [
      { start_ms: 2000, end_ms: 3000, speaker: 's2', text: 'c' },
      { start_ms: 4000, end_ms: 3000, speaker: 's2', text: 'd' },
      { start_ms: 5000, end_ms: 6000, speaker: 's3', text: 'e' },
    ],
  };
  const { active, leftOut } = speakerGroups(note);
  assert.deepEqual(
    active.map((a) => a.speaker.key),
    ['me', 's3', 's4'],
  );
  assert.deepEqual(
    leftOut.map((a) => [a.speaker.key, a.talk, a.lines.map((l) => l.leftIndex)]),
    [['s2', 1000, [0, 1]]],
  );
  assert.equal(talkText(active[1].talk), '1:00'); // 59.6 s
  assert.equal(colourOf(note, 's4'), '#C79BEA');
  assert.equal(colourOf(note, 'nobody'), '#7AA2F7');
  assert.equal(plainLabel(note.speakers[0]), 'Speaker 1 · mic');
  assert.equal(namedLike(note, '  bo ', 's2')?.key, 's3');
  assert.equal(namedLike(note, 'Bo', 's3'), null);
});

test('left-out runs and the timeline order', () => {
  const note = {
    segments: [
      { start_ms: 0, end_ms: 900, speaker: 'a', text: 'one' },
      { start_ms: 5000, end_ms: 5900, speaker: 'a', text: 'four' },
    ],
    left_out: [
      { start_ms: 1000, end_ms: 4000, speaker: 'b', text: 'two' },
      { start_ms: 2000, end_ms: 3000, speaker: 'b', text: 'three' },
      { start_ms: 9000, end_ms: 9500, speaker: 'b', text: 'five' },
    ],
    images: [{ file: 'i.png', offset_ms: 5000 }],
    typed: [
      { offset_ms: 5000, text: 'ship it', kind: 'decision' },
      { offset_ms: 1, text: 'hm', kind: 'other' },
    ],
  };
  assert.deepEqual(
    leftOutRuns(note).map((r) => [r.start_ms, r.end_ms, r.lines.map((l) => l.index)]),
    [
      [1000, 4000, [0, 1]],
      [9000, 9500, [2]],
    ],
  );
  assert.deepEqual(
    timeline(note).map((i) => `${i.kind}@${i.time}${i.label ? ':' + i.label : ''}`),
    ['line@0', 'typed@1:your note', 'run@1000', 'image@5000', 'line@5000', 'typed@5000:Decision', 'run@9000'],
  );
});

test('current line: +200 ms ahead, the line before while it ended under 300 ms ago', () => {
  const segs = [
    { start_ms: 1000, end_ms: 3000 },
    { start_ms: 3500, end_ms: 6000 },
    { start_ms: 8000, end_ms: 9000 },
  ];
  const clock = lineClock(segs);
  const rows = [
    [0, -1],
    [799, -1],
    [800, 0],
    [3299, 0], // line 1 starts within 200 ms, but line 0 ended under 300 ms ago
    [3301, 1], // line 0 ended 301 ms ago
    [3500, 1],
    [7800, 2],
    [7900, 2], // line 1 ended long ago
    [99_999, 2],
  ];
  for (const [p, want] of rows) assert.equal(currentLine(clock, p), want, `at ${p}`);
  assert.equal(foundIndex([0, 65_000, 65_999, 66_000], 65_000), 2);
  assert.equal(foundIndex([5000, 9000], 10), 0);
  assert.equal(foundIndex([], 10), -1);
});

test('turn cycle: lines 1, 2, 1 while paused; pause while its own turn plays; resume inside the turn; a seek clears active', () => {
  const lines = [
    { start_ms: 1000, end_ms: 3000 },
    { start_ms: 8000, end_ms: 9000 },
  ];
  let c = newCycle();
  const plays = [];
  for (let i = 0; i < 3; i++) {
    const r = turnStep(seekCycle(c), 'b', lines, { playing: false, position: 50_000 });
    c = r.cycle;
    plays.push(r.action);
  }
  assert.deepEqual(plays, [
    { kind: 'play', from: 1000, to: 3000 },
    { kind: 'play', from: 8000, to: 9000 },
    { kind: 'play', from: 1000, to: 3000 },
  ]);
  assert.deepEqual(turnStep(c, 'b', lines, { playing: true, position: 1500 }).action, { kind: 'toggle' });
  assert.deepEqual(turnStep(c, 'b', lines, { playing: false, position: 2000 }).action, { kind: 'resume', until: 3000 });
  assert.deepEqual(turnStep(c, 'b', lines, { playing: false, position: 2750 }).action, { kind: 'play', from: 8000, to: 9000 });
  const running = turnStep(newCycle(), 'b', lines, { playing: true, position: 0 });
  assert.deepEqual(running.action, { kind: 'play', from: 1000, to: null });
  assert.equal(running.cycle.continuous, true);
  assert.deepEqual(seekCycle(running.cycle), { turn: { b: 0 }, active: null, continuous: false });
  assert.deepEqual(turnStep(newCycle(), 'b', [], { playing: false, position: 0 }).action, null);
});

test('texts: date line, prompts, stages, model choice, tags, flash time, deliveries', () => {
  assert.match(dateLine({ created_at: '2026-12-10T09:30:00Z', duration_ms: 20_000 }, 'en-GB'), /^Thu,? 10 Dec 2026 · \d{1,2}:\d\d · 1 min$/);
  assert.doesNotMatch(dateLine({ created_at: '2026-12-10T09:30:00Z', duration_ms: 0 }, 'en-GB'), /min/);
  const ex = (pending, items, edited = false) => ({ exclusions: { pending, items }, summary_edited: edited });
  assert.equal(exclusionPrompt(ex('excluded', [{ whole: true, name: 'Bo' }])), 'Speaker excluded · Re-summarize?');
  assert.equal(exclusionPrompt(ex('excluded', [{ whole: false }], true)), 'Lines left out · Re-summarize? (replaces your edits)');
  assert.equal(exclusionPrompt(ex('included', [])), 'Included again · Re-summarize?');
  assert.equal(exclusionPrompt(ex(null, [])), '');
  const stage = (s, pending = null, items = []) => stageText({ stage: s, exclusions: { pending, items } });
  assert.equal(stage('local 35'), 'Transcribing on this PC… 35%');
  assert.equal(stage('local'), 'Transcribing on this PC… 0%');
  assert.equal(stage('waiting'), 'Waiting for the note before it…');
  assert.equal(stage('summarizing'), 'Writing the summary…');
  assert.equal(
    stage('summarizing', 'excluded', [
      { whole: true, name: 'Bo' },
      { whole: true, name: 'Cy' },
    ]),
    'Re-summarizing without Bo and Cy…',
  );
  assert.equal(stage('summarizing', 'excluded', [{ whole: false }]), 'Re-summarizing without the lines you left out…');
  assert.equal(stage('cloud'), 'Transcribing…');
  assert.deepEqual(splitChoice('openai|gpt-x|2'), { llm: 'openai', model: 'gpt-x|2' });
  assert.deepEqual(splitChoice('plain'), { llm: null, model: '' });
  assert.equal(initialChoice({ options: [{ value: 'a|1' }, { value: 'b|2' }], default: 'b|2' }), 'b|2');
  assert.equal(initialChoice({ options: [{ value: 'a|1' }], default: 'z|9' }), 'a|1');
  assert.equal(initialChoice({ options: [] }), '');
  const all = ['work', 'network', 'walk', 'team', 'w1', 'w2', 'w3', 'w4'];
  assert.deepEqual(tagSuggestions(all, ['walk'], ' #W'), ['work', 'w1', 'w2', 'w3', 'w4', 'network']);
  assert.deepEqual(tagSuggestions(['b', 'a'], [], ''), ['b', 'a']);
  assert.equal(flashMs('short'), 2500);
  assert.equal(flashMs('x'.repeat(100)), 6000);
  assert.deepEqual(deliveryLine([], 'w'), { text: 'Not sent yet', failed: false });
  const at = '2026-12-16T14:05:00+00:00';
  const hhmm = new Date(at).toLocaleTimeString('en-GB', { hour: 'numeric', minute: '2-digit' });
  assert.deepEqual(
    deliveryLine(
      [
        { webhook_id: 'x', at, ok: true },
        { webhook_id: 'w', at, ok: true, auto: true },
      ],
      'w',
      'en-GB',
    ),
    {
      text: `Sent automatically at ${hhmm} · delivered`,
      failed: false,
    },
  );
  assert.deepEqual(deliveryLine([{ webhook_id: 'w', at, ok: false, detail: 'HTTP 500' }], 'w', 'en-GB'), { text: `Sent at ${hhmm} · HTTP 500`, failed: true });
});

// The current line as the page's rule states it, line by line: the reference for the search.
function plainCurrent(segments, p) {
  let k = -1;
  segments.forEach((s, i) => {
    if (s.start_ms <= p + 200) k = i;
  });
  if (k > 0 && segments[k].start_ms > p && segments[k - 1].end_ms >= p - 300) return k - 1;
  return k;
}

test('current line: the binary search gives the plain rule\'s line on a 3,000-line note', () => {
  let seed = 7;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const segments = [];
  let t = 0;
  for (let i = 0; i < 3000; i++) {
    t += Math.floor(rand() * 3000);
    segments.push({ start_ms: t, end_ms: t + Math.floor(rand() * 4000) });
  }
  const clock = lineClock(segments);
  for (let n = 0; n < 5000; n++) {
    const p = Math.floor(rand() * (t + 5000)) - 1000;
    assert.equal(currentLine(clock, p), plainCurrent(segments, p), `at ${p}`);
  }
});
