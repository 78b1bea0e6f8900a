// Every page of the built front end in headless Chromium, served by the fake back end under the
// real policy: loads cleanly, uses the fonts and tokens, keeps the policy, reports its fonts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backend, browser, fakeSuite } from '../harness/suite.js';
import { openPage, screenshot, pngColours, tryPolicy } from '../harness/browser.js';

fakeSuite(() => ({
  app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: 'Ada' },
  ui_font: null,
  get_settings: { onboarding: { completed: true }, dictation: { hotkey: 'Ctrl+Space' }, speech: { custom: [] } },
  registration: { dictate_error: null, paste_last_error: null, hands_free_error: null },
  key_status: [],
  providers: [],
  local_models: [],
  notes_bar: { state: 'recording', id: 3, elapsed_ms: 61_000, paused: false, me: 0.3, them: 0.6, mic: true, system: true, notice: null, back: null, ending: null, still: null, toast: null },
  notes_bar_resize: null,
  pill_resize: null,
  live_state: { id: 3, kind: 'Manual recording', user: 'Ada', lines: [], names: {}, suggest: {}, talking: null, error: null, images: 0, typed: [], pin: false },
  live_docked: true,
  llm_choices: { options: [], default: null },
  set_accept_dictation: null,
  home_stats: { dictation: {}, notes: {} },
  notes_list: [],
  update_status: { state: 'idle' },
  model_chips: { speech: { label: 'x', value: 'x', options: [] }, notes: { label: 'x', value: 'x', options: [] }, ai: { label: 'x', value: 'x', options: [] } },
}));

// Each page with what shows once it has its answers: the live window and the bar a recording.
for (const [pagePath, title, bodyClass, shown] of [
  ['/index.html', 'Quevra Voice', '', '#app > *'],
  ['/live.html', 'Quevra Voice live', 'live', '.heading .clock'],
  ['/pill.html', 'Quevra Voice pill', 'pill', '#app > .pill'],
  ['/recbar.html', 'Quevra Voice recording', 'recbar', '.row .time'],
]) {
  test(`${pagePath} loads under the policy with the theme and fonts`, async () => {
    const { page, problems, violations } = await openPage(browser.context, pagePath);
    await page.locator(shown).first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.title(), title);
    assert.equal(await page.evaluate(() => document.body.className), bodyClass);
    assert.equal(await page.evaluate(() => document.fonts.check('13px Geist')), true);
    assert.equal(await page.evaluate(() => document.fonts.check("13px 'Geist Mono'")), true);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ground').trim()),
      '#0b0c0e',
    );
    assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Geist, "Segoe UI", sans-serif$/);
    const shot = await screenshot(page, `fake-${pagePath.slice(1, -5)}`);
    assert.ok(pngColours(shot) > 2, 'the screenshot is not blank');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(problems.console, []);
    assert.deepEqual(problems.errors, []);
    await page.close();
  });
}

test('the main page shows the version from app_info', async () => {
  const { page } = await openPage(browser.context, '/index.html');
  await page.waitForFunction(() => document.querySelector('[data-testid=version]')?.textContent === 'v0.7.8');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 12, 14)');
  await page.close();
});

test('every page shares the tokens and base rules', async () => {
  const tokens = {
    '--ground': '#0b0c0e', '--nav': '#111214', '--pill': '#121315', '--surface': '#17181b', '--raised': '#1e1f23',
    '--line': '#2a2c31', '--line-soft': '#222428', '--line-strong': '#34363c', '--divider': '#1f2125',
    '--text': '#ecedee', '--text-2': '#c9cbd0', '--muted': '#9a9da4', '--muted-2': '#8b8e95', '--blue': '#2b5bd7',
    '--signal': '#7aa2f7', '--link': '#9dbbfa', '--red': '#e5484d', '--red-2': '#f2555a', '--amber': '#e0b36a',
    '--amber-text': '#e8c48a', '--green': '#4cc38a', '--green-text': '#7fd8ae',
  };
  for (const pagePath of ['/index.html', '/pill.html']) {
    const { page } = await openPage(browser.context, pagePath);
    const got = await page.evaluate((names) => {
      const cs = getComputedStyle(document.documentElement);
      const out = {};
      for (const n of names) out[n] = cs.getPropertyValue(n).trim();
      const b = document.createElement('button');
      document.body.appendChild(b);
      b.focus();
      const probe = getComputedStyle(b);
      return {
        tokens: out,
        scheme: cs.colorScheme,
        mono: cs.getPropertyValue('--mono').trim(),
        boxSizing: probe.boxSizing,
        bodyMargin: getComputedStyle(document.body).margin,
        bodyColour: getComputedStyle(document.body).color,
      };
    }, Object.keys(tokens));
    assert.deepEqual(got.tokens, tokens, pagePath);
    assert.equal(got.scheme, 'dark');
    assert.match(got.mono, /^["']?Geist Mono["']?, ui-monospace, monospace$/);
    assert.equal(got.boxSizing, 'border-box');
    assert.equal(got.bodyMargin, '0px');
    assert.equal(got.bodyColour, 'rgb(236, 237, 238)');
    await page.close();
  }
  // The pill's window is transparent around the pill.
  const { page } = await openPage(browser.context, '/pill.html');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
  await page.close();
});

test('the export page is empty and titled', async () => {
  const { page, violations } = await openPage(browser.context, '/print.html');
  assert.equal(await page.title(), 'Quevra Voice export');
  assert.equal(await page.evaluate(() => document.body.childElementCount), 0);
  assert.equal(await page.evaluate(() => document.body.textContent.trim()), '');
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('the policy stops an inline script and a connection to the bridge by address', async () => {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  const { ran, fetched, violations: v } = await tryPolicy(opened, backend.port);
  assert.equal(fetched, 'blocked');
  assert.equal(ran, false);
  assert.ok(v.some((x) => x.directive === 'script-src-elem' && x.blocked === 'inline'), JSON.stringify(v));
  assert.ok(v.some((x) => x.directive === 'connect-src' && x.blocked.startsWith('http://127.0.0.1')), JSON.stringify(v));
  await page.close();
});

// The pill and the recording bar tell the back end which fonts really loaded.
for (const [blocked, want] of [
  [null, 'Geist + Geist Mono'],
  [/\/Geist-Variable-/, 'fallback (Geist missing) + Geist Mono'],
  [/\/GeistMono-Variable-/, 'Geist + fallback mono'],
]) {
  test(`font report with ${blocked ? `${blocked} missing` : 'both fonts'}`, async () => {
    backend.setBlock((p) => (blocked ? blocked.test(p) : false));
    const context = await browser.browser.newContext({ extraHTTPHeaders: { [backend.header]: backend.secret } });
    try {
      for (const [pagePath, label] of [
        ['/pill.html', 'pill'],
        ['/recbar.html', 'bar'],
      ]) {
        backend.requests.length = 0;
        const { page } = await openPage(context, pagePath);
        const r = await backend.waitFor('ui_font');
        assert.deepEqual(r.args, { label, font: want });
        await page.close();
      }
    } finally {
      backend.setBlock(() => false);
      await context.close();
    }
  });
}
