// The note audio player's plain parts: whom to hear (the modes, their gains, the stored choice),
// the mix graph, and the waveform bars of a recording. A meeting recording carries the user on
// the left channel and the other people on the right.

// Whom to hear, in the order the buttons show.
export const MIX_MODES = [
  { mode: 'others', text: 'Others' },
  { mode: 'everyone', text: 'Everyone' },
  { mode: 'me', text: 'Me' },
];

// Gain of the left channel (the user) and of the right channel (the others), for both ears.
export const MIX_GAINS = {
  me: { left: 1, right: 0 },
  everyone: { left: 0.4, right: 0.8 },
  others: { left: 0, right: 1 },
};

export const MIX_KEY = 'qvr.playback.mix';
export const SPEEDS = [1, 1.25, 1.5, 2];
export const BAR_COUNT = 160;

// The stored choice; anything else, or a storage that can't be read, means "others".
export function storedMix(storage = globalThis.localStorage) {
  try {
    const value = storage?.getItem(MIX_KEY);
    return value && Object.hasOwn(MIX_GAINS, value) ? value : 'others';
  } catch {
    return 'others';
  }
}

export function storeMix(mode, storage = globalThis.localStorage) {
  try {
    storage?.setItem(MIX_KEY, mode);
  } catch {
    // a view preference: losing it changes nothing else
  }
}

// The speed after `speed` in the cycle 1, 1.25, 1.5, 2.
export function nextSpeed(speed) {
  const i = SPEEDS.indexOf(speed);
  return SPEEDS[(i + 1) % SPEEDS.length];
}

// The mix graph on any audio context: `source` goes straight to the output for fewer than two
// channels; otherwise a splitter feeds, for each ear, a gain stage of the left channel and one of
// the right, summed into that ear by a merger. `setMode` applies a mode's gains to both ears.
export function buildMixGraph(ctx, source, channels) {
  if (channels < 2) {
    source.connect(ctx.destination);
    return { setMode() {}, mixed: false };
  }
  const splitter = ctx.createChannelSplitter(2);
  const merger = ctx.createChannelMerger(2);
  source.connect(splitter);
  const stages = [0, 1].map((ear) => {
    const left = ctx.createGain();
    const right = ctx.createGain();
    splitter.connect(left, 0);
    splitter.connect(right, 1);
    left.connect(merger, 0, ear);
    right.connect(merger, 0, ear);
    return { left, right };
  });
  merger.connect(ctx.destination);
  return {
    mixed: true,
    setMode(mode) {
      const g = MIX_GAINS[mode] ?? MIX_GAINS.others;
      for (const s of stages) {
        s.left.gain.value = g.left;
        s.right.gain.value = g.right;
      }
    },
  };
}

// The waveform of decoded channels (arrays of samples of equal length): `count` values 0 … 1,
// each the square root of its stretch's RMS (every 8th sample) over the loudest stretch's.
export function waveformBars(channels, count = BAR_COUNT) {
  const samples = channels.length > 0 ? channels[0].length : 0;
  const step = Math.max(1, Math.floor(samples / count));
  const rms = new Array(count);
  let peak = 0.0001;
  for (let bar = 0; bar < count; bar++) {
    const start = bar * step;
    const end = Math.min(samples, start + step);
    let sum = 0;
    let n = 0;
    for (const data of channels) {
      for (let i = start; i < end; i += 8) sum += data[i] * data[i];
      n += start < end ? Math.ceil((end - start) / 8) : 0;
    }
    rms[bar] = Math.sqrt(sum / Math.max(1, n));
    if (rms[bar] > peak) peak = rms[bar];
  }
  return rms.map((r) => Math.min(1, Math.sqrt(r / peak)));
}

// Decodes a recording at 16 kHz for its waveform: {bars, channels, durationMs}. Rejects when the
// audio doesn't decode.
export async function decodeWaveform(bytes) {
  const ctx = new OfflineAudioContext(1, 1, 16000);
  const copy = bytes instanceof ArrayBuffer ? bytes.slice(0) : new Uint8Array(bytes).buffer;
  const buffer = await ctx.decodeAudioData(copy);
  const data = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) data.push(buffer.getChannelData(c));
  return { bars: waveformBars(data), channels: buffer.numberOfChannels, durationMs: buffer.duration * 1000 };
}
