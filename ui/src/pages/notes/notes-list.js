// The notes list's rules: the query it sends, its day groups, and the texts of a row, the empty
// card and the help line. Plain functions the page and the node tests share.

/**
 * The "notes_list" query: the trimmed search text and "#" plus the tag, joined by one blank,
 * leaving out the empty parts.
 * @param {string} text
 * @param {string | null} tag
 */
export function listQuery(text, tag) {
  return [String(text ?? '').trim(), tag ? `#${tag}` : ''].filter((p) => p !== '').join(' ');
}

const dayKey = (d) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

/**
 * A note's day label: "TODAY", "YESTERDAY", else its date as long weekday, day and short month,
 * upper-cased. An unreadable time gets its first ten characters, so the row is still drawn.
 * @param {string} createdAt ISO time
 * @param {Date} now
 * @param {string} [locale]
 */
export function dayLabel(createdAt, now, locale) {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime()))
    return String(createdAt ?? '')
      .slice(0, 10)
      .toUpperCase();
  if (dayKey(d) === dayKey(now)) return 'TODAY';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(d) === dayKey(yesterday)) return 'YESTERDAY';
  return d.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'short' }).toUpperCase();
}

/**
 * Runs of consecutive notes with the same day label, in the order given (newest first), in one
 * walk over the list.
 * @template {{created_at: string}} T
 * @param {T[]} items
 * @param {Date} now
 * @param {string} [locale]
 * @returns {{label: string, items: T[]}[]}
 */
export function dayGroups(items, now, locale) {
  /** @type {{label: string, items: T[]}[]} */
  const groups = [];
  for (const it of items) {
    const label = dayLabel(it.created_at, now, locale);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push(it);
    else groups.push({ label, items: [it] });
  }
  return groups;
}

// The start time, hour and two-digit minute in the user's locale; "" when unreadable.
export function startTime(createdAt, locale) {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

/**
 * The row's state text and its colour, or null: {text, tone: 'red' | 'signal' | 'amber'}.
 * @param {{status?: string, stage?: string | null, id?: number}} note
 * @param {number | null} recordingId the note being recorded now
 */
export function stateOf(note, recordingId) {
  if ((recordingId !== null && recordingId !== undefined && note.id === recordingId) || note.status === 'recording') {
    return { text: 'Recording', tone: 'red' };
  }
  if (note.status === 'processing') {
    const stage = note.stage ?? '';
    if (stage === 'summarizing') return { text: 'Summarizing…', tone: 'signal' };
    if (stage === 'waiting') return { text: 'Waiting…', tone: 'signal' };
    if (stage.startsWith('local')) {
      const n = stage.slice(6).trim();
      return { text: `Transcribing… ${n === '' ? '0' : n}%`, tone: 'signal' };
    }
    return { text: 'Transcribing…', tone: 'signal' };
  }
  if (note.status === 'failed') return { text: 'Needs a look', tone: 'amber' };
  return null;
}

const APPS = {
  teams: 'Teams',
  cliq: 'Zoho Cliq',
  zoom: 'Zoom',
  webex: 'Webex',
  slack: 'Slack huddle',
  discord: 'Discord',
  browser: 'Browser call',
};

function appLabel(app) {
  return Object.hasOwn(APPS, app) ? APPS[app] : 'Call';
}

function channelsLabel(channels) {
  if (channels === 'mic') return 'Mic only';
  if (channels === 'system') return 'Computer audio';
  return 'Mic + computer audio';
}

/**
 * The muted line under a title: "Editable copy" or "Zoom · auto-recorded", then the people.
 * @param {{source?: string, app?: string | null, channels?: string, participants?: string[]}} note
 * @param {(names: string[]) => string} joinNames
 */
export function metaText(note, joinNames) {
  const parts = [];
  if (note.source === 'import') parts.push('Editable copy');
  else {
    const how = note.app ? appLabel(note.app) : channelsLabel(note.channels);
    parts.push(`${how} · ${note.source === 'auto' ? 'auto-recorded' : 'manual'}`);
  }
  const people = joinNames(Array.isArray(note.participants) ? note.participants : []);
  if (people) parts.push(people);
  return parts.join(' · ');
}

// "1 image", "2 images"; "" for none.
export function imagesText(n) {
  const count = Number(n) || 0;
  if (count <= 0) return '';
  return `${count} image${count === 1 ? '' : 's'}`;
}

const AUTO_APPS = [
  ['auto_teams', 'Teams'],
  ['auto_cliq', 'Zoho Cliq'],
  ['auto_zoom', 'Zoom'],
  ['auto_webex', 'Webex'],
  ['auto_slack', 'Slack'],
  ['auto_discord', 'Discord'],
  ['auto_browser', 'browser'],
];

// "A", "A or B", "A, B or C".
function orList(names) {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
}

/**
 * The first-use card's parts: the record key ("" for none) and the apps clause ("" for none).
 * "No notes yet. Press <b>Record</b>{ or KEY}{, or join a APPS call and it records by itself}."
 * @param {Record<string, any> | null} settings
 */
export function emptyParts(settings) {
  const notes = settings?.notes ?? {};
  const key = typeof notes.hotkey === 'string' ? notes.hotkey : '';
  const apps = AUTO_APPS.filter(([k]) => notes[k] === true).map(([, name]) => name);
  for (const other of Array.isArray(notes.other_apps) ? notes.other_apps : []) {
    if (other && typeof other.name === 'string' && other.name !== '') apps.push(other.name);
  }
  return {
    key: key === '' ? '' : ` or ${key}`,
    apps: apps.length === 0 ? '' : `, or join a ${orList(apps)} call and it records by itself`,
  };
}

// The help line under the list.
export function keepText(days) {
  const n = Number(days) || 0;
  const kept = n === 0 ? 'forever' : `${n} days`;
  return `Audio is kept ${kept} (Settings › Audio recordings). Summaries, transcripts and images stay until you delete the note.`;
}

/**
 * The next selection for Arrow Down (+1) or Arrow Up (-1) over the whole list: the first note when
 * nothing is selected, stopping at the ends.
 * @param {number[]} ids
 * @param {number | null} selected
 * @param {1 | -1} step
 */
export function moveSelection(ids, selected, step) {
  if (ids.length === 0) return null;
  const at = selected === null ? -1 : ids.indexOf(selected);
  if (at < 0) return ids[0];
  return ids[Math.max(0, Math.min(ids.length - 1, at + step))];
}
