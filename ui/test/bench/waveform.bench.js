// Benchmark of the note player's waveform in Chromium: a 30-minute two-channel Ogg Opus
// recording (16 kHz, a tone on each side, made here with sox and opusenc) decoded and drawn as
// 160 bars by the player's own code, beside the time the same bars take from an already decoded
// buffer (the bars alone) and the length of the audio. The player plays from the first second
// on, so the bench also reports how far playback moved while the waveform was being made.
//
//   node test/bench/waveform.bench.js [minutes=30]
//   taskset -c 0,1 node test/bench/waveform.bench.js
//
// Fails when decoding and bars together are not at least 50 times faster than real time, or
// playback did not move meanwhile.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { startFakeBackend } from '../harness/fake-backend.js';
import { launch, openPage } from '../harness/browser.js';
import { startPulse } from '../harness/pulse.js';

const minutes = Number(process.argv[2] ?? 30);
const hostsConfig = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../hosts/vite.config.js');
const dir = mkdtempSync(path.join(os.tmpdir(), 'qvr-wave-'));
const ogg = path.join(dir, 'long.ogg');
const seconds = minutes * 60;
execFileSync('sh', [
  '-c',
  `sox -n -r 16000 -b 16 -e signed -c 1 "${dir}/l.wav" synth ${seconds} sine 440 vol 0.3 && ` +
    `sox -n -r 16000 -b 16 -e signed -c 1 "${dir}/r.wav" synth ${seconds} sine 1000 vol 0.3 && ` +
    `sox -M "${dir}/l.wav" "${dir}/r.wav" -b 16 -e signed "${dir}/st.wav" && opusenc --quiet --bitrate 32 "${dir}/st.wav" "${ogg}"`,
]);
const bytes = [...readFileSync(ogg)];

process.env.QVR_HOSTS_OUT_DIR = path.join(dir, 'hosts');
await build({ configFile: hostsConfig, logLevel: 'warn' });
const pulse = await startPulse();
if (pulse) process.env.PULSE_SERVER = pulse.env.PULSE_SERVER;
const backend = await startFakeBackend({ dist: path.join(dir, 'hosts'), answers: { notes_audio: () => ({ bytes }) } });
const browser = await launch(backend);
const { page } = await openPage(browser.context, '/index.html');
await page.waitForFunction(() => window.__hostReady === true);

// The player's own code path: mount, load, decode, bars; playback starts at once.
const t0 = Date.now();
await page.evaluate(() => window.__note.player({ durationMs: 0 }));
// Playback starts as soon as the element knows the file's length.
await page.waitForFunction(() => !document.querySelector('.time')?.textContent.endsWith('/ 00:00'), null, { timeout: 600000 });
await page.evaluate(() => window.__note.handle.seek(0, true));
await page.waitForFunction(() => document.querySelectorAll('.wave .wbar').length === 160, null, { timeout: 600000 });
const playerMs = Date.now() - t0;
const playedMs = await page.evaluate(() => window.__note.handle.position());

// Decode and bars alone, then the bars from a decoded buffer, in the page.
const split = await page.evaluate(async (b) => {
  const { decodeWaveform, waveformBars } = window.__note.noteAudio;
  const buf = new Uint8Array(b).buffer;
  let t = performance.now();
  await decodeWaveform(buf);
  const decodeAndBars = performance.now() - t;
  const decoded = await new OfflineAudioContext(1, 1, 16000).decodeAudioData(buf.slice(0));
  const channels = [decoded.getChannelData(0), decoded.getChannelData(1)];
  t = performance.now();
  waveformBars(channels);
  return { decodeAndBars, barsOnly: performance.now() - t };
}, bytes);

const audioMs = seconds * 1000;
const ratio = audioMs / split.decodeAndBars;
console.log(`audio: ${minutes} min, ${(bytes.length / 1e6).toFixed(1)} MB Ogg Opus, two channels`);
console.log(`player (fetch, decode, bars): ${playerMs} ms; playback moved ${Math.round(playedMs)} ms meanwhile`);
console.log(`decode + bars: ${split.decodeAndBars.toFixed(0)} ms (${ratio.toFixed(0)}x real time); bars alone: ${split.barsOnly.toFixed(1)} ms`);
await browser.close();
await backend.close();
pulse?.stop();
rmSync(dir, { recursive: true, force: true });
if (ratio < 50 || playedMs <= 0) {
  console.error('FAIL: under 50x real time, or playback did not move while the waveform was made');
  process.exit(1);
}
