import { mount } from 'svelte';
import './lib/event.js';
import { enableInAppDictation } from './lib/dictate.js';
import './live.css';
import LiveWindow from './LiveWindow.svelte';

// On before the page mounts, so dictation goes into the window's fields from the start.
enableInAppDictation();
mount(LiveWindow, { target: document.getElementById('app') });
