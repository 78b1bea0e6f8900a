// Helpers shared by the main and live windows: the speaker vocabulary, the Markdown renderer
// with time chips and citations, manual links, the name picker and its "Same person?" bar, the
// help button, the gear icon, the select tooltip action and in-app dictation.
import './dictate.css';

export {
  SPEAKER_COLOURS,
  TALK_FRESH_MS,
  UNDO_MS,
  TAGGED_MS,
  speakerColour,
  defaultSpeakerLabel,
  speakerLabel,
  speakerOrder,
  isTalkingNow,
  fixScope,
  talkStatus,
} from './dictate/speakers.js';
export { escapeHtml, parseClock, renderInline, renderMarkdown, renderCited } from './dictate/markdown.js';
export { DOCS_BASE, MANUAL_PAGES, manualUrl } from './dictate/manual.js';
export { MAX_PEOPLE, normName, nameTokens, matchRank, pickList, moveHighlight, chosenName, placePopup } from './dictate/picker.js';
export { selectTitle } from './dictate/select-title.js';
export { acceptsText, insertDictated, enableInAppDictation } from './dictate/inapp.js';
// The shell's window interface: pages use the label to address their own listeners.
export { windowLabel } from './ipc.js';
export { default as GearIcon } from './dictate/GearIcon.svelte';
export { default as HelpButton } from './dictate/HelpButton.svelte';
export { default as SamePersonBar } from './dictate/SamePersonBar.svelte';
export { default as NamePicker } from './dictate/NamePicker.svelte';
