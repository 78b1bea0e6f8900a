// The dictation pill in Chromium against the fake back end: each state it draws, the level bars,
// the fades before the back end hides the window, the size it reports and the actions it sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backend, browser, calls, fakeSuite } from '../harness/suite.js';
import { openPage, screenshot, pngColours, tabThrough, until } from '../harness/browser.js';

const T0 = new Date('2026-12-16T10:00:00Z');

fakeSuite(() => ({ ui_font: null, pill_resize: null, pill_action: null }));

// A pill page in a context of its own with the clock paused at T0, its event stream open.
async function openPill() {
  const context = await browser.isolated();
  const streams = backend.streamsOpened();
  const opened = await openPage(context, '/pill.html', { pausedAt: T0 });
  await until(() => backend.streamsOpened() > streams, 'the event stream');
  let gen = 0;
  const send = async (payload) => {
    gen += 1;
    backend.push({ event: 'pill', target: 'pill', payload: { gen, idle_pill: false, ...payload } });
    // Polled from here: the page's own timers and frames stand still with its clock.
    await until(() => opened.page.evaluate((g) => document.querySelector('#app > .pill')?.dataset.gen === String(g), gen), `state ${gen}`);
  };
  return { ...opened, context, send };
}

// The pill's items left to right, one space between them.
const text = (page) =>
  page.evaluate(() =>
    [...document.querySelector('#app > .pill').children]
      .map((c) => c.textContent.replace(/\s+/g, ' ').trim())
      .filter(Boolean)
      .join(' '),
  );
const fading = (page) => page.evaluate(() => document.querySelector('#app > .pill').classList.contains('fading'));

test('recording: the clock, the length-limit warning and the hands-free controls', async () => {
  const { page, context, send } = await openPill();
  const rows = [
    // [fields, text, clock colour]
    [{ elapsed_ms: 3_725_000, cap_warning: null }, '62:05', 'rgb(201, 203, 208)'],
    [{ elapsed_ms: 59_999, cap_warning: 0 }, '0:59 1 min left', 'rgb(232, 196, 138)'],
    [{ elapsed_ms: 5_000, cap_warning: 61 }, '0:05 2 min left', 'rgb(232, 196, 138)'],
    [{ elapsed_ms: 5_000, cap_warning: 120 }, '0:05 2 min left', 'rgb(232, 196, 138)'],
    [{ elapsed_ms: 1_000, cap_warning: null, hands_free: true, finish_key: 'Ctrl+Space' }, 'Hands-free · Ctrl+Space to finish 0:01', 'rgb(201, 203, 208)'],
    [{ elapsed_ms: 1_000, cap_warning: null, hands_free: true, finish_key: null }, 'Hands-free 0:01', 'rgb(201, 203, 208)'],
  ];
  for (const [fields, want, colour] of rows) {
    await send({ state: 'recording', hands_free: false, level: 0, finish_key: null, ...fields });
    assert.equal(await text(page), want, JSON.stringify(fields));
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.clock')).color), colour);
  }
  assert.equal(await page.locator('#app > .pill button').count(), 2, 'hands-free has its two buttons');
  const { reached, outlines } = await tabThrough(page, ['Stop and paste', 'Cancel']);
  assert.deepEqual(reached, ['Cancel', 'Stop and paste']);
  assert.equal(outlines['Cancel'], 'solid 2px');
  backend.requests.length = 0;
  await page.getByRole('button', { name: 'Stop and paste' }).click();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await until(() => calls('pill_action').length === 2, 'the two actions');
  assert.deepEqual(calls('pill_action').map((r) => r.args), [{ action: 'stop' }, { action: 'cancel' }]);
  await send({ state: 'recording', hands_free: false, elapsed_ms: 0, level: 0, cap_warning: null });
  assert.equal(await page.locator('#app > .pill button').count(), 0, 'a held take has no controls');
  await context.close();
});

