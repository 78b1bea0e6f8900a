// The recording bar in Chromium against the fake back end: the level meter, the chosen sources,
// the prompt cards and where they go, the size and bar position it reports, the mini pill, the
// source menus, a refused snip, the image toast and the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answersFrom } from '../harness/fake-backend.js';
import { openPage, screenshot, pngColours, until } from '../harness/browser.js';
import { backend, browser, calls, fakeSuite } from '../harness/suite.js';
import { formatClock } from '../../src/lib/api.js';

const T0 = new Date('2026-12-16T10:00:00Z');
const PNG = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC', 'base64')];

const REC = { state: 'recording', id: 7, paused: false, me: 0, them: 0, mic: true, system: true, notice: null, back: null, ending: null, ending_of: null, still: null, toast: null };

let table = {};

// Every command the page calls answers from `table`, which each test sets.
const NAMES = [
  'ui_font', 'notes_bar', 'notes_bar_resize', 'notes_bar_drag', 'notes_bar_collapse', 'notes_set_sources', 'list_inputs', 'notes_outputs',
  'notes_image_bytes', 'notes_pause', 'notes_stop', 'notes_discard', 'notes_keep', 'notes_next', 'notes_back', 'notes_snip',
  'notes_undo_image', 'notes_record', 'notes_open', 'live_toggle',
];

fakeSuite(() => answersFrom(NAMES, () => table));

const INPUTS = { default_name: 'Built-in Audio', devices: [{ id: 'usb-k7', name: 'Kestrel K7' }, { id: 'usb-h2', name: 'Harbor H2' }] };
const OUTPUTS = { default_name: 'Speakers', devices: [{ id: 'hdmi-1', name: 'Monitor audio' }] };

// A bar page in a context of its own with the clock paused, showing `state`, its event stream open.
async function openBar(state = REC, extra = {}) {
  backend.requests.length = 0;
  table = { notes_bar: state, list_inputs: INPUTS, notes_outputs: OUTPUTS, ...extra };
  const context = await browser.isolated();
  const streams = backend.streamsOpened();
  const opened = await openPage(context, '/recbar.html', { pausedAt: T0 });
  await until(() => backend.streamsOpened() > streams, 'the event stream');
  const { page } = opened;
  if (state.state !== 'hidden') await page.locator('.stack').waitFor();
  // Events arrive in order on one stream: after an event, a recording state with a clock of its
  // own is pushed (or the event is one), and its clock showing means the page took both.
  let last = state.state === 'recording' ? state : REC;
  let seconds = 3600;
  const shown = (ms) =>
    until(
      () => page.evaluate((want) => [...document.querySelectorAll('.time, .mini-time')].some((e) => e.textContent.trim() === want), formatClock(ms)),
      `the clock at ${ms} ms`,
    );
  const send = async (event, payload, { sync = true } = {}) => {
    if (event === 'recbar' && payload?.state === 'recording') {
      seconds += 1;
      payload = { ...payload, elapsed_ms: payload.elapsed_ms ?? seconds * 1000 };
      last = payload;
      backend.push({ event, target: 'recbar', payload });
      return shown(payload.elapsed_ms);
    }
    backend.push({ event, target: 'recbar', payload });
    if (!sync) return;
    seconds += 1;
    last = { ...last, elapsed_ms: seconds * 1000 };
    backend.push({ event: 'recbar', target: 'recbar', payload: last });
    return shown(last.elapsed_ms);
  };
  return { ...opened, context, send };
}

const heights = (page) => page.$$eval('.tile .mbar', (bars) => bars.map((b) => parseFloat(b.style.height)));

