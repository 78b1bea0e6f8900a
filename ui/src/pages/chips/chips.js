// Texts of the header's model chips.

export const CHIP_KINDS = Object.freeze([
  ['speech', 'Dictation'],
  ['notes', 'Meeting notes'],
  ['ai', 'AI'],
]);

export function problemText(p) {
  if (!p || typeof p !== 'object') return '';
  const ago = Number(p.ago_s) < 60 ? 'just now' : `${Math.round(Number(p.ago_s) / 60)} min ago`;
  return `${p.what ?? ''} ${ago}.${p.answered_by ? ` ${p.answered_by} answered instead.` : ''}`;
}

export function overridesText(apart) {
  const n = Array.isArray(apart) ? apart.length : 0;
  return n ? `+${n} override${n > 1 ? 's' : ''}` : '';
}

export function chipTooltip(name, chip) {
  const base = chip?.problem ? problemText(chip.problem) : chip?.warn ? chip.warn : `${name}: ${chip?.label ?? ''}`;
  const apart = Array.isArray(chip?.apart) ? chip.apart : [];
  if (!apart.length) return base;
  return `${base}. ${apart.join(' and ')} use${apart.length === 1 ? 's' : ''} a different model.`;
}

// What a speech chip (dictation, meeting notes) shows as its choice. With an empty list of options
// no speech model is set up, so it names none (its menu says so); a label whose model part is
// empty loses its dangling " · ".
export function chipLabel(chip) {
  if (Array.isArray(chip?.options) && chip.options.length === 0) return 'Not set up';
  return tidyLabel(chip?.label) || 'Not set up';
}

// A "name · model" label without the separator where a part is empty ("Office box · " reads
// "Office box").
export function tidyLabel(label) {
  const parts = (typeof label === 'string' ? label : '').split(' · ').map((p) => p.trim());
  return parts.filter((p) => p !== '').join(' · ');
}
