// The real program, headless, serving its embedded pages and commands to Chromium. Until the
// program's build has the page bridge, these tests are skipped with a note.
import { test, after } from 'node:test';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { launch, openPage, screenshot, pngColours, tryPolicy } from '../harness/browser.js';
import { startApp } from '../harness/app.js';

// The fixture data folder has the first-run setup done, so the main page shows its frame.
const app = await startApp({ fixture: process.env.QVR_UI_FIXTURE || undefined });
const browser = app ? await launch(app) : null;

after(async () => {
  await browser?.close();
  await app?.stop();
});

const skip = () => (app ? false : 'the program does not serve its pages headless yet (no bridge.json)');

for (const pagePath of ['/index.html', '/live.html', '/pill.html', '/recbar.html']) {
  test(`real program: ${pagePath} loads cleanly`, { skip: skip() }, async () => {
    const { page, problems, violations } = await openPage(browser.context, pagePath);
    // Nothing is recording: the bar's page draws nothing, and its window stays hidden.
    const empty = pagePath === '/recbar.html';
    if (!empty) await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0);
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('13px Geist')), true);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ground').trim()),
      '#0b0c0e',
    );
    const shot = await screenshot(page, `app-${pagePath.slice(1, -5)}`);
    if (!empty) assert.ok(pngColours(shot) > 2, 'the screenshot is not blank');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(problems.console, []);
    assert.deepEqual(problems.errors, []);
    await page.close();
  });
}

test('real program: the main page shows the version, the export page is empty', { skip: skip() }, async () => {
  const { page } = await openPage(browser.context, '/index.html');
  await page.waitForFunction(() => document.querySelector('[data-testid=version]')?.textContent === 'v0.7.8');
  const print = await openPage(browser.context, '/print.html');
  assert.equal(await print.page.title(), 'Quevra Voice export');
  assert.equal(await print.page.evaluate(() => document.body.childElementCount), 0);
  await page.close();
  await print.page.close();
});

test('real program: the policy holds', { skip: skip() }, async () => {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  const { ran, fetched, violations: v } = await tryPolicy(opened, app.port);
  assert.equal(fetched, 'blocked');
  assert.equal(ran, false);
  assert.ok(v.some((x) => x.directive === 'script-src-elem'), JSON.stringify(v));
  assert.ok(v.some((x) => x.directive === 'connect-src'), JSON.stringify(v));
  await page.close();
});

// The fake back end's protocol, checked against the real bridge.
test('real program: the bridge speaks the fake back end\'s protocol', { skip: skip() }, async () => {
  const { page } = await openPage(browser.context, '/print.html');
  const got = await page.evaluate(async () => {
    const out = {};
    const r = await fetch('http://ipc.localhost/ipc/app_info', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    out.status = r.status;
    out.type = r.headers.get('Content-Type');
    out.info = await r.json();
    const bad = await fetch('http://ipc.localhost/ipc/no_such_command', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    out.badOk = bad.ok;
    out.badText = await bad.text();
    return out;
  });
  assert.equal(got.status, 200);
  assert.match(got.type, /^application\/json/);
  assert.deepEqual(Object.keys(got.info), ['version', 'data_dir', 'windows_name']);
  assert.equal(got.info.version, '0.7.8');
  assert.equal(got.badOk, false);
  assert.equal(JSON.parse(got.badText), 'Command no_such_command not found');
  await page.close();

  // Without the secret: refused.
  const status = await new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: app.port, path: '/index.html', headers: { Host: 'ipc.localhost' } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
  });
  assert.equal(status, 403);
});

// The page client's emit (POST /emit) reaches the listeners of another page through the real
// program's event streams; the client module is the one the pages are built from.
test('real program: one page\'s emit reaches another page\'s listener', { skip: skip() }, async () => {
  const client = readFileSync(new URL('../../src/lib/ipc.js', import.meta.url), 'utf8');
  const at = 'http://ipc.localhost/qvr-test/ipc.js';
  await browser.context.route(at, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: client }));
  const { page: main } = await openPage(browser.context, '/index.html');
  const { page: live } = await openPage(browser.context, '/live.html');
  await live.evaluate(async () => {
    const ipc = await import('/qvr-test/ipc.js');
    window.__heard = [];
    await ipc.listen('probe-all', (e) => window.__heard.push(['all', e.payload]));
    await ipc.listen('probe-one', (e) => window.__heard.push(['one', e.payload]), 'live');
    await ipc.listen('probe-other', (e) => window.__heard.push(['other', e.payload]), 'live');
  });
  const sent = await main.evaluate(async () => {
    const ipc = await import('/qvr-test/ipc.js');
    await ipc.emit('probe-all', { from: 'main', n: 1 });
    await ipc.emitTo('pill', 'probe-other', { n: 2 }); // for another window: not heard in live
    await ipc.emitTo('live', 'probe-one', { from: 'main', n: 3 });
    return 'sent';
  });
  assert.equal(sent, 'sent');
  await live.waitForFunction(() => window.__heard.length >= 2);
  assert.deepEqual(await live.evaluate(() => window.__heard), [
    ['all', { from: 'main', n: 1 }],
    ['one', { from: 'main', n: 3 }],
  ]);
  await browser.context.unroute(at);
  await main.close();
  await live.close();
});
