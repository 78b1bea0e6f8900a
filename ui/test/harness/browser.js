// Headless Chromium from Debian, driven by playwright-core (no browser download). Pages are
// opened at http://ipc.localhost, which the browser maps to a back end on 127.0.0.1, with the
// back end's secret on every request as a header the page never sees.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { inflateSync } from 'node:zlib';

const CHROMIUM = process.env.QVR_CHROMIUM || '/usr/bin/chromium';

export const SHOTS_DIR =
  process.env.QVR_SHOTS_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-results');

// backend: {port, header, secret}
export async function launch(backend) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--host-resolver-rules=MAP ipc.localhost 127.0.0.1:${backend.port}`,
    ],
  });
  const options = {
    extraHTTPHeaders: { [backend.header]: backend.secret },
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1280, height: 820 },
  };
  const context = await browser.newContext(options);
  // A context of its own, for a test that installs Playwright's clock (it holds for a whole
  // context, so it must not leak into the other tests' pages).
  const isolated = () => browser.newContext(options);
  return { browser, context, isolated, close: () => browser.close() };
}

// Lets the pages of `context` read and write the clipboard (the copy buttons' tests).
export function grantClipboard(context) {
  return context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: 'http://ipc.localhost' });
}

// Installs Playwright's clock on a page that hasn't loaded yet and pauses it at `at` (a Date).
// The clock runs in real time from its install to the pause, and pausing in its past fails: it
// starts well before `at`, so a slow machine can't carry it past.
export async function pauseClock(page, at) {
  await page.clock.install({ time: new Date(at.getTime() - 30000) });
  await page.clock.pauseAt(at);
}

// Records the delay of every timer the page sets from its first script on, so a test can wait
// until the page has reacted to an answer before it moves a paused clock. Call it after the
// clock is installed and before the page loads; the returned function reads the delays so far.
export async function watchTimers(page) {
  await page.addInitScript(() => {
    const set = window.setTimeout;
    window.__timerDelays = [];
    window.setTimeout = function (fn, ms, ...rest) {
      window.__timerDelays.push(Number(ms) || 0);
      return set.call(this, fn, ms, ...rest);
    };
  });
  return () => page.evaluate(() => window.__timerDelays);
}

// Opens a page with collectors installed before any page script: policy violations, console
// errors and uncaught exceptions. `pausedAt` (a Date) installs the clock paused at that time
// before the page loads, so its timers move only when the test runs the clock; the clock
// belongs to the whole context, so give such a page a context of its own.
export async function openPage(context, pagePath, { pausedAt = null } = {}) {
  const page = await context.newPage();
  if (pausedAt) await pauseClock(page, pausedAt);
  // Commands the real program does not serve yet answer "Not available yet: {name}"; the browser
  // reports their refused requests as console errors, which are not the page's own.
  const unavailable = new Set();
  const logged = [];
  const problems = {
    errors: [],
    unavailable,
    get console() {
      return logged.filter((e) => !unavailable.has(e.url)).map((e) => e.text);
    },
  };
  // The bodies of refused requests are read as they come; `violations()` waits for those reads,
  // so a check of `problems.console` after it sees every refusal sorted.
  const reading = new Set();
  page.on('response', (r) => {
    if (r.status() !== 400 || !r.url().includes('/ipc/')) return;
    const read = r.text().catch(() => '').then((body) => {
      if (body.startsWith('"Not available yet: ')) unavailable.add(r.url());
      reading.delete(read);
    });
    reading.add(read);
  });
  page.on('console', (m) => {
    const url = m.location()?.url ?? '';
    // The browser's own favicon request is not the page's: no page asks for one.
    if (m.type() === 'error' && !url.endsWith('/favicon.ico')) logged.push({ text: m.text(), url });
  });
  page.on('pageerror', (e) => problems.errors.push(String(e)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
    });
  });
  await page.goto(`http://ipc.localhost${pagePath}`, { waitUntil: 'load' });
  return {
    page,
    problems,
    violations: async () => {
      await Promise.all([...reading]);
      return page.evaluate(() => window.__violations.slice());
    },
  };
}

