// A private PulseAudio server for a page test's real program: its own 0700 folder, a unix
// socket there, a null sink and two null sources ("mica", "micb"). Pass `env` (PULSE_SERVER) to
// startApp; `stop()` ends the server by its pid.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export async function startPulse() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qvr-pulse-'));
  const server = `unix:${path.join(dir, 'native')}`;
  const child = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '--log-level=error', '-L', `module-native-protocol-unix socket=${path.join(dir, 'native')} auth-anonymous=1`],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_SERVER: '' }, stdio: 'ignore' },
  );
  const pactl = (...args) => spawnSync('pactl', [`--server=${server}`, ...args], { encoding: 'utf8', timeout: 10000 });
  const stop = () => {
    child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  };
  const until = Date.now() + 10000;
  while (pactl('info').status !== 0) {
    if (Date.now() > until) {
      stop();
      return null;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  for (const args of [['module-null-sink', 'sink_name=nullsink'], ['module-null-source', 'source_name=mica'], ['module-null-source', 'source_name=micb']]) {
    if (pactl('load-module', ...args).status !== 0) {
      stop();
      return null;
    }
  }
  return { env: { PULSE_SERVER: server }, pactl, stop };
}
