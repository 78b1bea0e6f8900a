// Benchmarks of the small windows' pages in Chromium against the fake back end (built pages in
// $QVR_UI_DIST, default ui/dist):
//
//   node test/bench/small-windows.bench.js [seconds=60]
//
// 1. The pill under a recording's stream of states, 30 a second for `seconds`: the time from an
//    event's send to the next frame after the pill drew it (first and last ten seconds), and the
//    main thread's busy share. Fails when the late latency is over 2x the early one or the busy
//    share is 20 % or more.
// 2. One "live" update on a live window of 300 and of 3,000 lines: the main thread's work per
//    update (20 updates each). Fails when 3,000 lines cost over 2x 300 lines.
import { startFakeBackend } from '../harness/fake-backend.js';
import { launch, openPage } from '../harness/browser.js';

const seconds = Number(process.argv[2] ?? 60);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let table = {};
const answers = {};
for (const n of ['ui_font', 'pill_resize', 'live_state', 'notes_bar', 'llm_choices', 'live_docked', 'set_accept_dictation']) answers[n] = () => table[n] ?? null;
const backend = await startFakeBackend({ answers });
const browser = await launch(backend);
let failed = false;

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// ---- the pill ----
{
  const streams = backend.streamsOpened();
  const { page } = await openPage(browser.context, '/pill.html');
  while (backend.streamsOpened() <= streams) await pause(20);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  // The page notes when each state's frame came after the pill drew it.
  await page.evaluate(() => {
    window.__painted = {};
    const pill = () => document.querySelector('#app > .pill');
    new MutationObserver(() => {
      const gen = pill()?.dataset.gen;
      if (gen && !(gen in window.__painted)) requestAnimationFrame(() => (window.__painted[gen] = performance.timeOrigin + performance.now()));
    }).observe(document.getElementById('app'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const sent = {};
  const total = seconds * 30;
  const startTask = await taskSeconds(cdp);
  const startWall = Date.now();
  for (let gen = 1; gen <= total; gen++) {
    sent[gen] = Date.now();
    backend.push({
      event: 'pill',
      target: 'pill',
      payload: { gen, idle_pill: false, state: 'recording', hands_free: false, elapsed_ms: gen * 33, level: Math.abs(Math.sin(gen / 7)), cap_warning: null, finish_key: null },
    });
    const next = startWall + gen * (1000 / 30);
    await pause(Math.max(0, next - Date.now()));
  }
  await pause(200);
  const busy = (await taskSeconds(cdp)) - startTask;
  const wall = (Date.now() - startWall) / 1000;
  const painted = await page.evaluate(() => window.__painted);
  const latency = (from, to) => {
    const xs = [];
    for (let g = from; g <= to; g++) if (painted[g]) xs.push(painted[g] - sent[g]);
    return xs;
  };
  const window10 = Math.min(300, Math.floor(total / 3));
  const early = median(latency(1, window10));
  const late = median(latency(total - window10 + 1, total));
  const share = busy / wall;
  console.log(
    `pill: ${total} states in ${wall.toFixed(1)} s; event to frame, median: first ${early.toFixed(1)} ms, last ${late.toFixed(1)} ms; main thread busy ${(share * 100).toFixed(1)} %`,
  );
  if (late > 2 * Math.max(early, 1) || share >= 0.2) failed = true;
  await page.close();
}

// ---- the live window ----
const line = (id, speaker) => ({
  id,
  start_ms: id * 1000,
  end_ms: id * 1000 + 900,
  speaker,
  text: `Line ${id}: a sentence of ordinary length about the plan.`,
  final: true,
  who: null,
});
async function liveCost(count) {
  table = {
    live_state: {
      id: 1,
      kind: 'Manual recording',
      user: 'Ada',
      lines: Array.from({ length: count }, (_, i) => line(i + 1, `s${(i % 4) + 1}`)),
      names: {},
      suggest: {},
      talking: null,
      error: null,
      images: 0,
      typed: [],
      pin: false,
    },
    notes_bar: { state: 'recording', id: 1, elapsed_ms: 0, paused: false, me: 0, them: 0, mic: true, system: true },
    live_docked: true,
    llm_choices: { options: [], default: null },
  };
  const { page } = await openPage(browser.context, '/live.html');
  await page
    .locator('.line')
    .nth(count - 1)
    .waitFor({ state: 'attached' });
  // The event stream is open once a pushed talking pair shows.
  for (let i = 0; !(await page.locator('.now-line', { hasText: 'Probe' }).count()); i++) {
    backend.push({ event: 'live', target: 'live', payload: { talking: ['s1', 'Probe'], talking_prev: null } });
    await pause(50);
  }
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const costs = [];
  for (let i = 1; i <= 20; i++) {
    const before = await taskSeconds(cdp);
    const id = count + i;
    backend.push({ event: 'live', target: 'live', payload: { update: { remove: [], upsert: [line(id, 's2')] } } });
    // Waits in the page on the transcript's last row alone (the last of its last block): a
    // locator's query walks the whole document, which would count against the page the cost of
    // the wait itself.
    await page.evaluate(
      (want) =>
        new Promise((r) => {
          const seen = () => document.querySelector('.transcript')?.lastElementChild?.lastElementChild?.getAttribute('data-line') === want;
          const wait = () => (seen() ? requestAnimationFrame(() => setTimeout(r, 0)) : requestAnimationFrame(wait));
          wait();
        }),
      String(id),
    );
    costs.push((await taskSeconds(cdp)) - before);
  }
  // It followed: the newest line is at the bottom of the view.
  const gap = await page.evaluate(() => {
    const s = document.querySelector('.transcript');
    return s.scrollHeight - s.scrollTop - s.clientHeight;
  });
  if (gap >= 2) {
    console.log(`live: ${count} lines: the view is ${gap} px above the end after the updates`);
    failed = true;
  }
  await page.close();
  return median(costs) * 1000;
}
const small = await liveCost(300);
const large = await liveCost(3000);
console.log(`live: one update, main thread work, median of 20: 300 lines ${small.toFixed(2)} ms, 3,000 lines ${large.toFixed(2)} ms (${(large / small).toFixed(2)}x)`);
if (large > 2 * small) failed = true;

await browser.close();
await backend.close();
process.exit(failed ? 1 : 0);