test('level meter: smoothed from the louder side, 4 px while paused', async () => {
  const { page, context, send } = await openBar();
  for (let i = 0; i < 20; i++) await send('recbar', { ...REC, me: 0.2, them: 0.8 });
  await until(async () => Math.max(...(await heights(page))) === 14, 'the tallest bar at 14 px');
  assert.deepEqual(await heights(page), [5, 10, 14, 9, 6]);
  await send('recbar', { ...REC, me: 0.9, them: 0.1, paused: true });
  await until(async () => (await heights(page)).every((h) => h === 4), 'the paused meter');
  assert.equal(await page.locator('.state').textContent(), 'Paused');
  assert.equal(await page.locator('.tile .mbar').first().evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(74, 77, 85)');
  await context.close();
});

test('sources: entering a recording resets them, a running one keeps them; a choice sends both', async () => {
  const { page, context, send } = await openBar({ ...REC, system: false });
  const bar = page.locator('.row.full');
  await bar.hover();
  // The source buttons show while the pointer is over the bar.
  const title = async (name) => {
    await page.locator('.row.full').hover();
    return page.getByRole('button', { name, exact: true }).getAttribute('title');
  };
  // The computer audio is off from the start, so its button stays to turn it on again.
  assert.equal(await title('Computer audio'), 'Computer audio: Off');
  await until(async () => (await title('Microphone')) === 'Microphone: Built-in Audio', 'the default name');
  await page.getByRole('button', { name: 'Microphone', exact: true }).click();
  await page.getByRole('menuitemradio', { name: 'Kestrel K7' }).click();
  await bar.hover();
  await page.getByRole('button', { name: 'Computer audio', exact: true }).click();
  assert.equal(await page.locator('.menu-foot').textContent(), 'Not recording from this source');
  await page.getByRole('menuitemradio', { name: /Auto \(system default\)/ }).click();
  await until(() => calls('notes_set_sources').length === 2, 'two choices');
  assert.deepEqual(calls('notes_set_sources').map((r) => r.args), [
    { mic: 'usb-k7', system: 'off' },
    { mic: 'usb-k7', system: 'default' },
  ]);
  await send('recbar', { ...REC, elapsed_ms: 70_000 });
  assert.equal(await title('Microphone'), 'Microphone: Kestrel K7', 'a running recording keeps the choice');
  await send('recbar', { state: 'hidden' }, { sync: false });
  await page.locator('.stack').waitFor({ state: 'detached' });
  await send('recbar', { ...REC, system: true });
  await page.locator('.row.full').hover();
  assert.equal(await title('Microphone'), 'Microphone: Built-in Audio', 'a new recording starts on the defaults');
  await page.getByRole('button', { name: 'Microphone', exact: true }).click();
  await page.getByRole('menuitemradio', { name: 'Off' }).click();
  await until(() => calls('notes_set_sources').length === 3, 'the third choice');
  assert.deepEqual(calls('notes_set_sources')[2].args, { mic: 'off', system: 'default' });
  // One load of each list for all of the above.
  assert.equal(calls('list_inputs').length, 1);
  assert.equal(calls('notes_outputs').length, 1);
  await context.close();
});

test('size report: the stack plus 12 and the bar row edges plus 6, for the full bar, the question and the mini pill', async () => {
  const { page, context, send } = await openBar();
  const expected = (ref) =>
    page.evaluate((sel) => {
      const s = document.querySelector('.stack').getBoundingClientRect();
      const r = document.querySelector(sel).getBoundingClientRect();
      return { width: Math.ceil(s.width) + 12, height: Math.ceil(s.height) + 12, ox: r.left - s.left + 6, oy: r.top - s.top + 6, rx: r.right - s.left + 6, by: r.bottom - s.top + 6 };
    }, ref);
  const reported = async (ref) => {
    const want = await expected(ref);
    await until(() => JSON.stringify(calls('notes_bar_resize').at(-1)?.args) === JSON.stringify(want), `the report for ${ref}: ${JSON.stringify(want)} ${JSON.stringify(calls('notes_bar_resize').at(-1)?.args)}`);
    return want;
  };
  // Two prompt cards above the bar: the row is the reference, not the stack's top.
  await send('recbar-space', { left: 0, right: 2000, above: 900, below: 900, side: 'left', fade: true });
  await send('recbar', { ...REC, back: 12, ending: 40, ending_of: 60 });
  const full = await reported('.row.full');
  assert.ok(full.oy > 100, `the bar sits under the cards (${full.oy})`);
  await page.getByRole('button', { name: 'Stop recording' }).click();
  const question = await reported('.row.question');
  assert.equal(question.oy, full.oy);
  await page.keyboard.press('Escape');
  await send('recbar', { ...REC });
  await send('recbar-collapsed', true);
  const mini = await reported('.mini');
  assert.deepEqual([mini.ox, mini.oy, mini.rx - mini.ox, mini.by - mini.oy].map(Math.round), [6, 6, mini.rx - 6, 28].map(Math.round));
  await screenshot(page, 'recbar-mini');
  await context.close();
});

test('prompt cards: their commands, and below the bar and its menu when there is no room above', async () => {
  const { page, context, send } = await openBar();
  await send('recbar', { ...REC, notice: { app: 'Zephyr Meet', template: 'Standup', secs_left: 6 }, still: 95 });
  const cards = await page.$$eval('.card.prompt', (all) => all.map((c) => [...c.querySelectorAll('.title, .sub, button')].map((e) => e.textContent)));
  assert.deepEqual(cards, [
    ['Recording your Zephyr Meet call', 'Using the Standup template. Not what you wanted?', 'Discard · 6', 'Keep'],
    ['Still recording?', "It's been quiet for a while. Stopping in 01:35 unless you keep it.", 'Stop now', 'Keep recording'],
  ]);
  // The automatic start's progress: 6 of its 8 seconds.
  assert.equal(await page.locator('.card.prompt .fill').first().evaluate((f) => f.style.width), '75%');
  const tops = () =>
    page.evaluate(() => ({
      cards: document.querySelector('.cards').getBoundingClientRect().top,
      row: document.querySelector('.row').getBoundingClientRect().top,
      menu: document.querySelector('.menu')?.getBoundingClientRect().top ?? null,
    }));
  // Until the first space event the page assumes no room above.
  let t = await tops();
  assert.ok(t.cards > t.row, 'the cards go under the bar');
  await send('recbar-space', { left: 0, right: 2000, above: 800, below: 800, side: 'left', fade: true });
  await until(async () => (t = await tops()).cards < t.row, 'the cards above the bar');
  await send('recbar-space', { left: 0, right: 2000, above: 0, below: 800, side: 'left', fade: true });
  await page.locator('.row.full').hover();
  await page.getByRole('button', { name: 'Microphone', exact: true }).click();
  await until(async () => (t = await tops()).menu !== null && t.cards > t.menu && t.menu > t.row, 'row, menu, then the cards');
  await screenshot(page, 'recbar-menu');
  await page.keyboard.press('Escape');
  await screenshot(page, 'recbar-prompts');
  for (const [button, command, args] of [
    ['Discard · 6', 'notes_discard', {}],
    ['Keep', 'notes_keep', {}],
    ['Stop now', 'notes_stop', {}],
  ]) {
    const before = calls(command).length;
    await page.getByRole('button', { name: button, exact: true }).click();
    await until(() => calls(command).length === before + 1, command);
    assert.deepEqual(calls(command).at(-1).args, args);
  }
  await send('recbar', { ...REC, back: 9 });
  await page.getByRole('button', { name: 'New meeting' }).click();
  await page.getByRole('button', { name: 'Same meeting' }).click();
  await until(() => calls('notes_back').length === 2, 'the two answers');
  assert.deepEqual(calls('notes_back').map((r) => r.args), [{ newMeeting: true }, { newMeeting: false }]);
  await context.close();
});

test('snip refused: its sentence on a card the window is sized for, gone after 8 s', async () => {
  const { page, context } = await openBar(REC, { notes_snip: { status: 400, json: 'No screen snip tool found. Install one, for example gnome-screenshot.' } });
  await page.locator('.row.full').hover();
  await page.getByRole('button', { name: 'Snip' }).click();
  const card = page.getByRole('alert');
  await card.waitFor();
  assert.equal(await card.textContent(), 'Taking a snip failed: No screen snip tool found. Install one, for example gnome-screenshot.');
  // The back end sizes the window from the report: the card must fit in it, margin and all.
  await until(async () => {
    const box = await card.boundingBox();
    const size = calls('notes_bar_resize').at(-1)?.args;
    return !!size && box.x + box.width + 6 <= size.width && box.y + box.height + 6 <= size.height;
  }, 'a size report with room for the card');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'recbar-snip-refused');
  await page.clock.runFor(7999);
  assert.equal(await card.count(), 1);
  await page.clock.runFor(1);
  await card.waitFor({ state: 'detached' });
  await context.close();
});

