// The note page's rules, kept out of the components so node tables can test them: whole-word
// matching as the back end does it, the one-word change and its replace offer, the summary with
// current speaker names, the speakers (mine, left out, colours, talk time), the timeline of
// lines, left-out runs, images and typed notes, the current line for a playback time, the turn
// cycle of a speaker's play button, and the texts of the status cards and chips.
import { formatDuration, speakerName } from '../../lib/api.js';

// ---- whole words ----

// A word character as the back end's matcher sees one: any letter, mark or digit, or "_".
const WORD = '[\\p{L}\\p{M}\\p{N}_]';
const WORD_CHAR = new RegExp(`^${WORD}$`, 'u');

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/**
 * The pattern of `word` matched as a whole word, case-insensitive (flags g, i, u). Each end
 * asks what a word boundary asks there: after a word character at the edge of `word`, no word
 * character beside it; after any other character, a word character beside it.
 * @param {string} word
 */
export function wordPattern(word) {
  const chars = Array.from(word);
  const first = chars[0] ?? '';
  const last = chars[chars.length - 1] ?? '';
  const before = WORD_CHAR.test(first) ? `(?<!${WORD})` : `(?<=${WORD})`;
  const after = WORD_CHAR.test(last) ? `(?!${WORD})` : `(?=${WORD})`;
  return new RegExp(before + escapeRegExp(word) + after, 'giu');
}

/** How many whole-word matches of `word` the text holds (none for an empty word). */
export function countWord(text, word) {
  if (!word || !text) return 0;
  let n = 0;
  for (const _ of String(text).matchAll(wordPattern(word))) n += 1;
  return n;
}

/** The text with every whole-word match of `word` replaced by `by`, taken literally. */
export function replaceWord(text, word, by) {
  if (!word) return text;
  return String(text).replace(wordPattern(word), () => by);
}

// ---- editing a line ----

const EDGES = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

/**
 * The one word an edit changed: {from, to} when both texts have the same number of blank-separated
 * words and exactly one pair differs once leading and trailing non-letters are stripped; else null.
 */
