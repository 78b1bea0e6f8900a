// The dictation history's texts: a row's time label, its meta line and its timing tooltip.
import { formatSeconds } from '../../lib/api.js';

export const PAGE_SIZE = 100;

const NAMES = { groq: 'Groq', deepgram: 'Deepgram', openai: 'OpenAI', elevenlabs: 'ElevenLabs' };

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "09:41" today, "Yesterday 09:41", "Dec 3 09:41" before; "" for a time that can't be read.
export function timeLabel(createdAt, now = new Date(), locale = undefined) {
  const at = new Date(String(createdAt ?? ''));
  if (Number.isNaN(at.getTime())) return '';
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  if (sameDay(at, now)) return time;
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (sameDay(at, yesterday)) return `Yesterday ${time}`;
  return `${at.toLocaleDateString(locale, { month: 'short', day: 'numeric' })} ${time}`;
}

export function providerName(id, settings) {
  if (id in NAMES) return NAMES[id];
  const custom = (settings?.speech?.custom ?? []).find((c) => c?.id === id || `custom-${c?.id}` === id);
  return custom?.name || String(id ?? '');
}

export function enhanceLabel(row) {
  switch (row?.enhance_status) {
    case 'ok':
      return `AI ${formatSeconds(row.enhance_ms ?? 0)}`;
    case 'unchanged':
      return 'AI: no changes';
    case 'timeout':
      return 'AI too slow · as heard';
    case 'error':
      return 'AI failed · as heard';
    case 'guard':
      return 'AI reply skipped · as heard';
    default:
      return '';
  }
}

export function metaLine(row, settings, now = new Date(), locale = undefined) {
  const parts = [timeLabel(row?.created_at, now, locale)];
  if (row?.status === 'failed') return [...parts, 'not transcribed'].filter(Boolean).join(' · ');
  if (row?.target_app) parts.push(String(row.target_app).replace(/\.exe$/i, ''));
  if (row?.inserted_via === 'type') parts.push('typed');
  else if (row?.inserted_via === 'copied') parts.push('copied');
  if (row?.fallback_from) parts.push(`via ${providerName(row.provider, settings)}`);
  parts.push(enhanceLabel(row));
  return parts.filter(Boolean).join(' · ');
}

const secs = (v) => (v === null || v === undefined ? '–' : `${(Number(v) / 1000).toFixed(2)} s`);

// Where the time went: recording stop → upload → model → paste.
export function timingTooltip(row) {
  if (!row || row.status === 'failed') return null;
  const sent = (Number(row.stop_ms) || 0) + (Number(row.encode_ms) || 0);
  const model = row.fallback_from ? `${row.fallback_from} failed · ${row.provider} ${secs(row.request_ms)}` : `model ${secs(row.request_ms)}`;
  const ai = row.enhance_ms !== null && row.enhance_ms !== undefined ? ` · AI ${secs(row.enhance_ms)}` : '';
  const word = row.inserted_via === 'type' ? 'type' : row.inserted_via === 'copied' ? 'copy' : 'paste';
  return `stop→sent ${secs(sent)} · ${model}${ai} · ${word} ${secs(row.insert_ms)}  (${row.provider ?? ''} ${row.model ?? ''})`;
}

export function dictationCount(n) {
  const v = Number(n) || 0;
  return `${v} ${v === 1 ? 'dictation' : 'dictations'}`;
}