test('a refused source choice goes back to the one the recording keeps, and says why', async () => {
  const { page, context } = await openBar(REC, { notes_set_sources: { status: 400, json: "The notes core isn't running." } });
  const bar = page.locator('.row.full');
  const mic = page.getByRole('button', { name: 'Microphone', exact: true });
  await bar.hover();
  await until(async () => (await mic.getAttribute('title')) === 'Microphone: Built-in Audio', 'the default name');
  await mic.click();
  await page.getByRole('menuitemradio', { name: 'Kestrel K7' }).click();
  await page.getByRole('alert').filter({ hasText: "Switching the source failed: The notes core isn't running." }).waitFor();
  await bar.hover();
  assert.equal(await mic.getAttribute('title'), 'Microphone: Built-in Audio');
  assert.deepEqual(calls('notes_set_sources').map((r) => r.args), [{ mic: 'usb-k7', system: 'default' }]);
  await context.close();
});

test('mini pill: a drag does not restore it, a click does; it fades 5 s after the pointer leaves', async () => {
  const { page, context, send } = await openBar();
  await send('recbar-collapsed', true);
  const mini = page.getByRole('button', { name: 'Show the recording bar' });
  assert.match(await mini.getAttribute('title'), /^Recording 1:00:\d\d\. Click to restore; drag to move\.$/);
  const box = await mini.boundingBox();
  const pressMove = async (dx) => {
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 10 + dx, box.y + 10);
    await page.mouse.up();
  };
  await pressMove(5);
  await until(() => calls('notes_bar_drag').length === 1, 'the drag');
  await pressMove(3);
  await until(() => calls('notes_bar_drag').length === 2, 'the second drag');
  await until(() => calls('notes_bar_collapse').length === 1, 'the restore');
  assert.deepEqual(calls('notes_bar_collapse').map((r) => r.args), [{ on: false }]);

  const faded = () => page.evaluate(() => document.querySelector('.mini').classList.contains('faded'));
  await page.mouse.move(1000, 700);
  await page.clock.runFor(4999);
  assert.equal(await faded(), false);
  await page.clock.runFor(1);
  assert.equal(await faded(), true);
  await mini.hover();
  assert.equal(await faded(), false, 'the pointer restores it at once');
  await page.clock.runFor(10_000);
  assert.equal(await faded(), false);
  await send('recbar-space', { left: 0, right: 2000, above: 0, below: 800, side: 'left', fade: false });
  await page.mouse.move(1000, 700);
  await page.clock.runFor(10_000);
  assert.equal(await faded(), false, 'no fading when the space says so');
  await context.close();
});