export function oneWordChange(before, after) {
  const a = String(before ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  const b = String(after ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  if (a.length !== b.length) return null;
  let pair = null;
  for (let i = 0; i < a.length; i++) {
    const x = a[i].replace(EDGES, '');
    const y = b[i].replace(EDGES, '');
    if (x === y) continue;
    if (pair) return null;
    pair = { from: x, to: y };
  }
  if (!pair || pair.from === '' || pair.to === '') return null;
  return pair;
}

/** The replace offer after a one-word change, counted over the updated note. */
export function replaceOffer(note, index, change) {
  const count = (note?.segments ?? []).reduce((n, s) => n + countWord(s.text, change.from), 0);
  const summaryHas = typeof note?.summary === 'string' && countWord(note.summary, change.from) > 0;
  return { index, from: change.from, to: change.to, count, summaryHas, inSummary: summaryHas, replace: count > 0, dict: false };
}

/**
 * What Apply does with an offer. Replacing runs when there are lines to replace in, or when only
 * the summary has the word and "and in the summary" is ticked: the offer then has no "Replace
 * all" box, so that tick alone asks for it.
 */
export function applyPlan(offer) {
  const replace = (offer.replace && offer.count > 0) || (offer.count === 0 && offer.inSummary);
  return { replace, dict: offer.dict };
}

/** The toast after Apply, or "" when nothing was done. */
export function applyToast(from, to, replaced, added) {
  const parts = [];
  if (replaced !== null) parts.push(`replaced ${replaced}`);
  if (added) parts.push('added to Dictionary');
  return parts.length ? `“${from}” → “${to}”: ${parts.join(', ')}` : '';
}

// ---- speakers ----

export const COLOURS = ['#7AA2F7', '#E0A35A', '#6CC3A0', '#C79BEA', '#E58FB0', '#5FC7D6', '#B8C46A'];

export function isMine(speaker) {
  return !!speaker && (speaker.key === 'me' || !!speaker.mic);
}

export function sideOf(speaker) {
  return isMine(speaker) ? 'me' : 'others';
}

export function plainLabel(speaker) {
  return `Speaker ${speaker?.number}${speaker?.mic ? ' · mic' : ''}`;
}

export function speakerOf(note, key) {
  return (note?.speakers ?? []).find((s) => s.key === key) ?? null;
}

export function colourOf(note, key) {
  const i = (note?.speakers ?? []).findIndex((s) => s.key === key);
  return COLOURS[Math.max(0, i) % COLOURS.length];
}

/** The label of a speaker key: the speaker's name or "Speaker N"; the key itself when unknown. */
export function labelOf(note, key) {
  const s = speakerOf(note, key);
  return s ? speakerName(s) : String(key ?? '');
}

/** Sum of end − start over the lines, negative spans counted as 0. */
export function talkTime(lines) {
  return lines.reduce((t, l) => t + Math.max(0, (l.end_ms ?? 0) - (l.start_ms ?? 0)), 0);
}

/** "1:00" for 59.6 s: minutes and seconds of the total rounded to whole seconds. */
export function talkText(ms) {
  return formatDuration(ms);
}

/**
 * The speakers split into active ones and left-out ones ({speaker, lines, talk}): a left-out
 * speaker is not mic, has no kept line and at least one left-out line.
 */
export function speakerGroups(note) {
  const kept = new Map();
  const out = new Map();
  for (const s of note?.segments ?? []) kept.set(s.speaker, [...(kept.get(s.speaker) ?? []), s]);
  (note?.left_out ?? []).forEach((s, i) => out.set(s.speaker, [...(out.get(s.speaker) ?? []), { ...s, leftIndex: i }]));
  const active = [];
  const leftOut = [];
  for (const sp of note?.speakers ?? []) {
    if (!sp.mic && !kept.has(sp.key) && out.has(sp.key)) {
      const lines = out.get(sp.key);
      leftOut.push({ speaker: sp, lines, talk: talkTime(lines) });
    } else {
      const lines = kept.get(sp.key) ?? [];
      active.push({ speaker: sp, lines, talk: talkTime(lines) });
    }
  }
  return { active, leftOut };
}

/** The labels of the speakers with at least one line, in the speakers' order. */
export function peopleOf(note) {
  const said = new Set((note?.segments ?? []).map((s) => s.speaker));
  return (note?.speakers ?? []).filter((s) => said.has(s.key)).map(speakerName);
}

/** The other speaker already named `name` (trimmed, case-insensitive), or null. */
export function namedLike(note, name, exceptKey) {
  const want = String(name ?? '')
    .trim()
    .toLowerCase();
  if (want === '') return null;
  return (
    (note?.speakers ?? []).find(
      (s) =>
        s.key !== exceptKey &&
        String(s.name ?? '')
          .trim()
          .toLowerCase() === want,
    ) ?? null
  );
}

/** The picker's holders: every other named speaker's trimmed name → its plain label. */
export function holdersOf(note, exceptKey) {
  /** @type {Record<string, string>} */
  const out = {};
  for (const s of note?.speakers ?? []) {
    const n = String(s.name ?? '').trim();
    if (s.key !== exceptKey && n !== '') out[n] = plainLabel(s);
  }
  return out;
}

/** The picker's excluded names: the mic speaker's trimmed name. */
export function excludedNames(note) {
  const mic = (note?.speakers ?? []).find((s) => s.mic);
  const n = String(mic?.name ?? '').trim();
  return n ? [n] : [];
}

// ---- the summary ----

/**
 * The summary with the names it was written with brought up to date: each written name that is
 * not empty and differs from the speaker's label now is replaced as a whole word, longest first.
 * All names go in one pass, so a new label that equals another written name ("Speaker 10" now
 * named "Speaker 1") is not renamed a second time.
 */
export function shownSummary(note) {
  if (typeof note?.summary !== 'string') return null;
  const pairs = Object.entries(note.summary_names ?? {})
    .map(([key, written]) => [String(written ?? ''), speakerOf(note, key)])
    .filter(([written, sp]) => sp && written !== '' && written !== speakerName(sp))
    .sort((a, b) => b[0].length - a[0].length);
  if (pairs.length === 0) return note.summary;
  const pattern = new RegExp(pairs.map(([written]) => `(${wordPattern(written).source})`).join('|'), 'giu');
  return note.summary.replace(pattern, (...m) => {
    const k = pairs.findIndex((_, i) => m[i + 1] !== undefined);
    return speakerName(pairs[k][1]);
  });
}

/** The number of blank-separated words of a text. */
export function wordCount(text) {
  return String(text ?? '')
    .split(/\s+/)
    .filter(Boolean).length;
}

// ---- the timeline ----

function byTime(a, b) {
  return a.start_ms - b.start_ms || a.end_ms - b.end_ms;
}

/** The left-out runs: each stretch of left-out lines with no kept line between them. */
export function leftOutRuns(note) {
  const all = [...(note?.segments ?? []).map((s) => ({ s, out: -1 })), ...(note?.left_out ?? []).map((s, i) => ({ s, out: i }))];
  all.sort((a, b) => byTime(a.s, b.s) || (a.out < 0 ? -1 : 1) - (b.out < 0 ? -1 : 1));
  const runs = [];
  let run = null;
  for (const { s, out } of all) {
    if (out < 0) {
      run = null;
      continue;
    }
    if (!run) {
      run = { start_ms: s.start_ms, end_ms: s.end_ms, lines: [] };
      runs.push(run);
    }
    run.end_ms = Math.max(run.end_ms, s.end_ms);
    run.lines.push({ ...s, index: out });
  }
  return runs;
}

const TYPED_LABELS = { action: 'Action', callout: 'Callout', decision: 'Decision' };
const RANK = { image: 0, line: 1, run: 1, typed: 2 };

/**
 * One item of the timeline.
 * @typedef {{kind: string, time: number, index?: number, line?: any, run?: any, image?: any, text?: string, label?: string}} TimelineItem
 */

/**
 * Lines, runs, images and typed notes in time order; at equal times images, lines and runs, typed notes.
 * @returns {TimelineItem[]}
 */
export function timeline(note) {
  /** @type {TimelineItem[]} */
  const items = [];
  (note?.segments ?? []).forEach((s, index) => items.push({ kind: 'line', time: s.start_ms, line: s, index }));
  for (const run of leftOutRuns(note)) items.push({ kind: 'run', time: run.start_ms, run });
  for (const image of note?.images ?? []) items.push({ kind: 'image', time: image.offset_ms, image });
  for (const t of note?.typed ?? []) items.push({ kind: 'typed', time: t.offset_ms, text: t.text, label: TYPED_LABELS[t.kind] ?? 'your note' });
  return items
    .map((item, order) => ({ item, order }))
    .sort((a, b) => a.item.time - b.item.time || RANK[a.item.kind] - RANK[b.item.kind] || a.order - b.order)
    .map((x) => x.item);
}

/**
 * The start times of the lines in time order with their indexes, for `currentLine`; built once
 * per note so a time update costs a binary search.
 */
export function lineClock(segments) {
  const order = (segments ?? []).map((_, i) => i).sort((a, b) => segments[a].start_ms - segments[b].start_ms || a - b);
  return { order, starts: order.map((i) => segments[i].start_ms), ends: order.map((i) => segments[i].end_ms) };
}

/**
 * The current line's index for a position: the last line starting at most 200 ms after it; when
 * that line starts after the position and the one before still ran 300 ms ago, that one. -1: none.
 */
export function currentLine(clock, p) {
  const { order, starts, ends } = clock;
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] <= p + 200) lo = mid + 1;
    else hi = mid;
  }
  const k = lo - 1;
  if (k < 0) return -1;
  if (k > 0 && starts[k] > p && ends[k - 1] >= p - 300) return order[k - 1];
  return order[k];
}

