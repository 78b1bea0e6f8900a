// The name picker's logic: matching, ranking, the row list, keyboard highlight and placement.

// The most person rows the picker lists, however many names are known.
export const MAX_PEOPLE = 50;

// Decomposed, combining marks dropped, lower-cased, trimmed: "José " → "jose".
export function normName(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .trim();
}

export function nameTokens(normalised) {
  return String(normalised ?? '')
    .split(/[\s\-_.,'’]+/u)
    .filter((t) => t !== '');
}

// 0: the name starts with the query (or the query is empty); 1: every word of the query starts
// some token of the name; 2: the name holds the query; −1: no match.
export function matchRank(name, query) {
  const q = normName(query);
  const n = normName(name);
  if (q === '' || n.startsWith(q)) return 0;
  const tokens = nameTokens(n);
  const words = q.split(/\s+/u).filter((w) => w !== '');
  if (words.length > 0 && words.every((w) => tokens.some((t) => t.startsWith(w)))) return 1;
  if (n.includes(q)) return 2;
  return -1;
}

function namesOf(list) {
  if (!list) return [];
  if (list instanceof Map) return [...list.keys()];
  if (Array.isArray(list)) return list;
  if (typeof list === 'object') return Object.keys(list);
  return [];
}

// The holders map, keyed by normalised name.
function holderIndex(holders) {
  const index = new Map();
  const entries = holders instanceof Map ? [...holders.entries()] : Object.entries(holders ?? {});
  for (const [name, label] of entries) {
    const k = normName(name);
    if (k !== '' && !index.has(k)) index.set(k, label ?? null);
  }
  return index;
}

// The rows for a query: an optional "add" row first, then at most 50 "person" rows.
export function pickList({ query = '', recent = [], known = [], holders = {}, exclude = [], allowNew = true } = {}) {
  const q = String(query ?? '').trim();
  const excluded = new Set(
    namesOf(exclude)
      .map(normName)
      .filter((n) => n !== ''),
  );
  const taken = new Set();
  const kept = [];
  for (const raw of [...namesOf(recent), ...namesOf(holders), ...namesOf(known)]) {
    if (typeof raw !== 'string') continue;
    const name = raw.trim();
    const norm = normName(name);
    if (name === '' || norm === '' || excluded.has(norm) || taken.has(norm)) continue;
    taken.add(norm);
    const rank = matchRank(name, q);
    if (rank >= 0) kept.push({ name, norm, rank, order: kept.length });
  }
  kept.sort((a, b) => a.rank - b.rank || a.order - b.order);
  const index = holderIndex(holders);
  const rows = kept.slice(0, MAX_PEOPLE).map((k) => ({ kind: 'person', name: k.name, holder: index.get(k.norm) ?? null }));
  const nq = normName(q);
  if (allowNew && q !== '' && nq !== '' && !rows.some((r) => normName(r.name) === nq) && !excluded.has(nq)) {
    rows.unshift({ kind: 'add', name: q, holder: null });
  }
  return rows;
}

// The next highlighted row for an arrow key, wrapping; −1 (none) with no rows.
export function moveHighlight(current, count, key) {
  if (count <= 0) return -1;
  if (key === 'ArrowDown') return current < 0 || current >= count - 1 ? 0 : current + 1;
  if (key === 'ArrowUp') return current <= 0 ? count - 1 : current - 1;
  return current;
}

// What Enter or the primary button would pick, or null.
export function chosenName(rows, highlight, query, allowNew = true) {
  if (highlight >= 0 && highlight < rows.length) return rows[highlight].name;
  const q = String(query ?? '').trim();
  if (q === '') return null;
  if (allowNew) return q;
  return rows.length > 0 ? rows[0].name : null;
}

// Where a popup of `wanted` height goes next to an anchor rectangle ({top, bottom, left}), in a
// window of the given size: {left, width, maxHeight} and either top or bottom.
export function placePopup(anchor, winWidth, winHeight, wanted = 300, popupWidth = 340) {
  const width = Math.min(popupWidth, winWidth - 16);
  const left = Math.max(8, Math.min(anchor.left, winWidth - width - 8));
  const below = winHeight - anchor.bottom - 12;
  const above = anchor.top - 12;
  if (below >= wanted) return { left, width, top: anchor.bottom + 4, maxHeight: below };
  if (above >= wanted) return { left, width, bottom: winHeight - anchor.top + 4, maxHeight: above };
  return { left, width, top: 8, maxHeight: winHeight - 16 };
}
