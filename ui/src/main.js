import { mount } from 'svelte';
import './lib/event.js';
import { enableInAppDictation } from './lib/dictate.js';
import './main.css';
import MainShell from './MainShell.svelte';

mount(MainShell, { target: document.getElementById('app') });
enableInAppDictation();
