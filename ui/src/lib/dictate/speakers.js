// The speaker vocabulary: keys ("me", "s1", "s2", … or any other string), their colours,
// default labels, order of appearance and who is talking now.

export const SPEAKER_COLOURS = ['#7AA2F7', '#E0A35A', '#6CC3A0', '#C79BEA', '#E58FB0', '#5FC7D6', '#B8C46A'];

// A talker counts as talking now for this long after the talking pair last changed.
export const TALK_FRESH_MS = 3500;
// How long an undo offer stays.
export const UNDO_MS = 10_000;
// How long a "Tagged" confirmation stays.
export const TAGGED_MS = 3000;

const NUMBERED = /^s(\d+)$/;

// "me" the first colour, "s<N>" colour ((N − 1) mod 7) + 1, anything else (s0 included) the second.
export function speakerColour(key) {
  if (key === 'me') return SPEAKER_COLOURS[0];
  const m = NUMBERED.exec(String(key ?? ''));
  const n = m ? Number(m[1]) : 0;
  if (!Number.isSafeInteger(n) || n < 1) return SPEAKER_COLOURS[1];
  return SPEAKER_COLOURS[(n - 1) % SPEAKER_COLOURS.length];
}

// "me": the user's name or "Me"; "s03": "Speaker 03" (digits as written); anything else: the key.
export function defaultSpeakerLabel(key, userName) {
  const k = String(key ?? '');
  if (k === 'me') {
    const own = String(userName ?? '').trim();
    return own !== '' ? own : 'Me';
  }
  const m = NUMBERED.exec(k);
  if (m) return `Speaker ${m[1]}`;
  return k;
}

// The given name of a key in a names map (a plain object or a Map), or "".
function givenName(key, names) {
  if (!names) return '';
  const v = names instanceof Map ? names.get(key) : Object.prototype.hasOwnProperty.call(names, key) ? names[key] : undefined;
  return typeof v === 'string' ? v.trim() : '';
}

export function speakerLabel(key, names, userName) {
  const name = givenName(key, names);
  return name !== '' ? name : defaultSpeakerLabel(key, userName);
}

// The distinct speaker keys of the lines in order of first appearance, "me" first when present.
export function speakerOrder(lines) {
  const seen = [];
  const set = new Set();
  for (const line of lines ?? []) {
    const key = line?.speaker;
    if (key === undefined || key === null || set.has(key)) continue;
    set.add(key);
    seen.push(key);
  }
  const me = seen.indexOf('me');
  if (me > 0) {
    seen.splice(me, 1);
    seen.unshift('me');
  }
  return seen;
}

export function isTalkingNow(changedAtMs, nowMs) {
  return nowMs - changedAtMs < TALK_FRESH_MS;
}

// The scope offered first when correcting who said a live line.
export function fixScope(key, names) {
  return key === 'me' || givenName(key, names) !== '' ? 'line' : 'speaker';
}

// A talking pair comes as [key, label] (or {key, label}); null when nobody.
function pair(p) {
  if (!p) return null;
  if (Array.isArray(p)) return p.length >= 2 ? { key: p[0], label: String(p[1] ?? '') } : null;
  if (typeof p === 'object' && 'key' in p) return { key: p.key, label: String(p.label ?? '') };
  return null;
}

export function talkStatus(talking, previous) {
  const now = pair(talking);
  const before = pair(previous);
  return {
    now: now ? now.label : '—',
    after: now && before && now.key !== before.key ? before.label : null,
  };
}
