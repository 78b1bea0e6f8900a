// The dictionary page's rules: adding a vocabulary word and the import's report.

// The list with the trimmed word appended, or the same list when the word is blank or already
// there (ignoring letter case).
export function addWord(vocabulary, text) {
  const word = String(text ?? '').trim();
  const list = Array.isArray(vocabulary) ? vocabulary : [];
  if (word === '') return vocabulary;
  const lower = word.toLowerCase();
  if (list.some((w) => String(w).toLowerCase() === lower)) return vocabulary;
  return [...list, word];
}

export function importMessage(count) {
  const n = Number(count) || 0;
  if (n === 0) return 'Nothing new in that file.';
  return `Added or updated ${n} ${n === 1 ? 'entry' : 'entries'}.`;
}

// The import answer: [settings, count] (null when the dialog was cancelled).
export function importAnswer(answer) {
  if (answer === null || answer === undefined) return null;
  if (Array.isArray(answer)) return { settings: answer[0] ?? null, count: Number(answer[1]) || 0 };
  return { settings: answer.settings ?? null, count: Number(answer.count) || 0 };
}
