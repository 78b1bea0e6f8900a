// The note page on the real program started headless, on the fixture tool's "Launch planning"
// note: a one-word edit with the replace offer and the Dictionary (transcript.md, settings.json),
// Undo; naming Speaker 2 and the summary; "Same person?" and the merge; leaving a speaker out and
// including them again; renaming the title; the two-step delete; and, inside a private keyring
// session, sending the note to a webhook received on 127.0.0.1.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launch, openPage, screenshot, until } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, noFixture } from '../harness/app-suite.js';

const skip = noFixture;
const skipKeyring = skip || (process.env.QVR_KEYRING !== '1' ? 'no private keyring session' : false);

const cleanup = [];
after(async () => {
  for (const f of cleanup.reverse()) await f();
});

// Posts one command to the program's bridge, as a page would. On a loaded machine the bridge
// has been seen to drop a connection before it answered; such a post is sent once more (every
// command posted here gives the same result twice).
async function post(app, command, args = {}) {
  try {
    return await postOnce(app, command, args);
  } catch (e) {
    if (e?.code !== 'ECONNRESET') throw e;
    return postOnce(app, command, args);
  }
}

function postOnce(app, command, args) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: app.port,
        method: 'POST',
        path: `/ipc/${command}`,
        headers: { [app.header]: app.secret, Host: 'ipc.localhost', 'Content-Type': 'application/json' },
      },
      (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => (res.statusCode < 300 ? resolve(JSON.parse(body || 'null')) : reject(new Error(body))));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(args));
  });
}

async function start(t, env = {}) {
  const app = await startApp({ fixture, env });
  assert.ok(app, 'the program serves its pages headless');
  const browser = await launch(app);
  t.after(async () => {
    await browser.close();
    await app.stop();
  });
  const list = await post(app, 'notes_list', { query: '' });
  const id = list.find((n) => n.title === 'Launch planning')?.id;
  assert.ok(id, 'the fixture has the note page note');
  return { app, browser, id };
}

async function openNote(browser) {
  const opened = await openPage(browser.context, '/index.html');
  await opened.page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  return opened;
}

// Routes the main window by the "navigate" event, as the search palette does.
async function route(app, page, to) {
  await until(async () => {
    await page.evaluate(async (r) => {
      await fetch('http://ipc.localhost/emit', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quevra-Window': 'main' },
        body: JSON.stringify({ event: 'navigate', target: null, payload: r }),
      });
    }, to);
    return (await page.locator('.page').getAttribute('data-page')) === to.split(':')[0];
  }, `the route ${to}`);
}

const transcriptMd = (folder) => readFileSync(path.join(folder, 'transcript.md'), 'utf8');

