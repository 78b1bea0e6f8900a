// The note page's work per playback time update: finding the current line. Measures the page's
// binary search beside the plain rule (every line checked) on a 300-line and a 3,000-line note,
// in one run. The page then moves one class between two rows, whatever the note's length.
//   node test/bench/note-timeline.bench.js [updates=200000]
import { lineClock, currentLine } from '../../src/pages/note/note.js';

const updates = Number(process.argv[2]) || 200_000;

function note(lines) {
  const segments = [];
  let t = 0;
  for (let i = 0; i < lines; i++) {
    segments.push({ start_ms: t, end_ms: t + 4000 });
    t += 5000;
  }
  return { segments, length: t };
}

function plain(segments, p) {
  let k = -1;
  for (let i = 0; i < segments.length; i++) if (segments[i].start_ms <= p + 200) k = i;
  if (k > 0 && segments[k].start_ms > p && segments[k - 1].end_ms >= p - 300) return k - 1;
  return k;
}

function time(fn) {
  const start = process.hrtime.bigint();
  let sink = 0;
  for (let i = 0; i < updates; i++) sink += fn(i);
  const ns = Number(process.hrtime.bigint() - start);
  if (sink === 0.5) console.log('');
  return ns / updates;
}

const rows = [];
for (const lines of [300, 3000]) {
  const n = note(lines);
  const clock = lineClock(n.segments);
  // Positions as a playing note gives them: forward in steps of about 250 ms, wrapping.
  const at = (i) => (i * 250) % n.length;
  time((i) => currentLine(clock, at(i))); // warm-up
  rows.push({ lines, search: time((i) => currentLine(clock, at(i))), plain: time((i) => plain(n.segments, at(i))) });
}
for (const r of rows) console.log(`${r.lines} lines: search ${r.search.toFixed(1)} ns, plain ${r.plain.toFixed(1)} ns per update`);
const ratio = rows[1].search / rows[0].search;
console.log(`search 3,000 ÷ 300 lines: ${ratio.toFixed(2)}× (limit 2×); plain: ${(rows[1].plain / rows[0].plain).toFixed(2)}×`);
process.exitCode = ratio <= 2 ? 0 : 1;
