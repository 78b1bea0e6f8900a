// The Connectors page's rules: what a request of a connected app reads as.

const TOOL_LABELS = {
  search_notes: 'Searched',
  list_notes: 'Listed notes',
  read_note: 'Read',
  get_action_items: 'Action items',
};

// "Searched: budget", "Listed notes", or an unknown tool by its own name.
export function callText(call) {
  const tool = String(call?.tool ?? '');
  const label = TOOL_LABELS[tool] ?? tool;
  const what = call?.what;
  return what === null || what === undefined || what === '' ? label : `${label}: ${what}`;
}

// When a request came: numeric day, short month, hour and two-digit minute ("Dec 16, 2:05 PM").
export function callTime(at, locale) {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale, { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' });
}
