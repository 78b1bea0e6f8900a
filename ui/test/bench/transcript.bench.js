// The transcript reader of the added-folder note page on the largest text a note part may hold:
//
//   node test/bench/transcript.bench.js [rounds=5]
//
// Side by side in one run: a plain 1 MiB transcript (timed speaker lines only), and 20 MiB of every
// line form mixed with lines built to make a pattern go back over its input (100,000 asterisks,
// brackets, colons, "[0" runs, long would-be speakers). Prints MiB/s of each (the best of
// `rounds`) and their ratio, and fails when the mixed 20 MiB reads at under half the speed per MiB
// of the plain transcript. Run it on two cores too: taskset -c 0,1 node ...
import { parseTranscript } from '../../src/pages/notes/transcript.js';

const rounds = Number(process.argv[2] ?? 5);
const MIB = 1024 * 1024;

function fill(lines, bytes) {
  const out = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = lines[i % lines.length](i);
    out.push(line);
    size += line.length + 1;
  }
  return out.join('\n');
}

const pad2 = (n) => String(n % 60).padStart(2, '0');
const plain = fill([(i) => `[${pad2(i / 60)}:${pad2(i)}] Ana Ruiz: we went over the numbers for the third quarter again`], MIB);

const N = 100000;
const mixed = fill(
  [
    (i) => `[${pad2(i / 60)}:${pad2(i)}] Ana Ruiz: we went over the numbers for the third quarter again`,
    (i) => `**Ben Ode** [${Math.floor(i / 3600)}:${pad2(i / 60)}:${pad2(i)}.5]: and the travel budget holds`,
    (i) => `[${pad2(i / 60)}:${pad2(i)},25] a line without a speaker`,
    () => 'Cleo Park: a speaker without a time',
    () => 'Remember to ask our manager: call back about the vendor',
    () => 'a plain line that joins the one before it',
    () => '---',
    () => '# Heading',
    () => '*'.repeat(N),
    () => '['.repeat(N),
    () => ':'.repeat(N),
    () => '[0'.repeat(N / 2),
    () => `**${'a'.repeat(N)}`,
    () => `A${' b'.repeat(N / 2)}: x`,
    () => `[${'9'.repeat(N)}:00:00] x`,
  ],
  20 * MIB,
);

function speed(text) {
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    parseTranscript(text);
    best = Math.min(best, performance.now() - t);
  }
  return text.length / MIB / (best / 1000);
}

// Warm the compiler on both before measuring either.
parseTranscript(plain);
parseTranscript(mixed.slice(0, 2 * MIB));
const plainSpeed = speed(plain);
const mixedSpeed = speed(mixed);
const ratio = mixedSpeed / plainSpeed;
console.log(`plain 1 MiB     ${plainSpeed.toFixed(1)} MiB/s`);
console.log(`mixed 20 MiB    ${mixedSpeed.toFixed(1)} MiB/s`);
console.log(`ratio           ${ratio.toFixed(2)} (at least 0.50)`);
if (ratio < 0.5) {
  console.log('FAIL: the mixed transcript reads at under half the plain speed');
  process.exitCode = 1;
}
