// The texts of the added-folder offer and the folder-copy box: plain functions the components and
// the node tests share.

/**
 * The suggestions' names as a list for a sentence: "A", "A and B", "A, B and C".
 * Returned as parts so the component can set the names in bold: [{name}, {sep}, ...].
 * @param {string[]} names
 * @returns {{text: string, bold: boolean}[]}
 */
export function nameParts(names) {
  const out = [];
  names.forEach((name, i) => {
    if (i > 0) out.push({ text: i === names.length - 1 ? ' and ' : ', ', bold: false });
    out.push({ text: name, bold: true });
  });
  return out;
}

// "under $0.01" below a cent, else "about $1.23".
export function costText(usd) {
  const n = Number(usd) || 0;
  return n < 0.01 ? 'under $0.01' : `about $${n.toFixed(2)}`;
}

/**
 * The running copy's line: "Copying 1 of 25", "Copying 25 of 25: Weekly sync".
 * @param {{done: number, total: number, title?: string}} p the last "folder-copy" event
 */
export function progressText(p) {
  const total = Math.max(0, Number(p?.total) || 0);
  const done = Math.max(0, Number(p?.done) || 0);
  const k = Math.min(done + 1, total);
  const title = p?.title ? `: ${p.title}` : '';
  return `Copying ${k} of ${total}${title}`;
}

// The bar's filled share, 0 to 1: empty while the total is 0, full when done passes it.
export function progressShare(p) {
  const total = Number(p?.total) || 0;
  const done = Number(p?.done) || 0;
  if (total <= 0 || done <= 0) return 0;
  return Math.min(1, done / total);
}

const plural = (n, one, many) => (n === 1 ? one : many);

// "Made 3 editable copies. They're in Notes with their original dates."
export function madeText(n) {
  return `Made ${n} editable ${plural(n, 'copy', 'copies')}. They're in Notes with their original dates.`;
}

// "about $1.23 with gpt-4o for 3 notes."
export function estimateText(e) {
  const notes = Number(e?.notes) || 0;
  return `${costText(e?.usd)} with ${e?.model ?? ''} for ${notes} ${plural(notes, 'note', 'notes')}.`;
}

// The preview's count word: "1 note to copy", "4 notes to copy".
export function toCopyWord(n) {
  return plural(n, 'note to copy', 'notes to copy');
}
