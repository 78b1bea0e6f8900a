// The language-model picker's rules: where each job keeps its choice in the settings, the order
// and filter of the model list, and the texts for context sizes, prices, costs and list ages.
// Every page reads and writes a job's model through jobChoice and withJobChoice.

export const JOBS = Object.freeze({
  summaries: ['notes', 'llm', 'llm_model'],
  askQuick: ['search', 'quick_llm', 'quick_model'],
  askDeep: ['search', 'deep_llm', 'deep_model'],
});

export const LIST_CAP = 250;

function text(v) {
  return typeof v === 'string' ? v : '';
}

function customOf(settings, id) {
  const list = settings?.llm?.custom;
  return Array.isArray(list) ? (list.find((c) => c && c.id === id) ?? null) : null;
}

// The job's choice {provider, model}, or null when its provider field is empty.
export function jobChoice(settings, job) {
  if (job === 'enhance') {
    const provider = text(settings?.llm?.active);
    if (provider === '') return null;
    const custom = customOf(settings, provider);
    const model = custom ? text(custom.model) : text(settings?.llm?.providers?.[provider]?.model);
    return { provider, model: model.trim() };
  }
  const [section, pf, mf] = JOBS[job];
  const provider = text(settings?.[section]?.[pf]);
  if (provider === '') return null;
  return { provider, model: text(settings?.[section]?.[mf]).trim() };
}

// A deep copy of the settings with the job's choice replaced; null clears it. For "enhance",
// null only empties llm.active, so the job follows the summary model again.
export function withJobChoice(settings, job, choice) {
  const next = JSON.parse(JSON.stringify(settings));
  if (job === 'enhance') {
    next.llm = next.llm ?? {};
    if (!choice) {
      next.llm.active = null;
      return next;
    }
    next.llm.active = choice.provider;
    const custom = customOf(next, choice.provider);
    if (custom) custom.model = choice.model ?? '';
    else next.llm.providers = { ...(next.llm.providers ?? {}), [choice.provider]: { model: choice.model ?? '' } };
    return next;
  }
  const [section, pf, mf] = JOBS[job];
  next[section] = next[section] ?? {};
  next[section][pf] = choice ? choice.provider : null;
  next[section][mf] = choice ? (choice.model ?? '') : '';
  return next;
}

// Rounds half up at `places` decimals, reading the number as the decimal it prints as.
function roundHalfUp(x, places) {
  const f = 10 ** places;
  return Math.round(Number((x * f).toPrecision(12))) / f;
}

function trimZeros(s) {
  return s.includes('.') ? s.replace(/0+$/, '').replace(/\.$/, '') : s;
}

// 999 → "999", 128000 → "128K", 1048576 → "1M", 1500000 → "1.5M".
export function formatContext(tokens) {
  const n = Number(tokens);
  if (n >= 1e6) return `${trimZeros(roundHalfUp(n / 1e6, 1).toFixed(1))}M`;
  if (n >= 1000) return `${Math.round(n / 1000)}K`;
  return String(n);
}

// USD per million tokens: 12.4 → "12", 2.50 → "2.5", 0.0375 → "0.038".
export function formatPrice(p) {
  const n = Number(p);
  if (n >= 10) return String(Math.round(n));
  if (n >= 1) return trimZeros(roundHalfUp(n, 2).toFixed(2));
  if (n <= 0) return '0';
  const places = 1 - Math.floor(Math.log10(n));
  return trimZeros(roundHalfUp(n, places).toFixed(places));
}

const known = (v) => typeof v === 'number' && Number.isFinite(v);

export function priceLine(m) {
  if (!known(m?.in_per_m) || !known(m?.out_per_m)) return 'price unknown';
  return `$${formatPrice(m.in_per_m)} in · $${formatPrice(m.out_per_m)} out per M`;
}

// The estimated cost of one Deep answer in USD, or null when a price is missing.
export function deepCost(m, deepIn, deepOut) {
  if (!known(m?.in_per_m) || !known(m?.out_per_m)) return null;
  return (Number(deepIn) / 1e6) * m.in_per_m + (Number(deepOut) / 1e6) * m.out_per_m;
}