test('level bars: capped at 1, still at a low level, smoothed over events', async () => {
  const { page, context, send } = await openPill();
  const heights = () => page.$$eval('.bars .bar', (bars) => bars.map((b) => parseFloat(b.style.height)));
  const now = T0.getTime();
  const wobble = (i) => 2 * Math.sin(now / (90 + 37 * i));
  // A level of 5 smooths to 2.5, which draws as 1.
  await send({ state: 'recording', hands_free: false, elapsed_ms: 0, level: 5, cap_warning: null });
  const loud = await heights();
  [16, 20, 13.6].forEach((h, i) => assert.ok(Math.abs(loud[i] - (h + wobble(i))) < 1e-3, `bar ${i}: ${loud[i]}`));
  // Any other state resets the smoothing: 0.08 then smooths to 0.04, below the wobble's threshold.
  await send({ state: 'transcribing' });
  await send({ state: 'recording', hands_free: false, elapsed_ms: 0, level: 0.08, cap_warning: null });
  const low = await heights();
  [4.48, 4.64, 4.384].forEach((h, i) => assert.ok(Math.abs(low[i] - h) < 1e-3, `bar ${i}: ${low[i]}`));
  // A level below 0 smooths below 0: the bars stay at their floor.
  await send({ state: 'recording', hands_free: false, elapsed_ms: 0, level: -3, cap_warning: null });
  assert.deepEqual(await heights(), [4, 4, 4]);
  await context.close();
});

test('fades: each state starts fading at its delay; a new state cancels the fade', async () => {
  const { page, context, send } = await openPill();
  for (const [payload, delay] of [
    [{ state: 'done', via: 'paste', total_ms: null, note: null }, 600],
    [{ state: 'nothing_heard' }, 1200],
    [{ state: 'cancelled' }, 1200],
    [{ state: 'notice', message: 'Copied instead' }, 2400],
    [{ state: 'error', message: 'No key', section: 'models' }, 4800],
    [{ state: 'mic_muted', other: null }, 4800],
  ]) {
    await send(payload);
    await page.clock.runFor(delay - 1);
    assert.equal(await fading(page), false, `${payload.state} before ${delay} ms`);
    await page.clock.runFor(1);
    assert.equal(await fading(page), true, `${payload.state} at ${delay} ms`);
  }
  await send({ state: 'done', via: 'type', total_ms: 1234, note: '' });
  await page.clock.runFor(300);
  await send({ state: 'recording', hands_free: false, elapsed_ms: 0, level: 0, cap_warning: null });
  await page.clock.runFor(2000);
  assert.equal(await fading(page), false);
  // The 200 ms way back to full opacity is a style transition on the browser's own clock, not the paused one.
  await until(() => page.evaluate(() => getComputedStyle(document.querySelector('#app > .pill')).opacity === '1'), 'full opacity again');
  // Recording and transcribing never fade on their own.
  await send({ state: 'transcribing' });
  await page.clock.runFor(60_000);
  assert.equal(await fading(page), false);
  await context.close();
});

test('size report: the rounded-up box plus 24 after each change, the empty pill included', async () => {
  const { page, context, send } = await openPill();
  const box = () => page.evaluate(() => {
    const r = document.querySelector('#app > .pill').getBoundingClientRect();
    return { width: Math.ceil(r.width) + 24, height: Math.ceil(r.height) + 24 };
  });
  const last = () => calls('pill_resize').at(-1)?.args;
  // The first report: the empty hidden pill (no content, only its padding and border).
  await until(async () => last() && JSON.stringify(last()) === JSON.stringify(await box()), 'the first report');
  assert.equal(await page.evaluate(() => document.querySelector('#app > .pill').childElementCount), 0);
  assert.deepEqual(last(), { width: 46, height: 38 });
  await send({ state: 'error', message: 'The speech service refused the key', section: 'models' });
  const want = await box();
  assert.ok(want.width > 200);
  await until(() => JSON.stringify(last()) === JSON.stringify(want), 'the report after the error');
  await send({ state: 'hidden', idle_pill: true });
  await until(async () => JSON.stringify(last()) === JSON.stringify(await box()), 'the idle pill');
  assert.equal(last().height, 38);
  assert.equal(await page.locator('.idle-dot').count(), 1);
  await context.close();
});

