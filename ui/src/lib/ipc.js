// The inter-process client: commands (invoke) and events (listen, once, emit, emitTo).
//
// Two carriers, chosen at run time:
// - the desktop shell's hook, `globalThis.__QVR_SHELL__`, when the shell installed one:
//     label                      the window's label
//     invoke(command, args)      promise of the answer (an ArrayBuffer for byte answers),
//                                rejected with the error sentence
//     emit(event, target, payload)
//     deliver                    set by this module: the shell calls it with {event, target, payload}
// - otherwise HTTP to the bridge at http://ipc.localhost:
//     POST /ipc/<command>  body: the JSON arguments; carries the window's label as
//                          X-Quevra-Window, which decides the shell operations it may run.
//                          2xx: JSON (or application/octet-stream
//                          bytes, empty body = null); other status: the error sentence, as a
//                          JSON string or as plain text.
//     POST /emit           body: {event, target, payload}; target null sends to every window.
//                          Carries the window's label as X-Quevra-Window.
//     GET  /events?label=<label>  Server-Sent Events; each message's data is
//                          {event, target, payload}.
// The bridge's secret travels as a request header that the page never sees.

export const IPC_BASE = 'http://ipc.localhost';

const shell = () => globalThis.__QVR_SHELL__;

const PAGE_LABELS = { '/': 'main', '/index.html': 'main', '/live.html': 'live', '/pill.html': 'pill', '/recbar.html': 'recbar' };

// The label of the window this page is shown in ("main", "pill", "recbar", "live"), or null.
export function windowLabel() {
  const hook = shell();
  if (hook && hook.label) return hook.label;
  const path = globalThis.location ? globalThis.location.pathname : '';
  return PAGE_LABELS[path] ?? null;
}

async function failureText(res) {
  const text = await res.text().catch(() => '');
  if (text === '') return `The back end answered ${res.status} without a message`;
  try {
    const value = JSON.parse(text);
    if (typeof value === 'string') return value;
  } catch {
    // plain text: the sentence itself
  }
  return text;
}

// Bytes travel to the back end as JSON arrays of numbers 0 to 255, whatever holds them.
function wireValue(_key, value) {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (ArrayBuffer.isView(value) && !(value instanceof DataView)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  return value;
}

// Calls a back-end command. Resolves with its answer; rejects with the error sentence (a string).
export async function invoke(command, args = {}) {
  const body = JSON.stringify(args ?? {}, wireValue);
  const hook = shell();
  if (hook) return hook.invoke(command, JSON.parse(body));
  const label = windowLabel();
  let res;
  try {
    res = await fetch(`${IPC_BASE}/ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(label ? { 'X-Quevra-Window': label } : {}) },
      body,
    });
  } catch (err) {
    throw `The app's back end can't be reached (${err && err.message ? err.message : err})`;
  }
  if (!res.ok) throw await failureText(res);
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
  const text = await res.text();
  return text === '' ? null : JSON.parse(text);
}

// ---- events ----

const listeners = new Map(); // id -> {event, handler, target}
let nextId = 1;
let stream = null; // EventSource in HTTP mode
let streamReady = null; // promise resolved once the stream is open (or failed its first try)

function deliver(message) {
  if (!message || typeof message.event !== 'string') return;
  const target = message.target ?? null;
  for (const [id, l] of [...listeners]) {
    if (l.event !== message.event) continue;
    if (l.target != null && target != null && l.target !== target) continue;
    if (!listeners.has(id)) continue; // removed by an earlier handler of this message
    try {
      l.handler({ event: message.event, id, payload: message.payload ?? null });
    } catch (err) {
      console.error(`listener of "${message.event}" failed`, err);
    }
  }
}

function connect() {
  const hook = shell();
  if (hook) {
    hook.deliver = deliver;
    return Promise.resolve();
  }
  if (streamReady) return streamReady;
  streamReady = new Promise((resolve) => {
    const label = windowLabel();
    const url = `${IPC_BASE}/events${label ? `?label=${encodeURIComponent(label)}` : ''}`;
    stream = new EventSource(url);
    stream.onopen = () => resolve();
    stream.onerror = () => resolve(); // the stream retries by itself
    stream.onmessage = (e) => {
      let message;
      try {
        message = JSON.parse(e.data);
      } catch {
        return;
      }
      deliver(message);
    };
  });
  return streamReady;
}

function remove(id) {
  listeners.delete(id);
}

// Listens to an event. The handler gets {event, id, payload}. With a target (a window label),
// only events sent to every window or to that window reach it. Resolves with `unlisten`.
export async function listen(event, handler, target) {
  const id = nextId++;
  listeners.set(id, { event, handler, target: target ?? null });
  await connect();
  return () => remove(id);
}

// As listen, but the listener ends itself before the handler runs the first time.
export async function once(event, handler, target) {
  const id = nextId; // the id `listen` is about to take
  return listen(
    event,
    (e) => {
      remove(id);
      handler(e);
    },
    target,
  );
}

async function send(event, target, payload) {
  const hook = shell();
  if (hook) return hook.emit(event, target, payload ?? null);
  const label = windowLabel();
  const res = await fetch(`${IPC_BASE}/emit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(label ? { 'X-Quevra-Window': label } : {}) },
    body: JSON.stringify({ event, target, payload: payload ?? null }),
  });
  if (!res.ok) throw await failureText(res);
}

// Sends an event to every listener in every window and in the back end.
export function emit(event, payload) {
  return send(event, null, payload);
}

// Sends an event to one window's listeners.
export function emitTo(label, event, payload) {
  return send(event, label, payload);
}

// The listeners of one component: `listen` adds one, `end` removes them all at once. A listener
// whose `listen` has not resolved yet when `end` runs never calls its handler again, and is
// dropped as soon as it resolves.
export function subscriptions() {
  let ended = false;
  const pending = [];
  return {
    listen(event, handler, target) {
      const p = listen(
        event,
        (e) => {
          if (!ended) handler(e);
        },
        target,
      );
      pending.push(p);
      return p;
    },
    end() {
      ended = true;
      // A subscription that failed has nothing to remove.
      for (const p of pending.splice(0))
        p.then(
          (unlisten) => unlisten(),
          () => {},
        );
    },
  };
}
