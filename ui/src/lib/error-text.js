// The sentence a page shows for a failed command. A command the back end does not carry yet
// answers "Not available yet: <command>", a developer's text that must never reach the page: it
// becomes a sentence about the feature, in the user's words.

const UNBUILT = 'Not available yet: ';

// Features by the prefix of their commands' names, for the sentence that replaces the above.
const FEATURES = [
  ['notes_', "Meeting notes aren't available in this version yet."],
  ['search_', "Search isn't available in this version yet."],
  ['ask', "Ask isn't available in this version yet."],
];

export const UNBUILT_TEXT = "This isn't available in this version yet.";

/**
 * The sentence to show for a rejection (the back end's error sentence, or an Error).
 * @param {unknown} e
 * @returns {string}
 */
export function errorText(e) {
  const text = e instanceof Error ? e.message : String(e ?? '');
  if (!text.startsWith(UNBUILT)) return text;
  const command = text.slice(UNBUILT.length).trim();
  return FEATURES.find(([prefix]) => command.startsWith(prefix))?.[1] ?? UNBUILT_TEXT;
}
