// Reads the transcript of a note kept by another note taker (Markdown text) into lines of
// {time, speaker, text}, and the small texts of the external note page.
//
// A line's forms, tried in this order (T is a time: optional hours of any number of digits and a
// colon, one or two digits of minutes, a colon, two digits of seconds, an optional fraction after
// a full stop or comma):
//   1. "> [T] Speaker: text"      (optional ">", blanks, "[T]", one blank, speaker of 1-80
//                                    characters without ":", ": ", text)
//   2. "**Speaker** [T]: text"    (optional asterisks, speaker of 1-60 characters without [ ] : *,
//                                    optional asterisks, blanks, "[T]", optional asterisks, optional
//                                    ":", optional blank, text)
//   3. "[T] text"                 (a blank text drops the line)
//   4. "Speaker Name: text"       (optional asterisks, a capital A-Z and up to 40 letters, digits,
//                                    _ . ' ’ ( ) - or blanks, optional asterisks, ":", optional
//                                    asterisks, blanks, text; at most four words in the speaker)
//   5. anything else joins the previous line's text after one blank.
// Empty lines, lines beginning with "#" and the line "---" are skipped.
//
// Every form is read by one forward walk over the line, never by a pattern that can go back over
// the same characters, so a line costs time in proportion to its length whatever it holds: a
// transcript can reach 20 MiB.

/** @typedef {{time: number | null, speaker: string | null, text: string}} Line */

const isDigit = (c) => c >= 48 && c <= 57; // char codes
const STAR = 42;
const COLON = 58;
const OPEN = 91;
const CLOSE = 93;
const SPACE = 32;
const TAB = 9;
const isBlank = (c) => c === SPACE || c === TAB;

function digitsEnd(s, i) {
  while (i < s.length && isDigit(s.charCodeAt(i))) i++;
  return i;
}

/**
 * Reads "T]" at i (just after "["): the time's milliseconds, whole seconds (the fraction is not
 * counted), and the index after the "]"; null when no time stands there.
 * @param {string} s
 * @param {number} i
 * @returns {{ms: number, end: number} | null}
 */
export function readBracketTime(s, i) {
  const runs = [];
  let at = i;
  for (;;) {
    const end = digitsEnd(s, at);
    if (end === at) return null;
    runs.push([at, end]);
    if (runs.length < 3 && s.charCodeAt(end) === COLON) at = end + 1;
    else {
      at = end;
      break;
    }
  }
  if (runs.length < 2) return null;
  const [mins, secs] = runs.slice(-2);
  if (mins[1] - mins[0] > 2 || secs[1] - secs[0] !== 2) return null;
  const c = s.charCodeAt(at);
  if (c === 46 || c === 44) {
    // "." or ","
    const end = digitsEnd(s, at + 1);
    if (end === at + 1) return null;
    at = end;
  }
  if (s.charCodeAt(at) !== CLOSE) return null;
  const num = (r) => Number(s.slice(r[0], r[1]));
  // Hours of more than 300 significant digits are past any number the page holds: not a time,
  // and not worth reading into one.
  if (runs.length === 3) {
    const [from, to] = runs[0];
    let lead = from;
    while (lead < to - 1 && s.charCodeAt(lead) === 48) lead++;
    if (to - lead > 300) return null;
  }
  const hours = runs.length === 3 ? num(runs[0]) : 0;
  const ms = ((hours * 60 + num(mins)) * 60 + num(secs)) * 1000;
  if (!Number.isFinite(ms)) return null; // hours beyond any number the page can hold
  return { ms, end: at + 1 };
}

function skip(s, i, test) {
  while (i < s.length && test(s.charCodeAt(i))) i++;
  return i;
}

const isStar = (c) => c === STAR;

// Form 1: an optional ">", blanks, "[T]", one blank, "Speaker: text".
function form1(s) {
  let i = s.charCodeAt(0) === 62 ? 1 : 0; // ">"
  i = skip(s, i, isBlank);
  if (s.charCodeAt(i) !== OPEN) return null;
  const t = readBracketTime(s, i + 1);
  if (!t || s.charCodeAt(t.end) !== SPACE) return null;
  const from = t.end + 1;
  // The speaker runs to the first colon, 1 to 80 characters, and ": " follows it.
  const limit = Math.min(s.length, from + 81);
  let k = from;
  while (k < limit && s.charCodeAt(k) !== COLON) k++;
  if (k === from || k - from > 80 || s.charCodeAt(k) !== COLON || s.charCodeAt(k + 1) !== SPACE) return null;
  return { time: t.ms, speaker: s.slice(from, k), text: s.slice(k + 2) };
}

