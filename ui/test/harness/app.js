// Starts the real program headless for page tests: a copy of a fixture data folder,
// MONDREL_DATA_DIR pointing at it, MONDREL_HEADLESS=1, and the bridge's address and secret read
// from bridge.json, which the program writes (mode 0600) into the data folder.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SECRET_HEADER } from './fake-backend.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function binaryPath() {
  return process.env.MONDREL_BINARY || path.join(ROOT, 'build/src/mondrel');
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether one command sent straight to the bridge got an answer other than "Still starting".
function answersPastStart(port, header, secret, command) {
  return new Promise((resolve) => {
    const req = http.request(
      { host: '127.0.0.1', port, method: 'POST', path: `/ipc/${command}`, headers: { [header]: secret, 'Content-Type': 'application/json' } },
      (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve(!body.startsWith('"Still starting')));
      },
    );
    req.on('error', () => resolve(false));
    req.end('{}');
  });
}

// The bridge comes up before the dictation and notes core; until the core is up their
// commands answer "Still starting", which a page shows as failed requests. Waits (until
// `until`) for both.
async function coreReady(port, header, secret, until) {
  for (;;) {
    const ready = await Promise.all(['history_stats', 'notes_list'].map((c) => answersPastStart(port, header, secret, c)));
    if (ready.every(Boolean) || Date.now() >= until) return;
    await pause(25);
  }
}

// Returns {port, secret, header, dataDir, log(), stop()} once the program's bridge and core
// answer, or null when the program ends or writes no bridge.json within `waitMs` (a build
// without the page bridge). The limit is generous: a start on a loaded machine is slow.
export async function startApp({ fixture, waitMs = 30000, env = {} } = {}) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qvr-app-'));
  if (fixture) {
    cpSync(fixture, dataDir, { recursive: true });
    // The copy's stored paths (note folders, recordings) still name the original's files: a test
    // that renamed or deleted a note would change them under every other suite.
    const tool = process.env.QVR_UI_FIXTURE_TOOL;
    const original = process.env.QVR_UI_FIXTURE;
    if (tool && original) {
      const moved = spawnSync(tool, ['--relocate', dataDir, original], { encoding: 'utf8' });
      if (moved.status !== 0) throw new Error(`relocating the fixture copy: ${moved.stderr}`);
    }
  }
  let output = '';
  const child = spawn(binaryPath(), [], {
    env: { ...process.env, MONDREL_DATA_DIR: dataDir, MONDREL_HEADLESS: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let exited = false;
  child.on('exit', () => (exited = true));

  const stop = async () => {
    if (!exited) {
      const done = new Promise((r) => child.on('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await done;
      clearTimeout(timer);
    }
    rmSync(dataDir, { recursive: true, force: true });
  };

  const file = path.join(dataDir, 'bridge.json');
  const until = Date.now() + waitMs;
  while (Date.now() < until && !exited) {
    if (existsSync(file)) {
      try {
        const b = JSON.parse(readFileSync(file, 'utf8'));
        const port = b.port || (b.url ? Number(new URL(b.url).port) : 0);
        if (port && b.secret) {
          const header = b.header || SECRET_HEADER;
          await coreReady(port, header, b.secret, until);
          return { port, secret: b.secret, header, dataDir, log: () => output, stop };
        }
      } catch {
        // being written
      }
    }
    await pause(25);
  }
  await stop();
  return null;
}
