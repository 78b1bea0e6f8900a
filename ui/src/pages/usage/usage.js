// The Usage & cost page's rules: money and length formats, the month label, the row sort and
// reading a typed price.

const PROVIDER_NAMES = {
  groq: 'Groq',
  deepgram: 'Deepgram',
  elevenlabs: 'ElevenLabs',
  openai: 'OpenAI',
  openrouter: 'OpenRouter',
  anthropic: 'Anthropic',
  google: 'Google',
};

export function providerName(id) {
  return PROVIDER_NAMES[id] ?? String(id);
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// A tile's amount: two decimals, and "<$0.01" for a little above nothing.
export function tileMoney(usd) {
  const v = num(usd);
  if (v > 0 && v < 0.01) return '<$0.01';
  return `$${v.toFixed(2)}`;
}

// A bar's or a row's amount: three decimals.
export function rowMoney(usd) {
  return `$${num(usd).toFixed(3)}`;
}

export function meetingHours(ms) {
  return `${(num(ms) / 3_600_000).toFixed(1)} h`;
}

export function dictationMinutes(ms) {
  return `${Math.round(num(ms) / 60_000)} min`;
}

// A row's length: "1h 30m" from one hour up, else whole minutes, at least 1.
export function rowLength(ms) {
  const v = Math.max(0, num(ms));
  if (v >= 3_600_000) {
    const h = Math.floor(v / 3_600_000);
    return `${h}h ${Math.round((v - h * 3_600_000) / 60_000)}m`;
  }
  return `${Math.max(1, Math.round(v / 60_000))}m`;
}

// "December 2026" for "2026-12", built on the 15th so no time zone moves it to another month.
export function monthLabel(month, locale) {
  const m = /^(\d{4})-(\d{2})$/.exec(String(month ?? ''));
  if (!m) return String(month ?? '');
  const d = new Date(Number(m[1]), Number(m[2]) - 1, 15);
  return d.toLocaleDateString(locale, { month: 'long', year: 'numeric' });
}

export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// The bar fill of one provider, in per cent of the largest amount (at least 2).
export function barWidth(usd, largest) {
  const top = num(largest);
  return Math.max(2, top > 0 ? (num(usd) / top) * 100 : 0);
}

// The first direction of a column: newest, longest and dearest first; names from A.
export function firstDescending(key) {
  return key === 'date' || key === 'length_ms' || key === 'usd';
}

// The sort after a click on the head of `key`.
export function nextSort(sort, key) {
  if (sort.key === key) return { key, descending: !sort.descending };
  return { key, descending: firstDescending(key) };
}

// A sorted copy of the rows: numbers as numbers, anything else as text by the locale's collation.
export function sortRows(rows, { key, descending }, locale) {
  const collator = new Intl.Collator(locale);
  const out = [...(Array.isArray(rows) ? rows : [])];
  out.sort((a, b) => {
    const x = a?.[key];
    const y = b?.[key];
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    return collator.compare(x == null ? '' : String(x), y == null ? '' : String(y));
  });
  if (descending) out.reverse();
  return out;
}

// A typed price: null for an empty input, a number, or undefined when it must not be saved.
export function readPrice(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  const v = Number(t);
  if (!Number.isFinite(v) || v < 0) return undefined;
  return v;
}

// The day a price edit is stored under: today's date in UTC.
export function utcDay(now = new Date()) {
  return now.toISOString().slice(0, 10);
}
