// The note page's parts on the host page: the audio player and the export dialog mounted with
// recording callbacks, and the export builder's and player's plain modules for tests that run
// them in the page (DOM parser, canvas, audio decoding).
import { mount, unmount } from 'svelte';
import NoteAudioPlayer from '../../src/pages/note/NoteAudioPlayer.svelte';
import ExportDialog from '../../src/pages/note/ExportDialog.svelte';
import * as builder from '../../src/lib/export/builder.js';
import * as branding from '../../src/lib/export/branding.js';
import * as noteAudio from '../../src/lib/audio/note-audio.js';
import { claim, release } from '../../src/lib/playing.js';
import { renderMarkdown } from '../../src/lib/dictate/markdown.js';

const record =
  (name) =>
  (...args) =>
    window.__calls.push([name, ...args]);

let parts = [];
const slot = () => document.getElementById('slot');

window.__note = {
  builder,
  branding,
  noteAudio,
  claim,
  release,
  renderMarkdown,
  // Mounts the player; the handle is window.__note.player.
  player(props = {}) {
    const c = mount(NoteAudioPlayer, {
      target: slot(),
      props: { id: 7, hasAudio: true, durationMs: 20000, keepDays: 0, ontime: record('time'), onplaying: record('playing'), onseek: record('seek'), ...props },
    });
    parts.push(c);
    window.__note.handle = c;
    return true;
  },
  dialog(note) {
    parts.push(mount(ExportDialog, { target: slot(), props: { note, onclose: record('close') } }));
    return true;
  },
  clear() {
    for (const c of parts) unmount(c);
    parts = [];
    window.__note.handle = null;
    slot().replaceChildren();
    window.__calls.length = 0;
  },
};