// Tries in an opened page what the pages' policy must stop: an inline script and a connection to
// the bridge by its address (127.0.0.1:`port`). Returns whether the script ran, what the
// connection did ('reached' or 'blocked') and the policy violations, once there are two.
export async function tryPolicy({ page, violations }, port) {
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__ran = true;';
    document.head.appendChild(s);
  });
  const fetched = await page.evaluate(async (port) => {
    try {
      await fetch(`http://127.0.0.1:${port}/`);
      return 'reached';
    } catch {
      return 'blocked';
    }
  }, port);
  const ran = await page.evaluate(() => window.__ran === true);
  await page.waitForFunction(() => window.__violations.length >= 2);
  return { ran, fetched, violations: await violations() };
}

// Presses Tab until each named control (by accessible name, else text) has had the focus, and
// returns {reached, outlines}: the names reached and the focus outline each one showed.
export async function tabThrough(page, names, presses = 120) {
  const reached = new Set();
  const outlines = {};
  for (let i = 0; i < presses && reached.size < names.length; i++) {
    await page.keyboard.press('Tab');
    const got = await page.evaluate(() => {
      const el = document.activeElement;
      const label = el?.getAttribute('aria-label') || el?.labels?.[0]?.textContent?.trim() || el?.textContent?.trim() || '';
      const cs = getComputedStyle(el);
      return { label, outline: `${cs.outlineStyle} ${cs.outlineWidth}` };
    });
    if (names.includes(got.label)) {
      reached.add(got.label);
      outlines[got.label] = got.outline;
    }
  }
  return { reached: [...reached].sort(), outlines };
}

// Saves a screenshot under test-results/ and returns its bytes.
export async function screenshot(page, name) {
  mkdirSync(SHOTS_DIR, { recursive: true });
  return page.screenshot({ path: path.join(SHOTS_DIR, `${name}.png`) });
}

// The number of distinct colours in an 8-bit RGB or RGBA PNG (non-interlaced), to tell a
// rendered page from a blank one.
export function pngColours(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels || data[12] !== 0) throw new Error('unsupported PNG');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const prev = Buffer.alloc(stride);
  const cur = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = v & 0xff;
    }
    for (let x = 0; x < width; x += 1) colours.add(cur.readUIntBE(x * channels, 3));
    cur.copy(prev);
  }
  return colours.size;
}

// The texts of every element `loc` matches, their blanks made single.
export const texts = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));

// Waits until `ok()` (plain or async) holds, looking every 20 ms; fails naming `what` after `ms` of
// real time.
export async function until(ok, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await ok())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((f) => setTimeout(f, 20));
  }
}

// Waits until `read()` (plain or async) gives `want`, for what the page draws once an answer or an
// event is in: the back end sees a request before the page has its answer. Past `ms` it fails as
// assert.deepEqual does, with `message`.
export async function drawn(read, want, message, ms = 15000) {
  try {
    await until(async () => isDeepStrictEqual(await read(), want), message ?? JSON.stringify(want), ms);
  } catch {
    assert.deepEqual(await read(), want, message);
  }
}

// Resolves once `page` has had the answer to its next `command` request and run what follows it:
// for a check that an answer leaves the page as it was, which would pass just as well before the
// answer came. Call it before the action that asks.
export function answered(page, command) {
  return page
    .waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${command}`)
    .then((r) => r.finished())
    .then(() =>
      // Two turns of the page's own task queue (its timers may be paused): the body's last bytes,
      // then the handlers of the answer.
      page.evaluate(async () => {
        for (let i = 0; i < 2; i++) {
          await new Promise((f) => {
            const c = new MessageChannel();
            c.port1.onmessage = () => f();
            c.port2.postMessage(0);
          });
        }
      }),
    );
}

// Calls a command the way a page does, from inside `page` (as the window `label` when given): the
// answer, or {refused: sentence}.
export function callCommand(page, command, args = {}, label = null) {
  return page.evaluate(
    async ([c, a, l]) => {
      const res = await fetch(`http://ipc.localhost/ipc/${c}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(l ? { 'X-Quevra-Window': l } : {}) },
        body: JSON.stringify(a),
      });
      const text = await res.text();
      const value = text === '' ? null : JSON.parse(text);
      return res.ok ? value : { refused: value };
    },
    [command, args, label],
  );
}

// Clicks `button` until `dialog` is open: a click before the page is ready for it does nothing,
// and once the opening dialog's backdrop covers the button no further click is made.
export async function openByClicking(button, dialog, what) {
  await until(async () => {
    if ((await dialog.count()) === 1) return true;
    await button.click({ timeout: 2000 }).catch(() => {});
    return (await dialog.count()) === 1;
  }, what);
}