/** Of the times in page order, the index of the last at most at + 999 ms, else 0 (-1 for none). */
export function foundIndex(times, at) {
  if (times.length === 0) return -1;
  let found = 0;
  times.forEach((t, i) => {
    if (t <= at + 999) found = i;
  });
  return found;
}

// ---- the turn cycle ----

/** A fresh cycle: no turns played, nobody active. */
export function newCycle() {
  return { turn: {}, active: null, continuous: false };
}

/** After any seek: nobody active, the turns kept. */
export function seekCycle(cycle) {
  return { ...cycle, active: null, continuous: false };
}

/**
 * One click on a speaker's play button. Answers the cycle after it and what the player does:
 * null (nothing), {kind: "toggle"}, {kind: "resume", until} or {kind: "play", from, to} (to null:
 * play on past the turn).
 */
export function turnStep(cycle, key, lines, { playing, position }) {
  if (lines.length === 0) return { cycle, action: null };
  if (cycle.active === key) {
    if (playing) return { cycle, action: { kind: 'toggle' } };
    const line = lines[cycle.turn[key] ?? 0];
    if (line && position >= line.start_ms - 1000 && position < line.end_ms - 250) {
      return { cycle, action: { kind: 'resume', until: cycle.continuous ? null : line.end_ms } };
    }
  }
  const continuous = playing && cycle.active === null;
  const previous = cycle.turn[key];
  const next = previous === undefined || previous + 1 >= lines.length ? 0 : previous + 1;
  const line = lines[next];
  return {
    cycle: { turn: { ...cycle.turn, [key]: next }, active: key, continuous },
    action: { kind: 'play', from: line.start_ms, to: continuous ? null : line.end_ms },
  };
}