export function costLine(cost) {
  if (cost === null || cost === undefined) return null;
  return `about ${cost < 0.01 ? 'under $0.01' : `$${cost.toFixed(2)}`} a Deep answer`;
}

// The age of a stored list fetched at `at` (seconds since 1970), seen at `nowMs`.
export function listAge(at, nowMs = Date.now()) {
  if (!known(at)) return 'earlier';
  const minutes = Math.round((nowMs / 1000 - at) / 60);
  if (minutes < 2) return 'just now';
  if (minutes < 90) return `${minutes} min ago`;
  return `${Math.round(minutes / 60)} h ago`;
}

export function providerNames(info) {
  const names = {};
  for (const p of Array.isArray(info?.providers) ? info.providers : []) {
    if (p && typeof p.id === 'string') names[p.id] = text(p.name) || p.id;
  }
  return names;
}

const collator = new Intl.Collator();

// The models to show, in order, and how many more are left out.
export function filterModels(models, { search = '', deepOnly = false, deep = false, names = {} } = {}) {
  const words = search.toLowerCase().split(/\s+/).filter(Boolean);
  const list = (Array.isArray(models) ? models : []).filter((m) => m && typeof m === 'object');
  const sorted = [...list].sort((a, b) => {
    if (deep && Boolean(a.good_for_deep) !== Boolean(b.good_for_deep)) return a.good_for_deep ? -1 : 1;
    return collator.compare(text(a.name), text(b.name));
  });
  const kept = sorted.filter((m) => {
    if (deepOnly && !m.good_for_deep) return false;
    const hay = `${text(m.name)} ${text(m.id)} ${names[m.provider] ?? text(m.provider)}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
  return { shown: kept.slice(0, LIST_CAP), more: Math.max(0, kept.length - LIST_CAP), total: list.length };
}

// "GPT-4o mini · OpenAI": the chosen model's name and its provider's name, from the lists.
export function choiceLabel(models, names, choice) {
  const list = Array.isArray(models) ? models : [];
  const mine = list.filter((m) => m && m.provider === choice.provider);
  const model = choice.model ? mine.find((m) => m.id === choice.model) : mine[0];
  const name = text(model?.name) || choice.model || 'default model';
  return `${name} · ${names?.[choice.provider] ?? choice.provider}`;
}

// The field's text for a value, before and after the lists are loaded.
export function fieldLabel(value, info, sameLabel) {
  if (!value) return sameLabel ?? 'Automatic';
  if (info) return choiceLabel(info.models, providerNames(info), value);
  return `${value.model || 'default'} · ${value.provider}`;
}

// The dialog's foot: the provider counts, and the amber notes about stale or failed lists.
export function footLines(info, nowMs = Date.now()) {
  const providers = (Array.isArray(info?.providers) ? info.providers : []).filter((p) => p && typeof p === 'object');
  const counts = providers.length ? providers.map((p) => `${text(p.name) || text(p.id)} ${Number(p.count) || 0}`).join(' · ') : 'No providers';
  const notes = [];
  for (const p of providers) {
    const name = text(p.name) || text(p.id);
    if (p.error !== null && p.error !== undefined && p.error !== '') {
      notes.push(`${name}: ${String(p.error)}, showing the list from ${listAge(p.at, nowMs)}`);
    } else if (p.from_cache && known(p.at)) {
      notes.push(`${name}: ${listAge(p.at, nowMs)}`);
    }
  }
  return { counts, stale: notes.join(' · ') };
}

export function deepLine(info) {
  if (info?.deep_from_history) {
    return `Cost per answer uses the median size of your last Deep answers (about ${Math.round(Number(info.deep_in) / 1000)}K in, ${(Number(info.deep_out) / 1000).toFixed(1)}K out).`;
  }
  return 'Cost per answer assumes a typical Deep answer: about 20K in, 1.5K out.';
}

export function sameChoice(a, b) {
  if (!a || !b) return !a && !b;
  return a.provider === b.provider && (a.model ?? '') === (b.model ?? '');
}
