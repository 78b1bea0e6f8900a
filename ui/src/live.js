import { mount } from 'svelte';
import './lib/event.js';
import { enableInAppDictation } from './lib/dictate.js';
import './live.css';
import LiveWindow from './LiveWindow.svelte';

mount(LiveWindow, { target: document.getElementById('app') });
enableInAppDictation();
