// Starts the real program headless for page tests: a copy of a fixture data folder,
// MONDREL_DATA_DIR pointing at it, MONDREL_HEADLESS=1, and the bridge's address and secret read
// from bridge.json, which the program writes (mode 0600) into the data folder.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SECRET_HEADER } from './fake-backend.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function binaryPath() {
  return process.env.MONDREL_BINARY || path.join(ROOT, 'build/src/mondrel');
}

// Returns {port, secret, header, dataDir, log(), stop()}, or null when the program does not
// write bridge.json within `waitMs` (a build without the page bridge). The bound is wide: a
// loaded machine can take seconds to start the program, and a ready one answers at once.
export async function startApp({ fixture, waitMs = 20000, env = {} } = {}) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qvr-app-'));
  if (fixture) cpSync(fixture, dataDir, { recursive: true });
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
          return { port, secret: b.secret, header: b.header || SECRET_HEADER, dataDir, log: () => output, stop };
        }
      } catch {
        // being written
      }
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  await stop();
  return null;
}
