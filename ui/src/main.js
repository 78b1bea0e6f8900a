import { mount } from 'svelte';
import './lib/event.js';
import { api } from './lib/api.js';
import { enableInAppDictation } from './lib/dictate.js';
import './main.css';
import MainShell from './MainShell.svelte';

enableInAppDictation();
mount(MainShell, { target: document.getElementById('app') });

// Outside links open in the user's browser, never in this window.
document.addEventListener('click', (e) => {
  const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
  const url = link?.getAttribute('href') ?? '';
  if (!url.startsWith('https://')) return;
  e.preventDefault();
  // Ignored on failure: an outside link has nowhere else to go.
  api.openUrl(url).catch(() => {});
});