test('actions: an error opens its section, a muted mic offers the other microphone, a notice has no button', async () => {
  const { page, context, send } = await openPill();
  backend.requests.length = 0;
  await send({ state: 'error', message: 'No speech model set up', section: 'models' });
  assert.equal(await text(page), 'No speech model set up Fix');
  await page.getByRole('button', { name: /No speech model set up/ }).click();
  await send({ state: 'mic_muted', other: { id: 'alsa_input.usb-Kestrel_K7-00', name: 'Kestrel K7 with a rather long product name that goes on' } });
  await page.getByRole('button', { name: 'Mic muted (in Teams or the system)' }).click();
  const use = page.getByRole('button', { name: /^Use Kestrel K7/ });
  assert.equal(await use.evaluate((b) => b.getBoundingClientRect().width <= 240 && getComputedStyle(b).textOverflow === 'ellipsis'), true);
  await use.click();
  await until(() => calls('pill_action').length === 3, 'the three actions');
  assert.deepEqual(
    calls('pill_action').map((r) => r.args.action),
    ['open:models', 'open:audio', 'use_mic:alsa_input.usb-Kestrel_K7-00'],
  );
  await send({ state: 'mic_muted', other: null });
  assert.equal(await page.locator('#app > .pill button').count(), 1);
  await send({ state: 'notice', message: 'Dictation is paused during the call' });
  assert.equal(await page.locator('#app > .pill button').count(), 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#app > .pill')).borderColor), 'rgba(224, 179, 106, 0.45)');
  await context.close();
});

test('bad input: unknown states, missing fields and odd payloads draw without a fault', async () => {
  const { page, context, problems, send } = await openPill();
  for (const payload of [
    { state: 'warp' },
    { state: 'recording' },
    { state: 'recording', level: 'loud', elapsed_ms: 'soon', cap_warning: 'x' },
    { state: 'done' },
    { state: 'error' },
    { state: 'mic_muted' },
  ])
    await send(payload);
  backend.push({ event: 'pill', target: 'pill', payload: null });
  backend.push({ event: 'pill', target: 'pill', payload: 'recording' });
  await send({ state: 'warp' });
  assert.equal(await page.evaluate(() => document.querySelector('#app > .pill').childElementCount), 0, 'an unknown state is the empty pill');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, []);
  await context.close();
});

test('screenshots of every state on a transparent page, under the policy', async () => {
  const { page, context, problems, violations, send } = await openPill();
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgba(0, 0, 0, 0)');
  const states = [
    ['recording', { state: 'recording', hands_free: false, elapsed_ms: 83_000, level: 0.7, cap_warning: null }],
    ['hands-free', { state: 'recording', hands_free: true, elapsed_ms: 83_000, level: 0.4, cap_warning: 45, finish_key: 'Ctrl+Space' }],
    ['transcribing', { state: 'transcribing' }],
    ['done', { state: 'done', via: 'paste', total_ms: 1840, note: 'Dictionary: 2 fixes' }],
    ['nothing-heard', { state: 'nothing_heard' }],
    ['cancelled', { state: 'cancelled' }],
    ['error', { state: 'error', message: 'The speech service refused the key', section: 'models' }],
    ['mic-muted', { state: 'mic_muted', other: { id: 'mic-2', name: 'Kestrel K7' } }],
    ['notice', { state: 'notice', message: 'Dictation is paused during the call' }],
  ];
  for (const [name, payload] of states) {
    await send(payload);
    const shot = await screenshot(page, `pill-${name}`);
    assert.ok(pngColours(shot) > 2, `${name} is not blank`);
  }
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await context.close();
});
