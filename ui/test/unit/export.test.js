// The export builder's plain parts (accent, logo box, the print page, the plain-text body), the
// export dialog's rules and the note player's waveform and stored choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_BRANDING, accentOf, logoBox, logoHeight, brandLogoBox } from '../../src/lib/export/branding.js';
import { buildPrintPage, plainTextBody, cssString, base64OfBytes } from '../../src/lib/export/builder.js';
import { formatFor, optionRows, partAvailable, startPart, audioPreview } from '../../src/lib/export/dialog.js';
import { waveformBars, storedMix, nextSpeed, MIX_KEY } from '../../src/lib/audio/note-audio.js';

const input = (over = {}, b = {}) => ({
  b: { title: 'Orbit sync', meta: 'Dec 10, 2026 · 31 min · Ann, Bo', markdown: '', branding: { ...DEFAULT_BRANDING }, logos: {}, ...b },
  showTitle: true,
  images: [],
  transcript: [],
  ...over,
});
const withBranding = (branding) => input({}, { branding: { ...DEFAULT_BRANDING, ...branding } });

test('accent: six hex digits, one "#" and blanks allowed, lower-cased; anything else is none', () => {
  const cases = [
    [' #2B5BD7 ', '#2b5bd7'],
    ['2b5bd7', '#2b5bd7'],
    ['#2b5bd', null],
    ['blue', null],
    ['##2b5bd7', null],
    ['', null],
    [undefined, null],
  ];
  for (const [accent, want] of cases) assert.equal(accentOf({ accent }), want, JSON.stringify(accent));
});

test('logo box: the width limit, squares for unknown sizes, the clamped height', () => {
  assert.deepEqual(logoBox(1000, 100, 48), { width: 320, height: 32 });
  assert.deepEqual(logoBox(0, 0, 48), { width: 48, height: 48 });
  assert.deepEqual(logoBox(200, 100, 48), { width: 96, height: 48 });
  assert.deepEqual(logoBox(3, 1000, 16), { width: 1, height: 16 }, 'at least one pixel wide');
  assert.deepEqual(logoBox(1000, 100, 48, 100), { width: 100, height: 10 });
  for (const [height, want] of [
    [200, 96],
    [4, 16],
    [undefined, 48],
    [0, 48],
    [64, 64],
  ])
    assert.equal(logoHeight({ height }), want, String(height));
  // An SVG entry without a size takes its raster's.
  assert.deepEqual(brandLogoBox({ width: 0, height: 0 }, { width: 512, height: 256 }, { height: 48 }), { width: 96, height: 48 });
  assert.deepEqual(brandLogoBox({}, null, {}), { width: 48, height: 48 });
});

