// The test-only host pages (test/hosts/): built by Vite into a temporary folder for a suite, which
// the fake back end serves, and opened once their components are mounted.
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { openPage } from './browser.js';

const CONFIG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../hosts/vite.config.js');

// Builds the host pages into a new temporary folder named from `prefix` and returns it; the suite
// removes it.
export async function buildHosts(prefix = 'qvr-hosts-') {
  const out = mkdtempSync(path.join(os.tmpdir(), prefix));
  process.env.QVR_HOSTS_OUT_DIR = out;
  await build({ configFile: CONFIG, logLevel: 'warn' });
  return out;
}

// Opens a host page in `context` once its components are mounted; with `backend`, also once its
// event stream is open (a pushed probe has arrived).
export async function openHost(context, pagePath = '/index.html', backend = null) {
  const opened = await openPage(context, pagePath);
  await opened.page.waitForFunction(() => window.__hostReady === true);
  for (let i = 0; backend && i < 100 && !(await opened.page.evaluate(() => window.__probed === true)); i++) {
    backend.push({ event: 'probe', target: null, payload: null });
    await new Promise((r) => setTimeout(r, 20));
  }
  return opened;
}