test('real program: a one-word edit, Apply with the Dictionary, Undo; naming Speaker 2; "Same person?" merges', { skip }, async (t) => {
  const { app, browser, id } = await start(t);
  const { page, problems } = await openNote(browser);
  await route(app, page, `note:${id}`);
  const note = await post(app, 'notes_get', { id });
  const folder = note.folder;

  await page.getByRole('tab', { name: 'Transcript' }).click();
  const row = page.locator('[data-line="2"]');
  await row.getByRole('button', { name: 'Edit this line' }).click();
  await page.locator('#edit-line').fill('we meet on Tuesday!');
  await page.locator('#edit-line').press('Enter');
  const offer = page.getByRole('group', { name: 'Replace everywhere' });
  await offer.waitFor();
  assert.match(await offer.innerText(), /tuesday → Tuesday/);
  await offer.getByLabel('Add to Dictionary').check();
  await offer.getByRole('button', { name: 'Apply' }).click();
  const toast = page.locator('.toast');
  await toast.getByText(/^“tuesday” → “Tuesday”: replaced \d+, added to Dictionary$/).waitFor();
  await until(() => transcriptMd(folder).includes('we meet on Tuesday!'), 'transcript.md');
  const settings = JSON.parse(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
  // A change of case only is a word to keep as written: it goes to the vocabulary.
  assert.deepEqual(settings.dictionary.vocabulary, ['Tuesday']);
  await toast.getByRole('button', { name: 'Undo' }).click();
  await until(async () => (await post(app, 'notes_get', { id })).segments[2].text === 'we meet on Tuesday!', 'the replace undone');

  await page.getByRole('tab', { name: 'Summary' }).click();
  await page.locator('[data-speaker="s2"]').getByRole('button', { name: 'Speaker 2', exact: true }).click();
  const picker = page.getByRole('dialog', { name: 'Who is Speaker 2?' });
  await picker.getByRole('combobox', { name: 'Name' }).fill('Ana');
  await picker.getByRole('combobox', { name: 'Name' }).press('Enter');
  await page.locator('.markdown').getByText('Ana sends the deck; Speaker 20 was not invited.').waitFor();

  await page.locator('[data-speaker="s2"]').getByRole('button', { name: 'Ana', exact: true }).click();
  await page.getByRole('dialog', { name: 'Rename Speaker 2' }).getByRole('combobox', { name: 'Name' }).fill('Oskar Lind');
  await page.getByRole('dialog', { name: 'Rename Speaker 2' }).getByRole('combobox', { name: 'Name' }).press('Enter');
  await page.getByRole('dialog', { name: 'Same person?' }).getByRole('button', { name: 'Merge' }).click();
  await until(async () => (await post(app, 'notes_get', { id })).speakers.every((s) => s.key !== 's2'), 'the merge');
  await page.locator('[data-speaker="s2"]').waitFor({ state: 'detached' });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: leaving Speaker 2 out and including them again; the title; the two-step delete', { skip }, async (t) => {
  const { app, browser, id } = await start(t);
  const { page, problems } = await openNote(browser);
  await route(app, page, `note:${id}`);
  const folder = (await post(app, 'notes_get', { id })).folder;

  await page.locator('[data-speaker="s2"]').getByRole('button', { name: 'Speaker actions' }).click();
  await page.getByRole('menuitem', { name: 'Not part of the meeting' }).click();
  await page.locator('.toast').getByText('Speaker 2 left out of this note').waitFor();
  await page.getByRole('button', { name: /Excluded \(1\)/ }).click();
  await page.locator('aside.rail').getByRole('button', { name: 'Include again' }).click();
  await page.getByText('Part of the meeting again').waitFor();
  await page.getByRole('button', { name: /Excluded/ }).waitFor({ state: 'detached' });
  assert.ok((await post(app, 'notes_get', { id })).segments.some((s) => s.speaker === 's2'));

  await page.getByRole('button', { name: 'Launch planning' }).click();
  await page.locator('#title-input').fill('Launch plan, final');
  await page.locator('#title-input').press('Enter');
  await until(async () => (await post(app, 'notes_list', { query: '' })).some((n) => n.id === id && n.title === 'Launch plan, final'), 'the title in notes.db');

  await page.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  await page.getByRole('menuitem', { name: 'Delete audio, files and note' }).click();
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'notes', 'the way back');
  await until(() => !existsSync(folder), 'the folder removed');
  assert.equal(
    (await post(app, 'notes_list', { query: '' })).some((n) => n.id === id),
    false,
  );
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: "Send to" posts the note to the webhook once and shows the delivery', { skip: skipKeyring }, async (t) => {
  const received = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      received.push({ method: req.method, body });
      res.writeHead(200).end('ok');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  cleanup.push(() => new Promise((r) => server.close(r)));
  const { app, browser, id } = await start(t, { MONDREL_KEYS_SERVICE: `qvr-ui-note-${process.pid}` });
  await post(app, 'webhook_save', {
    webhook: { id: 'webhook-1', name: 'Desk hook', kind: 'generic', auto: false, on_update: false, tags: [], templates: [], header: '' },
    url: `http://127.0.0.1:${server.address().port}/hook`,
  });
  const { page, problems } = await openNote(browser);
  await route(app, page, `note:${id}`);
  const rail = page.locator('aside.rail');
  await rail.getByText('Not sent yet').waitFor();
  await rail.getByRole('button', { name: 'Send to Desk hook' }).click();
  await page.getByText('Summary sent').waitFor();
  await rail.getByText(/^Sent at \d{1,2}:\d\d( [AP]M)? · delivered$/).waitFor();
  assert.equal(received.length, 1);
  assert.equal(received[0].method, 'POST');
  assert.match(received[0].body, /Launch planning/);
  await screenshot(page, 'note-app-sent');
  assert.deepEqual(problems.errors, []);
  await page.close();
});
