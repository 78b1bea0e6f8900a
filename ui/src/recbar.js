import { mount } from 'svelte';
import './lib/event.js';
import './recbar.css';
import RecordingBar from './RecordingBar.svelte';

mount(RecordingBar, { target: document.getElementById('app') });
