// A fake back end for page tests: serves a built front end (and, on request, the client's
// source modules) under the pages' policy, answers commands from a script, records every
// request and pushes events, speaking the bridge's protocol:
//   POST /ipc/<command>  JSON arguments → JSON (or bytes) answer, or an error sentence (JSON string)
//   POST /emit           {event, target, payload} → sent to every event stream
//   GET  /events         Server-Sent Events, data {event, target, payload}
// Requests without the secret header, or for another host than ipc.localhost, get 403.
import http from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; " +
  "media-src 'self' data: blob:; connect-src ipc: http://ipc.localhost";

export const SECRET_HEADER = 'x-qvr-secret';

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function distDir() {
  return process.env.QVR_UI_DIST || path.join(UI_DIR, 'dist');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

function listFiles(root, rel = '') {
  const out = [];
  for (const name of readdirSync(path.join(root, rel))) {
    const r = rel ? `${rel}/${name}` : name;
    if (statSync(path.join(root, r)).isDirectory()) out.push(...listFiles(root, r));
    else out.push(r);
  }
  return out;
}

// The served policy of a page: the fixed policy plus 'self' and the hash of every script.
export function pagePolicy(files) {
  const hashes = [...files.entries()]
    .filter(([p]) => p.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  return `${POLICY}; script-src 'self' ${hashes.join(' ')}`.trimEnd();
}

// Answers for the commands `names` that read the table `current()` at each request: its value for
// the command, the value of its function of the arguments, or null where it has none.
export function answersFrom(names, current) {
  const answers = {};
  for (const n of names) answers[n] = (args) => (typeof current()[n] === 'function' ? current()[n](args) : (current()[n] ?? null));
  return answers;
}

// An answer given only once `release()` is called, so a test can act while the page waits for it:
// `answer` is a value or a function of the arguments, as in the answer table.
export function held(answer = null) {
  let release;
  const gate = new Promise((r) => (release = r));
  return { answer: async (args) => (await gate, typeof answer === 'function' ? answer(args) : answer), release };
}

// options: dist (folder), sources (serve ui/src/lib under /src/lib/), answers ({command: value |
// (args) => value | {status, body} | {bytes}}), block (predicate on a path: answer 404).
export async function startFakeBackend(options = {}) {
  const dist = options.dist ?? distDir();
  const files = new Map();
  for (const rel of listFiles(dist)) files.set(`/${rel}`, readFileSync(path.join(dist, rel)));
  const policy = pagePolicy(files);
  const secret = randomBytes(32).toString('hex');
  const answers = { ...(options.answers ?? {}) };
  const requests = [];
  const emitted = [];
  const streams = new Set();
  let opened = 0; // every stream ever opened, closed ones too
  let block = options.block ?? (() => false);

  const send = (res, status, type, body, extra = {}) => {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
    res.end(body);
  };

  function push(message) {
    const line = `data: ${JSON.stringify({ event: message.event, target: message.target ?? null, payload: message.payload ?? null })}\n\n`;
    for (const s of streams) s.write(line);
  }

  async function answer(command, args) {
    const a = answers[command];
    if (a === undefined) return { status: 400, json: `Command ${command} not found` };
    const v = typeof a === 'function' ? await a(args) : a;
    // A numeric `status` marks a scripted rejection; answers may carry a `status` of their own.
    if (v && typeof v === 'object' && (typeof v.status === 'number' || 'bytes' in v)) return v;
    return { status: 200, json: v };
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://ipc.localhost');
    const host = (req.headers.host || '').replace(/:80$/, '');
    if (host !== 'ipc.localhost' || req.headers[SECRET_HEADER] !== secret) {
      return send(res, 403, 'text/plain; charset=utf-8', 'Forbidden');
    }
    if (req.method === 'GET' && url.pathname === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      res.write(': open\n\n');
      streams.add(res);
      opened += 1;
      req.on('close', () => streams.delete(res));
      return;
    }
    if (req.method === 'POST') {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const text = Buffer.concat(chunks).toString('utf8');
      let body;
      try {
        body = text === '' ? {} : JSON.parse(text);
      } catch {
        return send(res, 400, 'application/json', JSON.stringify('The request is not JSON'));
      }
      if (url.pathname === '/emit') {
        emitted.push(body);
        push(body);
        return send(res, 204, 'text/plain', '');
      }
      if (url.pathname.startsWith('/ipc/')) {
        const command = decodeURIComponent(url.pathname.slice(5));
        requests.push({ command, args: body });
        const a = await answer(command, body);
        if (a.bytes) return send(res, a.status ?? 200, 'application/octet-stream', Buffer.from(a.bytes));
        return send(res, a.status ?? 200, 'application/json', JSON.stringify(a.json ?? a.body ?? null));
      }
      return send(res, 404, 'text/plain; charset=utf-8', 'Not found');
    }
    if (req.method !== 'GET') return send(res, 405, 'text/plain; charset=utf-8', 'Method not allowed');
    const p = url.pathname;
    if (block(p)) return send(res, 404, 'text/plain; charset=utf-8', 'Not found');
    if (options.sources && /^\/src\/lib\/[a-z][a-z-]*\.js$/.test(p)) {
      return send(res, 200, TYPES['.js'], readFileSync(path.join(UI_DIR, p)));
    }
    const bytes = files.get(p);
    if (!bytes) return send(res, 404, 'text/plain; charset=utf-8', 'Not found');
    const ext = p.slice(p.lastIndexOf('.'));
    const extra = ext === '.html' ? { 'Content-Security-Policy': policy } : {};
    return send(res, 200, TYPES[ext] ?? 'application/octet-stream', bytes, extra);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    port,
    secret,
    header: SECRET_HEADER,
    policy,
    files,
    requests,
    emitted,
    answers,
    setBlock(f) {
      block = f;
    },
    push,
    // How many event streams are open (a page listens once its stream is counted here).
    streamCount: () => streams.size,
    // How many event streams were ever opened: a new page's stream is the one past the count taken
    // before it opened, however many earlier pages' streams close meanwhile.
    streamsOpened: () => opened,
    // Waits until a request for `command` arrives (or `ms` pass) and returns it.
    async waitFor(command, ms = 5000) {
      const until = Date.now() + ms;
      for (;;) {
        const r = requests.find((q) => q.command === command);
        if (r) return r;
        if (Date.now() > until) throw new Error(`no "${command}" request within ${ms} ms`);
        await new Promise((f) => setTimeout(f, 20));
      }
    },
    async close() {
      for (const s of streams) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