test('image toast: its thumbnail from the note, the previous one revoked; other toasts act on their kind', async () => {
  const { page, context, send } = await openBar(REC, { notes_image_bytes: { bytes: PNG } });
  await page.evaluate(() => {
    window.__revoked = [];
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.revokeObjectURL = (u) => {
      window.__revoked.push(u);
      revoke(u);
    };
  });
  const src = () => page.locator('.thumb img').getAttribute('src');
  await send('recbar', { ...REC, toast: { kind: 'image', text: 'Screenshot added', sub: 'snip-1.png', note_id: 7, file: 'snip-1.png' } });
  await until(async () => (await page.locator('.thumb img').count()) === 1, 'the first thumbnail');
  const first = await src();
  await send('recbar', { ...REC, toast: { kind: 'image', text: 'Screenshot added', sub: 'snip-2.png', note_id: 7, file: 'snip-2.png' } });
  await until(async () => (await src()) !== first, 'the second thumbnail');
  assert.deepEqual(await page.evaluate(() => window.__revoked), [first]);
  assert.deepEqual(calls('notes_image_bytes').map((r) => r.args), [
    { id: 7, file: 'snip-1.png' },
    { id: 7, file: 'snip-2.png' },
  ]);
  await page.getByRole('button', { name: 'Undo' }).click();
  await send('recbar', { state: 'toast', toast: { kind: 'ready', text: 'Your note is ready', sub: 'Weekly sync', note_id: 12, file: null } }, { sync: false });
  await page.getByRole('button', { name: 'Open' }).waitFor();
  assert.equal(await page.locator('.row').count(), 0, 'the toast state shows only the toast');
  await page.getByRole('button', { name: 'Open' }).click();
  await send('recbar', { state: 'toast', toast: { kind: 'skipped', text: 'Call not recorded', sub: 'Zephyr Meet', note_id: null, file: null } }, { sync: false });
  await page.getByRole('button', { name: 'Record now' }).click();
  await until(() => calls('notes_record').length === 1 && calls('notes_open').length === 1 && calls('notes_undo_image').length === 1, 'the three toast actions');
  assert.deepEqual(calls('notes_open')[0].args, { id: 12 });
  await send('recbar', { state: 'hidden' }, { sync: false });
  await page.locator('.stack').waitFor({ state: 'detached' });
  await context.close();
});

test('keyboard: Escape closes the menu, then the stop question; the stop question leads to discarding', async () => {
  const { page, context, problems, violations } = await openBar();
  await page.locator('.row.full').hover();
  await page.getByRole('button', { name: 'Stop recording' }).click();
  assert.equal(await page.locator('.q-text').textContent(), 'Stop recording?');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'recbar-stop-question');
  await page.getByRole('button', { name: 'Stop & discard…' }).click();
  assert.equal(await page.locator('.q-text').textContent(), "Discard this recording? It's deleted from this PC.");
  await page.getByRole('button', { name: 'Discard', exact: true }).click();
  await until(() => calls('notes_discard').length === 1, 'the discard');
  await page.locator('.row.full').hover();
  await page.getByRole('button', { name: 'Microphone', exact: true }).click();
  assert.equal(await page.locator('.menu').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.menu').count(), 0);
  await page.getByRole('button', { name: 'Stop recording' }).click();
  assert.equal(await page.locator('.q-text').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.q-text').count(), 0);
  await page.locator('.row.full').hover();
  const shot = await screenshot(page, 'recbar-full');
  assert.ok(pngColours(shot) > 2);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await context.close();
});