// Form 2: "**Speaker** [T]: text".
function form2(s) {
  const a = skip(s, 0, isStar);
  // The speaker holds no "[", "]", ":" or "*": it ends at the first of them, within 60 characters
  // (blanks before a "[" belong to the blanks, not the speaker).
  const limit = Math.min(s.length, a + 61);
  let b = a;
  for (; b < limit; b++) {
    const c = s.charCodeAt(b);
    if (c === OPEN || c === CLOSE || c === COLON || c === STAR) break;
  }
  const stop = s.charCodeAt(b);
  if (stop !== OPEN && stop !== STAR) return null;
  let speakerEnd = b;
  if (stop === OPEN) while (speakerEnd > a && isBlank(s.charCodeAt(speakerEnd - 1))) speakerEnd--;
  if (speakerEnd - a < 1 || speakerEnd - a > 60) return null;
  const speaker = s.slice(a, speakerEnd).trim();
  if (speaker === '') return null;
  let i = skip(s, b, isStar);
  i = skip(s, i, isBlank);
  if (s.charCodeAt(i) !== OPEN) return null;
  const t = readBracketTime(s, i + 1);
  if (!t) return null;
  i = skip(s, t.end, isStar);
  if (s.charCodeAt(i) === COLON) i++;
  if (isBlank(s.charCodeAt(i))) i++;
  return { time: t.ms, speaker, text: s.slice(i) };
}

// Form 3: "[T] text"; undefined (dropped) when the text is blank.
function form3(s) {
  if (s.charCodeAt(0) !== OPEN) return null;
  const t = readBracketTime(s, 1);
  if (!t) return null;
  const text = s.slice(skip(s, t.end, isBlank));
  if (text.trim() === '') return undefined;
  return { time: t.ms, speaker: null, text };
}

const SPEAKER_CHAR = /[\p{L}\d_.'’()\- ]/u;

// Form 4: "Speaker Name: text", at most four words before the colon.
function form4(s) {
  const a = skip(s, 0, isStar);
  const first = s.charCodeAt(a);
  if (!(first >= 65 && first <= 90)) return null; // A to Z
  const limit = Math.min(s.length, a + 41);
  let b = a + 1;
  while (b < limit && s.charCodeAt(b) !== STAR && s.charCodeAt(b) !== COLON) {
    if (!SPEAKER_CHAR.test(s[b])) return null;
    b++;
  }
  let i = skip(s, b, isStar);
  if (s.charCodeAt(i) !== COLON) return null;
  i = skip(s, i + 1, isStar);
  const textStart = skip(s, i, isBlank);
  if (textStart === i) return null;
  const speaker = s.slice(a, b).trim();
  if (speaker.split(/ +/).length > 4) return null;
  return { time: null, speaker, text: s.slice(textStart) };
}

/**
 * The transcript's lines.
 * @param {string} transcript
 * @returns {Line[]}
 */
export function parseTranscript(transcript) {
  /** @type {Line[]} */
  const lines = [];
  const text = String(transcript ?? '');
  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).trim();
    start = end + 1;
    if (line === '' || line.startsWith('#') || line === '---') continue;
    const timed = form1(line) ?? form2(line) ?? form3(line);
    if (timed === undefined) continue; // a time with nothing after it
    const parsed = timed ?? form4(line);
    if (parsed) lines.push(parsed);
    else if (lines.length > 0) lines[lines.length - 1].text += ' ' + line;
    else lines.push({ time: null, speaker: null, text: line });
  }
  return lines;
}

/**
 * The index of the line to show first: the last line with a time at most `at` + 999 ms; -1 for
 * none (no time given, or every timed line after it).
 * @param {Line[]} lines
 * @param {number | null} at
 */
export function targetIndex(lines, at) {
  if (at === null || at === undefined) return -1;
  let found = -1;
  lines.forEach((l, i) => {
    if (l.time !== null && l.time <= at + 999) found = i;
  });
  return found;
}

// "A, B, C & 3 more" for the people chip: the first three, then how many more.
export function peopleText(names) {
  const list = Array.isArray(names) ? names : [];
  const head = list.slice(0, 3).join(', ');
  return list.length > 3 ? `${head} & ${list.length - 3} more` : head;
}

// The note's date: short weekday, day, short month, year, hour and minute in the locale; the
// first ten characters of a time that can't be read.
export function noteDate(createdAt, locale) {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return String(createdAt ?? '').slice(0, 10);
  return d.toLocaleString(locale, { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/**
 * The tab the page opens on: the transcript when opened at a time (and there is one), or when
 * there is no summary but a transcript; else the summary.
 * @param {{summary?: string, transcript?: string}} result
 * @param {number | null} at
 */
export function firstTab(result, at) {
  const hasTranscript = !!result?.transcript && result.transcript.trim() !== '';
  const hasSummary = !!result?.summary && result.summary.trim() !== '';
  if ((at !== null && at !== undefined && hasTranscript) || (!hasSummary && hasTranscript)) return 'transcript';
  return 'summary';
}
