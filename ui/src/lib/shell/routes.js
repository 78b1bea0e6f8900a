// The main window's page area: one entry per page, {id, label, group, component}. The shell
// draws the entry of the page shown; its component gets the props below (each takes the ones it
// needs). Ids, labels and groups are those of nav.js, which the node tests read without Svelte.
//   nav          {page, noteId, noteAt, tag}
//   label        the text a page not built yet shows (placeholderLabel)
//   onnavigate   routes the shell (a page id, an alias or a note route)
//   onrerun      shows the first-run setup again (the General page's About section)
//   onrecord     starts a meeting recording, or stops the running one (the record button's action)
import { PAGES } from './nav.js';
import Placeholder from '../../pages/Placeholder.svelte';
import HomeRoute from '../../pages/home/HomeRoute.svelte';
import TranscribePage from '../../pages/history/TranscribePage.svelte';
import DictionaryPage from '../../pages/dictionary/DictionaryPage.svelte';
import AccountPage from '../../pages/settings/AccountPage.svelte';
import GeneralPage from '../../pages/settings/GeneralPage.svelte';
import PrivacyPage from '../../pages/settings/PrivacyPage.svelte';
import ModelsPage from '../../pages/models/ModelsPage.svelte';
import UsagePage from '../../pages/usage/UsagePage.svelte';
import ConnectorsPage from '../../pages/connectors/ConnectorsPage.svelte';
import DictationPage from '../../pages/settings/DictationPage.svelte';
import MicrophonePage from '../../pages/settings/MicrophonePage.svelte';
import DictationAudioPage from '../../pages/settings/DictationAudioPage.svelte';
import NotesRoute from '../../pages/notes/NotesRoute.svelte';
import ExtNoteRoute from '../../pages/notes/ExtNoteRoute.svelte';
import MeetingNotesSettings from '../../pages/settings/notes/MeetingNotesSettings.svelte';
import SearchSettingsPage from '../../pages/settings/notes/SearchSettingsPage.svelte';
import VoicesPage from '../../pages/settings/notes/VoicesPage.svelte';
import TemplatesPage from '../../pages/settings/templates/TemplatesPage.svelte';
import WebhooksPage from '../../pages/settings/integrations/WebhooksPage.svelte';
import NotePage from '../../pages/note/NotePage.svelte';

export * from './nav.js';

/**
 * What the shell hands the page shown (listed above); each page takes the ones it needs.
 * @typedef {object} PageProps
 * @property {import('./nav.js').Nav} [nav]
 * @property {string} [label]
 * @property {(to: string) => void} [onnavigate]
 * @property {() => void} [onrerun]
 * @property {() => void} [onrecord]
 */
/** @typedef {import('svelte').Component<PageProps>} PageComponent */

// The pages built so far; the others show the placeholder. A cast, as a page that takes none of
// the props (ModelsPage) does not match a props type whose every field is optional.
const BUILT = /** @type {Record<string, PageComponent>} */ ({
  home: HomeRoute,
  history: TranscribePage,
  dictionary: DictionaryPage,
  account: AccountPage,
  general: GeneralPage,
  privacy: PrivacyPage,
  models: ModelsPage,
  usage: UsagePage,
  connectors: ConnectorsPage,
  dictation: DictationPage,
  audio: MicrophonePage,
  recordings: DictationAudioPage,
  notes: NotesRoute,
  ext: ExtNoteRoute,
  'notes-recording': MeetingNotesSettings,
  'notes-live': MeetingNotesSettings,
  'notes-transcript': MeetingNotesSettings,
  'notes-storage': MeetingNotesSettings,
  'notes-search': SearchSettingsPage,
  voices: VoicesPage,
  templates: TemplatesPage,
  integrations: WebhooksPage,
  note: NotePage,
});

/** @typedef {import('./nav.js').PageEntry & {component: PageComponent}} Route */

/** @type {readonly Route[]} */
export const ROUTES = Object.freeze(PAGES.map((p) => ({ ...p, component: BUILT[p.id] ?? Placeholder })));

const BY_ID = new Map(ROUTES.map((r) => [r.id, r]));

/**
 * The entry of a page id; an unknown id gets the placeholder under its own name.
 * @param {string} id
 * @returns {Route}
 */
export function routeOf(id) {
  return BY_ID.get(id) ?? { id, label: 'this page', group: null, component: Placeholder };
}
