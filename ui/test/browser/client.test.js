// The inter-process client and the back-end client in Chromium against the fake back end:
// what goes over the wire, how answers and rejections come back, and how listeners end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../harness/browser.js';
import { backend, browser, fakeSuite } from '../harness/suite.js';

let page;

fakeSuite(
  () => ({
    search_ask: { answer: 'ok' },
    notes_leave_out: null,
    notes_export: 'saved',
    history_audio: { bytes: [79, 103, 103, 83, 0, 255] },
    notes_delete: { status: 400, json: 'Still starting; try again in a moment' },
    open_url: { status: 403, body: 'Not an allowed link' },
  }),
  {
    sources: true,
    // The export page has no script of its own; the client's source modules are loaded into it.
    async ready() {
      ({ page } = await openPage(browser.context, '/print.html'));
      await page.evaluate(async () => {
        window.ipc = await import('/src/lib/ipc.js');
        window.client = await import('/src/lib/api.js');
      });
    },
  },
);

async function lastRequest(command) {
  const r = await backend.waitFor(command);
  backend.requests.length = 0;
  return r.args;
}

test('searchAsk with a question and filters sends the defaults', async () => {
  const answer = await page.evaluate(() => client.api.searchAsk({ question: 'What did we decide?', filters: { tags: ['x'] } }));
  assert.deepEqual(answer, { answer: 'ok' });
  const args = await lastRequest('search_ask');
  assert.equal(
    JSON.stringify(args),
    JSON.stringify({
      args: {
        question: 'What did we decide?',
        filters: { tags: ['x'] },
        llm: null,
        model: null,
        deep: false,
        template: null,
        skip: [],
        pick: [],
        follow_up: null,
      },
    }),
  );
});

test('notesLeaveOut sends the given speaker with index and following null', async () => {
  await page.evaluate(() => client.api.notesLeaveOut('n-1', { speaker: 's2' }));
  assert.deepEqual(await lastRequest('notes_leave_out'), { id: 'n-1', speaker: 's2', index: null, following: null });
});

test('notesExport always sends `to` as null', async () => {
  assert.equal(await page.evaluate(() => client.api.notesExport('n-1', 'summary', 'md', { logo: false }, '<h1>x</h1>')), 'saved');
  assert.deepEqual(await lastRequest('notes_export'), {
    id: 'n-1', what: 'summary', format: 'md', opts: { logo: false }, html: '<h1>x</h1>', to: null,
  });
});

test('bytes go to the back end as an array of numbers', async () => {
  await page.evaluate(() => client.api.notesImageAdd('n-1', new Uint8Array([137, 80, 78, 71]), 1500, 'paste').catch(() => {}));
  assert.deepEqual(await lastRequest('notes_image_add'), { id: 'n-1', bytes: [137, 80, 78, 71], offsetMs: 1500, source: 'paste' });
  await page.evaluate(() => client.api.brandLogoRaster('t', true, new Uint8Array([1, 2, 3]).buffer).catch(() => {}));
  assert.deepEqual(await lastRequest('brand_logo_raster'), { template: 't', dark: true, png: [1, 2, 3] });
});

test('historyAudio answers a byte buffer', async () => {
  const got = await page.evaluate(async () => {
    const b = await client.api.historyAudio(7);
    return { isBuffer: b instanceof ArrayBuffer, bytes: [...new Uint8Array(b)] };
  });
  assert.deepEqual(got, { isBuffer: true, bytes: [79, 103, 103, 83, 0, 255] });
  assert.deepEqual(await lastRequest('history_audio'), { id: 7 });
});

test('a rejection is the back end\'s sentence, unchanged', async () => {
  const rejections = await page.evaluate(async () => {
    const out = [];
    for (const call of [() => client.api.notesDelete('n'), () => client.api.openUrl('https://x.invalid'), () => ipc.invoke('no_such_command')]) {
      try {
        await call();
        out.push('resolved');
      } catch (e) {
        out.push(e);
      }
    }
    return out;
  });
  assert.deepEqual(rejections, ['Still starting; try again in a moment', 'Not an allowed link', 'Command no_such_command not found']);
});

// Pushes `event`, then a sentinel that every test listens to, and waits for the sentinel: all
// events before it have been handled by then.
async function pushAndSettle(messages) {
  const mark = `m${Math.random()}`;
  const seen = page.evaluate(
    (m) => new Promise((resolve) => ipc.listen('sentinel', (e) => e.payload === m && resolve())),
    mark,
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  for (const m of messages) backend.push(m);
  backend.push({ event: 'sentinel', payload: mark });
  await seen;
}

test('a handler gets {event, id, payload} and is not called after unlisten', async () => {
  await page.evaluate(async () => {
    window.got = [];
    window.stop = await ipc.listen('note-changed', (e) => got.push(e));
  });
  await pushAndSettle([{ event: 'note-changed', payload: { id: 'n1' } }, { event: 'other', payload: 1 }]);
  let got = await page.evaluate(() => got);
  assert.equal(got.length, 1);
  assert.equal(got[0].event, 'note-changed');
  assert.equal(typeof got[0].id, 'number');
  assert.deepEqual(got[0].payload, { id: 'n1' });
  await page.evaluate(() => stop());
  await pushAndSettle([{ event: 'note-changed', payload: { id: 'n2' } }]);
  got = await page.evaluate(() => got);
  assert.equal(got.length, 1);
});

test('a component torn down before its listener was confirmed never hears it', async () => {
  await page.evaluate(() => {
    window.late = [];
    const subs = ipc.subscriptions();
    subs.listen('note-deleted', (e) => late.push(e));
    subs.end(); // teardown before `listen` resolved
    // and the plain form: unlisten through the promise
    ipc.listen('note-deleted', (e) => late.push(e)).then((u) => u());
  });
  await pushAndSettle([{ event: 'note-deleted', payload: 'n1' }]);
  assert.deepEqual(await page.evaluate(() => late), []);
});

test('a listener for one window ignores events sent to another', async () => {
  await page.evaluate(async () => {
    window.targeted = [];
    window.all = [];
    await ipc.listen('dictation-text', (e) => targeted.push(e.payload), 'main');
    await ipc.listen('dictation-text', (e) => all.push(e.payload));
  });
  await pushAndSettle([
    { event: 'dictation-text', target: 'live', payload: 'to live' },
    { event: 'dictation-text', target: 'main', payload: 'to main' },
    { event: 'dictation-text', target: null, payload: 'to all' },
  ]);
  assert.deepEqual(await page.evaluate(() => targeted), ['to main', 'to all']);
  assert.deepEqual(await page.evaluate(() => all), ['to live', 'to main', 'to all']);
});

test('once ends itself before its handler runs; emit and emitTo reach the back end', async () => {
  await page.evaluate(async () => {
    window.onceGot = [];
    await ipc.once('navigate', (e) => onceGot.push(e.payload));
  });
  await pushAndSettle([{ event: 'navigate', payload: 'models' }, { event: 'navigate', payload: 'home' }]);
  assert.deepEqual(await page.evaluate(() => onceGot), ['models']);

  backend.emitted.length = 0;
  await page.evaluate(async () => {
    await ipc.emit('navigate', 'note:abc');
    await ipc.emitTo('live', 'live-open', { at: 1 });
  });
  assert.deepEqual(backend.emitted, [
    { event: 'navigate', target: null, payload: 'note:abc' },
    { event: 'live-open', target: 'live', payload: { at: 1 } },
  ]);
});
