import { mount } from 'svelte';
import './lib/event.js';
import './pill.css';
import Pill from './Pill.svelte';

mount(Pill, { target: document.getElementById('app') });