test('print page: invalid accents fall back to the plain colours; an accent alone still draws the brand rule', () => {
  for (const accent of ['#2b5bd', 'blue']) {
    const page = buildPrintPage(withBranding({ accent }));
    assert.match(page, /\.brand \{[^}]*border-bottom: 1\.5pt solid #d0d3d9;/);
    assert.match(page, /h2, h3 \{[^}]*color: #1a1b1e;/);
    assert.match(page, /\.box\.done \{ background: #2b5bd7; \}/);
    assert.doesNotMatch(page, /<div class="brand">/, 'no brand block without logo, header or accent');
  }
  const page = buildPrintPage(withBranding({ accent: ' #C0FFEE ' }));
  assert.match(page, /<div class="brand"><\/div>/);
  assert.match(page, /border-bottom: 1\.5pt solid #c0ffee;/);
  assert.match(page, /\.tchip \{[^}]*color: #c0ffee;/);
});

test('print page: footer as one CSS line that cannot end the style element; texts escaped with the apostrophe kept', () => {
  const page = buildPrintPage(
    input(
      { transcript: [{ t: '00:05', who: `Zed <"&'>`, text: `a < b & "c" 'd'` }] },
      { title: `Q&A <Plan> "one" 'two'`, branding: { ...DEFAULT_BRANDING, footer: true, footer_text: 'a "b"\nc </style><b>x', header: 'Ivel & Co' } },
    ),
  );
  assert.equal(page.match(/<style>/g).length, 1);
  assert.equal(page.match(/<\/style>/g).length, 1, 'the footer does not close the style element');
  assert.match(page, /content: "a \\"b\\" c \\3C \/style>\\3C b>x";/);
  assert.match(page, /<title>Q&amp;A &lt;Plan&gt; &quot;one&quot; 'two'<\/title>/);
  assert.match(page, /<h1>Q&amp;A &lt;Plan&gt; &quot;one&quot; 'two'<\/h1>/);
  assert.match(page, /<span class="who">Zed &lt;&quot;&amp;'&gt;<\/span><span>a &lt; b &amp; &quot;c&quot; 'd'<\/span>/);
  assert.match(page, /<div class="bname">Ivel &amp; Co<\/div>/);
  assert.equal(cssString('back\\slash'), '"back\\\\slash"');
  // A footer that is off or blank writes no page footer.
  assert.doesNotMatch(buildPrintPage(withBranding({ footer: true, footer_text: '  ' })), /@bottom-center/);
  assert.doesNotMatch(buildPrintPage(withBranding({ footer: false, footer_text: 'x' })), /@bottom-center/);
});

test('print page: logo at its box, images and transcript sections in order', () => {
  const page = buildPrintPage(
    input(
      { images: [{ src: 'data:image/png;base64,AAAA', caption: '00:42 Whiteboard' }], transcript: [{ t: '00:01', who: 'Ann', text: 'Hello' }] },
      { markdown: '# Plan\n- [x] Ship', logos: { light: { mime: 'image/png', data_url: 'data:image/png;base64,QQ==', width: 1000, height: 100 } } },
    ),
  );
  assert.match(page, /<img src="data:image\/png;base64,QQ==" width="320" height="32" alt="">/);
  const order = ['<div class="brand">', '<h1>', '<h2>Plan</h2>', 'box done', '<h2>Images</h2>', '<figcaption>00:42 Whiteboard</figcaption>', '<h2>Transcript</h2>'];
  const at = order.map((s) => page.indexOf(s));
  assert.ok(
    at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])),
    JSON.stringify(at),
  );
  assert.doesNotMatch(buildPrintPage(input({ showTitle: false })), /<h1>/);
});

test('plain-text body: head, Markdown made plain, transcript and footer', () => {
  const text = plainTextBody(
    input(
      {
        transcript: [
          { t: '00:01', who: 'Ann', text: 'Hi' },
          { t: '01:02', who: 'Bo', text: 'Yes' },
        ],
      },
      {
        markdown: '\n## Actions\n- [ ] Call **Vela** ![x](a.png)\n  - [X] Book [the room](https://example.org)\n- plain\n',
        branding: { ...DEFAULT_BRANDING, header: '  Ivel Labs ', footer: true, footer_text: ' Sent by Ivel ' },
      },
    ),
  );
  assert.equal(
    text,
    'Ivel Labs\n\nOrbit sync\nDec 10, 2026 · 31 min · Ann, Bo\n\nActions\n☐ Call Vela \n  ☑ Book the room\n- plain\n\nTranscript\n[00:01] Ann: Hi\n[01:02] Bo: Yes\n\nSent by Ivel\n',
  );
  assert.equal(plainTextBody(input({ showTitle: false }, { markdown: 'Just this.' })), 'Just this.\n');
});

test('bytes to Base64 in chunks, the same as in one piece', () => {
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7) & 255);
  assert.equal(base64OfBytes(bytes), Buffer.from(bytes).toString('base64'));
  assert.equal(base64OfBytes(bytes.buffer), Buffer.from(bytes).toString('base64'));
  assert.equal(base64OfBytes([1, 2, 3]), 'AQID');
});

const note = (over = {}) => ({ id: 1, summary: 'S', segments: [{ start_ms: 0, speaker: 'me', text: 'x' }], has_audio: true, ...over });

test('dialog: available parts and the part it opens on', () => {
  assert.equal(startPart(note()), 'summary');
  assert.equal(startPart(note({ summary: null })), 'transcript');
  assert.equal(startPart(note({ summary: '  ' })), 'transcript');
  assert.equal(partAvailable(note({ segments: [] }), 'transcript'), false);
  assert.equal(partAvailable(note({ has_audio: false }), 'audio'), false);
});

test('dialog: the format after a part change and the option rows', () => {
  const moves = [
    ['summary', 'html', 'transcript', 'md'],
    ['transcript', 'vtt', 'summary', 'md'],
    ['summary', 'pdf', 'transcript', 'pdf'],
    ['summary', 'docx', 'transcript', 'docx'],
    ['transcript', 'srt', 'audio', 'mp3'],
  ];
  for (const [, from, to, want] of moves) assert.equal(formatFor(to, from), want, `${from} → ${to}`);
  const rows = [
    ['summary', 'txt', { title: true, include: false, images: false }],
    ['summary', 'md', { title: true, include: false, images: true }],
    ['summary', 'pdf', { title: true, include: true, images: false }],
    ['summary', 'html', { title: true, include: true, images: false }],
    ['transcript', 'vtt', { title: true, include: false, images: false }],
    ['transcript', 'srt', { title: true, include: false, images: false }],
    ['transcript', 'txt', { title: true, include: false, images: true }],
    ['transcript', 'pdf', { title: true, include: false, images: true }],
    ['audio', 'mp3', { title: false, include: false, images: false }],
  ];
  for (const [part, format, want] of rows) assert.deepEqual(optionRows(part, format), want, `${part}/${format}`);
  assert.equal(audioPreview('opus', 1_860_000).first, ' of the full recording (31 min).');
  assert.match(audioPreview('mp3', 0).second, /^Encoded by FFmpeg at 128 kbit\/s, 48 kHz\./);
});

test('waveform: 160 bars scaled to the loudest stretch; silence gives zero bars', () => {
  const n = 16000;
  const left = new Float32Array(n).map((_, i) => (i < n / 2 ? 0.5 : 0.125) * Math.sin(i / 3));
  const bars = waveformBars([left, new Float32Array(n)]);
  assert.equal(bars.length, 160);
  assert.ok(Math.abs(bars[0] - 1) < 0.02, String(bars[0]));
  assert.ok(Math.abs(bars[159] - 0.5) < 0.02, `a quarter of the loudest RMS draws at sqrt(1/4): ${bars[159]}`);
  assert.deepEqual(waveformBars([new Float32Array(50)]), new Array(160).fill(0));
  assert.equal(waveformBars([]).length, 160);
});

test('player: the stored choice of whom to hear and the speed cycle', () => {
  const store = (value, failing = false) => ({
    getItem: (k) => {
      if (failing) throw new Error('denied');
      return k === MIX_KEY ? value : null;
    },
  });
  for (const [value, want] of [
    ['me', 'me'],
    ['everyone', 'everyone'],
    ['others', 'others'],
    ['junk', 'others'],
    [null, 'others'],
    ['toString', 'others'],
  ])
    assert.equal(storedMix(store(value)), want, String(value));
  assert.equal(storedMix(store('me', true)), 'others');
  const seen = [1];
  for (let i = 0; i < 4; i++) seen.push(nextSpeed(seen.at(-1)));
  assert.deepEqual(seen, [1, 1.25, 1.5, 2, 1]);
});
