// Host page of the browser suites: mounts the shared components with recording callbacks and
// renders Markdown on request; test code drives it through `window.__host`.
import { mount, unmount } from 'svelte';
import { listen } from '../../src/lib/event.js';
import {
  renderCited,
  NamePicker,
  HelpButton,
  SamePersonBar,
  GearIcon,
  selectTitle,
  enableInAppDictation,
} from '../../src/lib/dictate.js';
import SelectHost from './SelectHost.svelte';
import HotkeyField from '../../src/lib/kit/HotkeyField.svelte';
import MicMeter from '../../src/lib/kit/MicMeter.svelte';
import KeySteps from '../../src/lib/kit/KeySteps.svelte';
import ApiKeyField from '../../src/lib/kit/ApiKeyField.svelte';
import FolderCopyBox from '../../src/pages/notes/FolderCopyBox.svelte';
import './note-parts.js';

window.__calls = [];
const record = (name) => (...args) => window.__calls.push([name, ...args]);

let mounted = [];
const slot = () => document.getElementById('slot');

window.__host = {
  render(md, labels = {}) {
    const el = document.getElementById('md');
    el.innerHTML = renderCited(md, (n) => labels[n] ?? null);
    return el.innerHTML;
  },
  picker(props = {}, flags = {}) {
    const extra = {};
    if (flags.notsure) extra.onnotsure = record('notsure');
    if (flags.clear) extra.onclear = record('clear');
    mounted.push(
      mount(NamePicker, {
        target: slot(),
        props: { anchor: document.getElementById('anchor'), onpick: record('pick'), oncancel: record('cancel'), ...extra, ...props },
      }),
    );
  },
  help(id, label) {
    mounted.push(mount(HelpButton, { target: slot(), props: label === undefined ? { id } : { id, label } }));
  },
  same(name, other) {
    mounted.push(mount(SamePersonBar, { target: slot(), props: { name, other, onmerge: record('merge'), ondifferent: record('different') } }));
  },
  gear(size) {
    mounted.push(mount(GearIcon, { target: slot(), props: size === undefined ? {} : { size } }));
  },
  select() {
    const c = mount(SelectHost, { target: slot() });
    mounted.push(c);
    return c;
  },
  // The action on a plain select, to check that detaching it removes its listener.
  selectDetached() {
    const s = document.createElement('select');
    s.id = 'plainselect';
    for (const t of ['One', 'Two']) s.append(new Option(t, t));
    slot().append(s);
    const action = selectTitle(s);
    return new Promise((resolve) =>
      queueMicrotask(() => {
        const first = s.title;
        action.destroy();
        s.value = 'Two';
        s.dispatchEvent(new Event('change'));
        resolve({ first, after: s.title });
      }),
    );
  },
  hotkey(props = {}) {
    mounted.push(mount(HotkeyField, { target: slot(), props: { label: 'Shortcut', value: 'Ctrl+Space', onchange: record('change'), ...props } }));
  },
  meter() {
    mounted.push(mount(MicMeter, { target: slot(), props: { onlevel: record('level') } }));
  },
  steps(props = {}) {
    mounted.push(mount(KeySteps, { target: slot(), props: { id: 'groq', name: 'Groq', url: 'https://example.org/keys', onopened: record('opened'), ...props } }));
  },
  keyfield(props = {}) {
    mounted.push(mount(ApiKeyField, { target: slot(), props: { provider: { id: 'groq', name: 'Groq' }, saved: false, onchanged: record('changed'), ontest: record('test'), ...props } }));
  },
  copyBox(props = {}) {
    mounted.push(mount(FolderCopyBox, { target: slot(), props: { root: '/data/Old notes', settings: null, ondone: record('done'), ...props } }));
  },
  clear() {
    for (const c of mounted) unmount(c);
    mounted = [];
    slot().replaceChildren();
    window.__calls.length = 0;
  },
};

enableInAppDictation();
// A second start does nothing (one listener per page).
enableInAppDictation();
// The suites push this event until it arrives, to know the event stream is open.
listen('probe', () => {
  window.__probed = true;
});
window.__hostReady = true;
