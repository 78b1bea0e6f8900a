// Home's counters: the period's values, their formats and the change against the period before.

/** @type {ReadonlyArray<readonly [string, string]>} */
export const HOME_RANGES = Object.freeze([
  ['7d', '7 days'],
  ['30d', '30 days'],
  ['all', 'All time'],
]);

/**
 * One period's counts in a `home_stats` answer (dictation counts words, dictations and spoken
 * time; notes count notes and recorded time).
 * @typedef {{words?: number, spoken_ms?: number, dictations?: number, count?: number, ms?: number}} PeriodCounts
 */

const PERIOD_WORDS = { '7d': ['First week', 'prior 7 days'], '30d': ['First month', 'prior 30 days'] };

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 0);
const count = (n) => Math.round(n).toLocaleString();

export function firstName(settings, info) {
  for (const name of [settings?.profile?.name, info?.windows_name]) {
    const word = typeof name === 'string' ? name.trim().split(/\s+/)[0] : '';
    if (word) return word;
  }
  return 'there';
}

export function minutesSaved(side) {
  return Math.max(0, num(side?.words) / 40 - num(side?.spoken_ms) / 60000);
}

export function formatSaved(m) {
  return m >= 90 ? `${(m / 60).toFixed(1)} h` : `${Math.round(m)} min`;
}

export function formatRecorded(ms) {
  const t = num(ms);
  return t < 3600000 ? `${Math.round(t / 60000)} min` : `${(t / 3600000).toFixed(1)} hours`;
}

// The day a count started, as "Mar 5" (with the year when it is not this one).
export function formatDay(day, now = new Date()) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day ?? '');
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  /** @type {Intl.DateTimeFormatOptions} */
  const opts = { month: 'short', day: 'numeric', ...(d.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}) };
  return d.toLocaleDateString('en-US', opts);
}

export function formatNoteTime(createdAt) {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function noteMinutes(ms) {
  return Math.max(1, Math.round(num(ms) / 60000));
}

function pair(stats, section, range) {
  const p = stats?.[section]?.[range];
  return { now: p?.now ?? null, prev: p?.prev ?? null };
}

// The four tiles for a period: [{label, value, pill: {text, down} | null, sub}].
export function tiles(stats, range) {
  const d = pair(stats, 'dictation', range);
  const n = pair(stats, 'notes', range);
  const week = { d: pair(stats, 'dictation', '7d'), n: pair(stats, 'notes', '7d') };
  const loaded = Boolean(stats);
  /** @type {Array<[string, (side: PeriodCounts) => number, (n: number) => string, 'd' | 'n']>} label, read, format, section */
  const rows = [
    ['Words dictated', (s) => num(s?.words), count, 'd'],
    ['Time saved', (s) => minutesSaved(s), formatSaved, 'd'],
    ['Dictations', (s) => num(s?.dictations), count, 'd'],
    ['Notes recorded', (s) => num(s?.count), count, 'n'],
  ];
  return rows.map(([label, read, format, kind]) => {
    const p = kind === 'd' ? d : n;
    if (!loaded || !p.now) return { label, value: '—', pill: null, sub: null };
    const now = read(p.now);
    let pill = null;
    if (range === 'all') {
      const w = kind === 'd' ? week.d : week.n;
      pill = { text: `+${format(read(w.now))} last 7 days`, down: false };
    } else {
      const [first, prior] = PERIOD_WORDS[range] ?? PERIOD_WORDS['7d'];
      const active = p.prev ? (kind === 'd' ? num(p.prev.dictations) > 0 : num(p.prev.count) > 0) : false;
      const prev = p.prev ? read(p.prev) : 0;
      if (!active) pill = now > 0 ? { text: first, down: false } : null;
      else if (prev > 0) {
        const pct = Math.round(((now - prev) / prev) * 100);
        pill = pct === 0 ? { text: `No change vs ${prior}`, down: false } : { text: `${pct > 0 ? '▲' : '▼'} ${Math.abs(pct).toLocaleString()}% vs ${prior}`, down: pct < 0 };
      }
    }
    const sub = kind === 'n' ? formatRecorded(p.now.ms) : null;
    return { label, value: format(now), pill, sub };
  });
}

// The shortcuts Home lists: [[keys, description]].
export function shortcuts(settings) {
  const out = [];
  const d = settings?.dictation ?? {};
  if (d.hotkey) out.push([d.hotkey, 'Hold to dictate']);
  if (d.hands_free === 'key' && d.hands_free_hotkey) out.push([d.hands_free_hotkey, 'Hands-free: press to start, again to stop']);
  if (settings?.notes?.hotkey) out.push([settings.notes.hotkey, 'Record a note']);
  return out;
}