// ---- the page's texts ----

/** "Thu, 10 Dec 2026 · 09:30 · 31 min" in the system locale (duration left out when 0). */
export function dateLine(note, locale = undefined) {
  const d = new Date(note?.created_at ?? '');
  if (Number.isNaN(d.getTime())) return '';
  const day = d.toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });
  const time = d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  const ms = Number(note?.duration_ms) || 0;
  return `${day} · ${time}${ms !== 0 ? ` · ${Math.max(1, Math.round(ms / 60000))} min` : ''}`;
}

export function isBusy(note) {
  return note?.status === 'processing' || note?.status === 'recording';
}

/** The prompt after lines were left out or included again, or "" when none is pending. */
export function exclusionPrompt(note) {
  const ex = note?.exclusions;
  if (!ex?.pending) return '';
  let text;
  if (ex.pending === 'excluded') {
    const whole = (ex.items ?? []).some((i) => i?.whole);
    text = `${whole ? 'Speaker excluded' : 'Lines left out'} · Re-summarize?`;
  } else {
    text = 'Included again · Re-summarize?';
  }
  return note.summary_edited ? `${text} (replaces your edits)` : text;
}

export function resummarisingText(note) {
  const names = (note?.exclusions?.items ?? []).filter((i) => i?.whole && i.name).map((i) => i.name);
  return names.length ? `Re-summarizing without ${names.join(' and ')}…` : 'Re-summarizing without the lines you left out…';
}

/** The processing card's text for the note's stage. */
export function stageText(note) {
  const stage = String(note?.stage ?? '');
  if (stage === 'summarizing') return note?.exclusions?.pending === 'excluded' ? resummarisingText(note) : 'Writing the summary…';
  if (stage === 'waiting') return 'Waiting for the note before it…';
  if (stage.startsWith('local')) return `Transcribing on this PC… ${stage.slice(6) || 0}%`;
  return 'Transcribing…';
}

/** "provider|model" split at the first bar; without a bar no provider and an empty model. */
export function splitChoice(choice) {
  const text = String(choice ?? '');
  const bar = text.indexOf('|');
  if (bar < 0) return { llm: null, model: '' };
  return { llm: text.slice(0, bar), model: text.slice(bar + 1) };
}

/** The model field's value for a choice, and back. */
export function fieldValue(choice) {
  const { llm, model } = splitChoice(choice);
  return llm === null ? null : { provider: llm, model };
}

export function choiceOf(value) {
  return value ? `${value.provider}|${value.model ?? ''}` : '';
}

/** The model choice at open: the default when offered, else the first option, else "". */
export function initialChoice(choices) {
  const options = Array.isArray(choices?.options) ? choices.options : [];
  if (options.some((o) => o?.value === choices?.default)) return choices.default;
  return options[0]?.value ?? '';
}

/** Up to six tags for the typed text: those starting with it first, then (text typed) containing it. */
export function tagSuggestions(all, onNote, typed) {
  const q = String(typed ?? '')
    .trim()
    .replace(/^#/, '')
    .toLowerCase();
  const free = (all ?? []).filter((t) => !(onNote ?? []).includes(t));
  const starts = free.filter((t) => t.toLowerCase().startsWith(q));
  const inside = q ? free.filter((t) => !t.toLowerCase().startsWith(q) && t.toLowerCase().includes(q)) : [];
  return [...starts, ...inside].slice(0, 6);
}

/** How long a flash stays: max(2500, 60 ms per character). */
export function flashMs(text) {
  return Math.max(2500, 60 * String(text ?? '').length);
}

/** The status line of a webhook: with its amber flag. */
export function deliveryLine(deliveries, webhookId, locale = undefined) {
  const d = (deliveries ?? []).find((x) => x?.webhook_id === webhookId);
  if (!d) return { text: 'Not sent yet', failed: false };
  const at = new Date(d.at ?? '');
  const time = Number.isNaN(at.getTime()) ? '' : at.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  const ok = d.ok === true;
  const tail = ok ? 'delivered' : String(d.detail ?? '');
  return { text: `${d.auto ? 'Sent automatically' : 'Sent'} at ${time} · ${tail}`, failed: !ok };
}

/** The label above a webhook's section. */
export function webhookLabel(w) {
  const name = String(w?.name ?? '').trim();
  return (name || (w?.kind === 'discord' ? 'Discord' : 'Webhook')).toUpperCase();
}
