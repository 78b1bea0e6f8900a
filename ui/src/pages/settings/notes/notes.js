// The meeting-notes settings pages' tables and texts (Recording, Live window, Transcript &
// summary, Storage, Search and Voices), kept out of the components so node tests can read them.
import { KEEP_DAYS } from '../dictation.js';

export { KEEP_DAYS };

/** The meeting apps that start a recording by themselves: settings key (under notes), name, description. */
export const MEETING_APPS = Object.freeze([
  ['auto_teams', 'Microsoft Teams', 'Desktop app.'],
  ['auto_cliq', 'Zoho Cliq and Zoho Meeting', 'Desktop apps. Calls in a browser need Browser calls.'],
  ['auto_zoom', 'Zoom', 'Desktop app.'],
  ['auto_webex', 'Webex', 'Desktop app.'],
  ['auto_slack', 'Slack huddles', 'Desktop app.'],
  ['auto_discord', 'Discord', 'Desktop app.'],
  ['auto_browser', 'Browser calls', 'Google Meet, Teams or Zoom on the web, in Chrome, Edge or Firefox. Any site using the mic counts.'],
]);

// The back end names the meeting app that covers a process by its short label; the page names
// the row above that records it.
const COVER_LABELS = {
  Teams: 'auto_teams',
  'Zoho Cliq': 'auto_cliq',
  Zoom: 'auto_zoom',
  Webex: 'auto_webex',
  'Slack huddle': 'auto_slack',
  Discord: 'auto_discord',
  Browser: 'auto_browser',
};

/** @type {Array<[number, string]>} */
export const SILENCE_MINUTES = [5, 10, 15, 30, 60].map((m) => [m, `${m} min`]);
/** @type {Array<[number, string]>} */
export const COUNTDOWNS = [
  [0, 'Off'],
  [5, '5 s'],
  [10, '10 s'],
  [30, '30 s'],
];
/** @type {Array<[string, string]>} */
export const MEETING_NAMES = [
  ['on', 'On'],
  ['log', 'Only log what it would choose'],
  ['off', 'Off'],
];

export const NO_MIC_APPS = 'No app is using the microphone right now. Start or join a call, then try again.';
export const TIDY_NOTHING = 'Every note folder already has a date-and-name folder.';

