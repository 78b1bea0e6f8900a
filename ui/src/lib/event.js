// The page runtime shared by every window: the theme (tokens, fonts, base rules), the
// inter-process client and the font check.
import './event.css';

export { invoke, listen, once, emit, emitTo, subscriptions, windowLabel } from './ipc.js';
export { fontReport } from './fonts.js';
