// The rules of Settings › Integrations: the webhook kinds, a new webhook, the finished copy the
// form sends, the status line, and the log's times and sizes. Plain functions for the node tests.

/** @typedef {{kind: string, label: string, hint: string, howTo?: string}} Kind */

/** @type {ReadonlyArray<Kind>} */
export const KINDS = Object.freeze([
  { kind: 'generic', label: 'Generic JSON', hint: 'A POST with the documented JSON payload. Works with any receiver.' },
  {
    kind: 'n8n',
    label: 'n8n',
    hint: 'Add a Webhook trigger node (POST) and paste its production URL.',
    howTo: 'https://docs.n8n.io/integrations/builtin/core-nodes/n8n-nodes-base.webhook/',
  },
  { kind: 'zapier', label: 'Zapier', hint: 'Use “Webhooks by Zapier” › Catch Hook and paste its URL.', howTo: 'https://help.zapier.com/hc/en-us/articles/8496288690317' },
  { kind: 'make', label: 'Make', hint: 'Add a “Custom webhook” module and paste its address.', howTo: 'https://www.make.com/en/help/tools/webhooks' },
  { kind: 'discord', label: 'Discord', hint: 'Server settings › Integrations › Webhooks › New webhook › Copy URL. Summary only.' },
  { kind: 'slack', label: 'Slack', hint: 'Create an incoming webhook for a channel and paste its URL. Summary only.' },
  { kind: 'telegram', label: 'Telegram', hint: 'https://api.telegram.org/bot<token>/sendMessage?chat_id=<chat id> Summary only.' },
]);

const JSON_KINDS = new Set(['generic', 'n8n', 'zapier', 'make']);

/** Whether a kind takes the JSON payload (what to send, again on change, secret, header). */
export function jsonKind(kind) {
  return JSON_KINDS.has(kind);
}

/** The entry of a kind; an unknown kind reads as generic. */
export function kindOf(kind) {
  return KINDS.find((k) => k.kind === kind) ?? KINDS[0];
}

/** @type {ReadonlyArray<[string, string]>} */
export const INCLUDES = Object.freeze([
  ['summary', 'Summary'],
  ['action_items', 'Action items (structured)'],
  ['decisions', 'Decisions'],
  ['transcript', 'Transcript'],
  ['notes', 'Typed notes and markers'],
  ['images', 'Image captions (never the image files)'],
]);

const NEW_INCLUDE = Object.freeze({ summary: true, action_items: true, decisions: false, transcript: false, notes: false, images: false });

/** A new webhook, its id from the current time in milliseconds. */
export function newWebhook(nowMs = Date.now()) {
  return { id: `webhook-${nowMs}`, name: '', kind: 'generic', auto: true, on_update: false, include: { ...NEW_INCLUDE }, tags: [], templates: [], header: '' };
}

/** The working copy of a stored webhook: a deep copy with any include flag it lacks taken from a new one. */
export function editCopy(w) {
  const out = JSON.parse(JSON.stringify(w ?? {}));
  const include = out.include && typeof out.include === 'object' ? out.include : {};
  out.include = { ...NEW_INCLUDE, ...include };
  if (!Array.isArray(out.tags)) out.tags = [];
  if (!Array.isArray(out.templates)) out.templates = [];
  return out;
}

/** The tags as the form's tag text: "#tag" joined by blanks. */
export function tagText(tags) {
  return (Array.isArray(tags) ? tags : []).map((t) => `#${t}`).join(' ');
}

/** Tags from typed text: split at blanks and commas, no leading "#", trimmed, lower case, empties dropped. */
export function parseTags(text) {
  return String(text ?? '')
    .split(/[\s,]+/)
    .map((t) => t.replace(/^#/, '').trim().toLowerCase())
    .filter((t) => t !== '');
}

/** The working copy as saved or tested: the name (or the kind's label), the parsed tags, on_update only for a JSON kind. */
export function finishedWebhook(w, tagInput) {
  const out = JSON.parse(JSON.stringify(w));
  out.name = String(out.name ?? '').trim() || kindOf(out.kind).label;
  out.tags = parseTags(tagInput);
  if (!jsonKind(out.kind)) out.on_update = false;
  return out;
}

/** A typed secret text as sent: trimmed, null when empty. */
export function typed(text) {
  const t = String(text ?? '').trim();
  return t === '' ? null : t;
}

/** The "When" choice of a webhook. */
export function whenOf(w) {
  if (!w?.auto) return 'manual';
  return w.on_update && jsonKind(w.kind) ? 'update' : 'finish';
}

/** The webhook after choosing in "When". */
export function withWhen(w, when) {
  return { ...w, auto: when !== 'manual', on_update: when === 'update' };
}

const weekdayTime = (at, locale) => {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale, { weekday: 'short', hour: 'numeric', minute: '2-digit' });
};

/** A log row's time: short month, day, hour and two-digit minute; "" for a time that doesn't read. */
export function logTime(at, locale = undefined) {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/**
 * The status line of a webhook and whether it is amber (the last delivery failed).
 * @param {any} w the stored webhook
 * @param {any} status its entry of "webhooks_status", or undefined
 */
export function statusLine(w, status, locale = undefined) {
  const when = w?.auto ? (w.on_update && jsonKind(w.kind) ? 'When a note finishes and when it changes' : 'When a note finishes') : 'Manual only';
  if (!status?.has_url) return { text: `${when} · No URL saved`, failed: false };
  const parts = [when];
  const last = status.last;
  if (last && typeof last === 'object') parts.push(`Last: ${weekdayTime(last.at, locale)} · ${last.ok ? 'delivered' : String(last.detail ?? '')}`);
  else parts.push('Nothing sent yet');
  const waiting = Number(status.waiting) || 0;
  if (waiting > 0) parts.push(`${waiting} waiting`);
  return { text: parts.join(' · '), failed: Boolean(last && typeof last === 'object' && !last.ok) };
}

/** The size of a delivery: one decimal and " MB" above 1 MiB, rounded " KB" above 1 KiB, else " B". */
export function logBytes(n) {
  const b = Math.max(0, Number(n) || 0);
  if (b > 1048576) return `${(b / 1048576).toFixed(1)} MB`;
  if (b > 1024) return `${Math.round(b / 1024)} KB`;
  return `${b} B`;
}

/** A test's result line from the reply {status, body}. */
export function testText(reply) {
  const body = String(reply?.body ?? '');
  return `Delivered (${reply?.status})` + (body !== '' ? ` · reply: ${body.slice(0, 200)}` : '');
}