// "1 note", "3 notes": the count and the word, with "s" unless the count is 1.
export function counted(n, word) {
  const count = Number(n) || 0;
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// The name of the meeting-app row that already records a process the back end reports, or null.
export function coveredName(coveredBy) {
  if (typeof coveredBy !== 'string' || coveredBy.trim() === '') return null;
  const raw = coveredBy.trim();
  const key = COVER_LABELS[raw] ?? raw.replace(/^notes\./, '');
  const row = MEETING_APPS.find(([k, name]) => k === key || name === raw);
  return row ? row[1] : raw;
}

// The state of one line of the mic-apps picker: covered by a row above, added already, or to add.
export function pickerState(app, otherApps) {
  if (coveredName(app?.covered_by)) return 'covered';
  return (otherApps ?? []).some((o) => o?.exe === app?.exe) ? 'added' : 'add';
}

// The apps picker's answer with only well-formed lines.
export function micApps(answer) {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((a) => a && typeof a.exe === 'string' && a.exe !== '')
    .map((a) => ({ exe: a.exe, name: String(a.name ?? a.exe), covered_by: typeof a.covered_by === 'string' ? a.covered_by : null }));
}

// `notes.other_apps` with one app appended, unless its exe is there already.
export function withApp(list, app) {
  const apps = Array.isArray(list) ? list : [];
  if (apps.some((o) => o?.exe === app.exe)) return apps;
  return [...apps, { exe: app.exe, name: app.name }];
}

// `notes.other_apps` without any entry of that exe.
export function withoutApp(list, exe) {
  return (Array.isArray(list) ? list : []).filter((o) => o?.exe !== exe);
}

// The first entry of the output list: the system default, named when the back end names it.
export function defaultOutputLabel(defaultName) {
  return typeof defaultName === 'string' && defaultName !== '' ? `System default (${defaultName})` : 'System default';
}

// The value a select shows for a stored device id: the id when the list has it, "" for the
// default, and a value no option has (so nothing shows as chosen) for a device that is gone.
export function deviceValue(devices, stored) {
  if (stored === null || stored === undefined || stored === '') return '';
  return devices.some((d) => d.id === stored) ? stored : '\u0000gone';
}

// A stored value among a table's values, as the option value; anything else shows no choice.
export function tableValue(options, stored) {
  return options.some(([v]) => v === stored) ? String(stored) : '\u0000none';
}

// The engine entry `notes.engine` names, or null.
export function currentEngine(engines, id) {
  return (Array.isArray(engines) ? engines : []).find((e) => e && e.id === id) ?? null;
}

// A tag as the user typed it, compared: trimmed, without a leading "#", in lower case.
export function tagKey(text) {
  return String(text ?? '')
    .trim()
    .replace(/^#/, '')
    .toLowerCase();
}

// Whether renaming `from` to the typed text merges it into another existing tag.
export function mergesInto(typed, from, tags) {
  const k = tagKey(typed);
  if (k === '') return false;
  return (tags ?? []).some((t) => t.tag !== from && String(t.tag).toLowerCase() === k);
}

// The notice after a retag: a rename (or merge) or a removal.
export function retagNotice(from, to, n) {
  const gone = to === null || to === undefined || String(to).trim() === '';
  if (gone) return `#${from} removed from ${counted(n, 'note')}`;
  return `#${from} → #${tagKey(to)} on ${counted(n, 'note')}`;
}

// The tidy dialog's help line.
export function tidyHelp(n) {
  return `${n === 1 ? '1 folder' : `${n} folders`} will be renamed. Files, images and links inside stay as they are.`;
}

// The notes_tidy_preview answer with only well-formed rows.
export function tidyRows(answer) {
  if (!Array.isArray(answer)) return [];
  return answer.filter((r) => r && r.id !== undefined && r.id !== null).map((r) => ({ id: r.id, from: String(r.from ?? ''), to: String(r.to ?? '') }));
}

// ---- Search ----

// The last non-empty part of a path split at "\" or "/", or the whole path.
export function folderName(path) {
  const parts = String(path ?? '')
    .split(/[\\/]/)
    .filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : String(path ?? '');
}

// "{n} notes in this folder · {c} already copied into Quevra · includes A, B".
export function folderLine(f) {
  const n = Number(f?.notes) || 0;
  let line = `${n} ${n === 1 ? 'note' : 'notes'} in this folder`;
  const copied = Number(f?.copied) || 0;
  if (copied > 0) line += ` · ${copied} already copied into Quevra`;
  const includes = Array.isArray(f?.includes) ? f.includes : [];
  if (includes.length > 0) line += ` · includes ${includes.map(folderName).join(', ')}`;
  return line;
}

// When a folder was last read, by the minutes since then rounded half up.
export function readTime(at, nowMs = Date.now()) {
  if (at === null || at === undefined || at === '') return 'not read yet';
  const t = typeof at === 'number' ? at : Date.parse(String(at));
  if (!Number.isFinite(t)) return String(at);
  const minutes = Math.floor((nowMs - t) / 60000 + 0.5);
  if (minutes < 1) return 'read just now';
  if (minutes < 60) return `read ${minutes} min ago`;
  const d = new Date(t);
  const date = d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  const time = d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  return `read ${date} ${time}`;
}

// ---- Voices ----

// A person's last recognition: "Never", or the day and short month, with the year when it is not this one.
export function lastRecognized(at, nowMs = Date.now()) {
  if (at === null || at === undefined || at === '') return 'Never';
  const t = Date.parse(String(at));
  if (!Number.isFinite(t)) return String(at);
  const d = new Date(t);
  const thisYear = new Date(nowMs).getFullYear() === d.getFullYear();
  return d.toLocaleDateString(undefined, thisYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
}

// What a name picked for a person does: {kind: 'merge' | 'ask' | 'rename' | 'none', other?}.
// Other people's names are compared trimmed and ignoring case.
export function pickedName(mode, person, name, people) {
  const typed = String(name ?? '').trim();
  const key = typed.toLowerCase();
  const other = (people ?? []).find((p) => p.id !== person.id && String(p.name).trim().toLowerCase() === key) ?? null;
  if (mode === 'merge') return other ? { kind: 'merge', other } : { kind: 'none' };
  if (other) return { kind: 'ask', other };
  if (typed !== '' && typed !== person.name) return { kind: 'rename' };
  return { kind: 'none' };
}

export const importedMessage = (n) => `Imported ${n} ${n === 1 ? 'voice' : 'voices'}.`;
export const forgetShownQuestion = (n) => `Forget these ${n} ${n === 1 ? 'voice' : 'voices'} now? This can't be undone.`;

// The speaker model's line while it is missing: the download's progress, or what it is and its size.
export function modelLine(model, formatBytes) {
  if (model?.state === 'downloading') {
    const done = Number(model.done) || 0;
    const total = Number(model.total) || 0;
    const percent = total > 0 ? Math.floor((done * 100) / total) : 0;
    return `Downloading… ${formatBytes(done)} of ${formatBytes(total)} (${percent}%)`;
  }
  return `Needed to tell voices apart · ${formatBytes(model?.size ?? 0)}`;
}

// The download's percent, floored, 0 to 100.
export function modelPercent(model) {
  const total = Number(model?.total) || 0;
  return total > 0 ? Math.min(100, Math.floor(((Number(model?.done) || 0) * 100) / total)) : 0;
}
