// The shared helpers in Chromium: Markdown rendered into a page under the policy, the name
// picker, the help button, the "Same person?" bar, the select tooltip action and in-app
// dictation, on test-only host pages built from test/hosts/ and served by the fake back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openHost as openHostPage } from '../harness/hosts.js';
import { backend, browser, fakeSuite } from '../harness/suite.js';
import { manualUrl } from '../../src/lib/dictate/manual.js';

let main; // {page, problems, violations} of the host page labelled "main"

const openHost = (pagePath) => openHostPage(browser.context, pagePath, backend);

fakeSuite(
  () => ({
    set_accept_dictation: null,
    open_url: { status: 400, json: 'Not an allowed link' },
  }),
  {
    hosts: true,
    async ready() {
      main = await openHost('/index.html');
    },
  },
);

const calls = () => main.page.evaluate(() => window.__calls.slice());
const clearHost = () => main.page.evaluate(() => window.__host.clear());
const focusedId = () => main.page.evaluate(() => document.activeElement?.id ?? null);

// ---- Markdown ----

test('rendered Markdown: chips and citations become buttons, hostile input stays text', async () => {
  const { page } = main;
  const md = [
    '# Decisions [12:05]',
    'Shot [1:02:03 snip](shot.png) and source [2] but not [3] or [123].',
    '<script>window.__pwned = 1</script>',
    '"><img src=x onerror="window.__pwned = 2">',
    '[click](javascript:window.__pwned=3) and [site](https://example.com/x)',
    '**unbalanced [bracket',
    '![gone](x.png)',
  ].join('\n');
  await page.evaluate((m) => window.__host.render(m, { 2: 'Standup <b>' }), md);
  const shape = await page.evaluate(() => {
    const root = document.getElementById('md');
    return {
      h2: root.querySelector('h2')?.textContent,
      chips: [...root.querySelectorAll('button.tchip')].map((b) => [b.dataset.ms, b.dataset.img ?? null, b.textContent]),
      cites: [...root.querySelectorAll('button.cite')].map((b) => [b.dataset.n, b.textContent]),
      dangerous: root.querySelectorAll('script, img, a, b, [onerror]').length,
      links: [...root.querySelectorAll('span.mdlink')].map((s) => [s.textContent, s.title]),
      text: root.textContent,
    };
  });
  assert.equal(shape.h2, 'Decisions 12:05');
  assert.deepEqual(shape.chips, [
    ['725000', null, '12:05'],
    ['3723000', '1', '1:02:03 snip'],
  ]);
  assert.deepEqual(shape.cites, [['2', 'Standup <b>']]);
  assert.equal(shape.dangerous, 0);
  assert.deepEqual(shape.links, [['site', 'https://example.com/x']]);
  assert.match(shape.text, /<script>window.__pwned = 1<\/script>/);
  assert.match(shape.text, /\[click\]\(javascript:window.__pwned=3\)/);
  assert.match(shape.text, /\*\*unbalanced \[bracket/);
  assert.match(shape.text, /not \[3\] or \[123\]/);
  assert.doesNotMatch(shape.text, /shot\.png|gone/);
  // Links never navigate.
  const before = page.url();
  await page.click('#md span.mdlink');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(page.url(), before);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems.errors, []);
});

// ---- name picker ----

const rowTexts = () => main.page.$$eval('.np-row', (rows) => rows.map((r) => r.textContent.replace(/\s+/g, ' ').trim()));

test('name picker: ranking, add row, holders and the keyboard', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() =>
    window.__host.picker({ title: 'Who is this?', known: ['Joanna', 'Dr Anders', 'Anna', 'Bob'], holders: { Anna: 'Speaker 3', Ghost: 'Speaker 9' } }),
  );
  await page.waitForFunction(() => document.activeElement?.classList.contains('np-field'));
  assert.equal(await page.getAttribute('.np-popup', 'aria-labelledby').then((id) => page.textContent(`#${id}`)), 'Who is this?');
  assert.equal(await page.getAttribute('.np-field', 'aria-label'), 'Name');
  assert.equal(await page.getAttribute('.np-field', 'placeholder'), 'Type a name');
  assert.equal(await page.getAttribute('.np-list', 'aria-label'), 'People');
  // Names that speakers carry come before the other known names.
  assert.deepEqual(await rowTexts(), ['Anna Speaker 3', 'Ghost Speaker 9', 'Joanna', 'Dr Anders', 'Bob']);

  await page.keyboard.type('an');
  assert.deepEqual(await rowTexts(), ['+ Add “an” as a new person', 'Anna Speaker 3', 'Dr Anders', 'Joanna']);
  const active = () => page.evaluate(() => {
    const id = document.querySelector('.np-field').getAttribute('aria-activedescendant');
    return id ? [...document.querySelectorAll('.np-row')].findIndex((r) => r.id === id) : -1;
  });
  assert.equal(await active(), -1);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(), 1);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.np-row.on').length), 1);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 3, 'up from the first row wraps to the last');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(), 0, 'down from the last row wraps to the first');
  await page.keyboard.type('n');
  assert.equal(await active(), -1, 'typing resets the highlight');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(), [['pick', 'Anna']]);
  assert.equal(await focusedId(), 'anchor');
});

test('name picker: Enter picks the typed name, a row click picks its name', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => window.__host.picker({ title: 'Name', known: ['José'], value: 'Bea' }));
  await page.waitForFunction(() => document.activeElement?.classList.contains('np-field'));
  // The field starts with the value, selected: typing replaces it.
  await page.keyboard.type('jose');
  assert.deepEqual(await rowTexts(), ['José']);
  await page.keyboard.press('Backspace');
  await page.keyboard.type('e  ');
  await page.keyboard.press('Enter');
  await page.click('.np-row');
  assert.deepEqual(await calls(), [['pick', 'jose'], ['pick', 'José']]);
});

test('name picker: Escape and a press outside cancel; empty lists explain themselves', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => window.__host.picker({ title: 'Name', known: [] }));
  await page.waitForFunction(() => document.activeElement?.classList.contains('np-field'));
  assert.equal(await page.textContent('.np-empty'), 'No names yet. Type one.');
  assert.equal(await page.isDisabled('.np-btn.primary'), true);
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(), [['cancel']]);
  assert.equal(await focusedId(), 'anchor');

  await clearHost();
  await page.evaluate(() => window.__host.picker({ title: 'Name', known: ['Ada'], allowNew: false, nameLabel: 'Use' }, { notsure: true, clear: true }));
  await page.waitForFunction(() => document.activeElement?.classList.contains('np-field'));
  await page.keyboard.type('zz');
  assert.equal(await page.textContent('.np-empty'), 'Nobody by that name.');
  assert.deepEqual(await page.$$eval('.np-buttons .np-btn', (b) => b.map((x) => x.textContent)), ['Not sure', 'Use']);
  assert.equal(await page.textContent('.np-clear'), 'Clear name');
  await page.click('.np-clear');
  await page.click('.np-buttons .np-btn >> text=Not sure');
  await page.mouse.click(1200, 800);
  assert.deepEqual(await calls(), [['clear'], ['notsure'], ['cancel']]);
});

test('name picker: at most 50 people, placed under its anchor above everything', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => window.__host.picker({ title: 'Name', known: Array.from({ length: 80 }, (_, i) => `Person ${i}`) }));
  await page.waitForFunction(() => document.querySelectorAll('.np-row').length > 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.np-row').length), 50);
  const box = await page.evaluate(() => {
    const p = document.querySelector('.np-popup');
    const a = document.getElementById('anchor').getBoundingClientRect();
    const r = p.getBoundingClientRect();
    const cs = getComputedStyle(p);
    return { top: r.top, anchorBottom: a.bottom, left: r.left, width: r.width, position: cs.position, z: cs.zIndex };
  });
  assert.equal(box.top, box.anchorBottom + 4);
  assert.equal(box.left, 40);
  assert.equal(box.width, 340);
  assert.equal(box.position, 'fixed');
  assert.equal(box.z, '120');
  await clearHost();
});

// ---- small components ----

test('help button opens the manual page and ignores a refusal', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => window.__host.help('notes', 'the notes list'));
  assert.equal(await page.getAttribute('.help-btn', 'aria-label'), 'Open the manual for the notes list');
  assert.equal(await page.getAttribute('.help-btn', 'title'), 'Manual: the notes list');
  backend.requests.length = 0;
  await page.click('.help-btn');
  assert.deepEqual((await backend.waitFor('open_url')).args, { url: manualUrl('notes') });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.textContent('#slot'), '?');
  assert.deepEqual(main.problems.errors, []);
  await clearHost();
  await page.evaluate(() => window.__host.help('nope'));
  assert.equal(await page.getAttribute('.help-btn', 'title'), 'Manual: this page');
});

test('"Same person?" bar and gear icon', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => window.__host.same('Ada', 'Speaker 2'));
  assert.equal(await page.getAttribute('.same-person', 'role'), 'dialog');
  assert.equal(await page.getAttribute('.same-person', 'aria-label'), 'Same person?');
  assert.equal(await page.textContent('.sp-text'), 'Ada is already Speaker 2. Same person?');
  await page.click('text=Merge');
  await page.click('text=No, different person');
  assert.deepEqual(await calls(), [['merge'], ['different']]);
  await clearHost();
  await page.evaluate(() => window.__host.gear(24));
  assert.deepEqual(await page.$eval('#slot svg', (s) => [s.getAttribute('width'), s.getAttribute('viewBox')]), ['24', '0 0 16 16']);
  await clearHost();
});

test('selectTitle follows the selection, from the user and from the parameter', async () => {
  const { page } = main;
  await clearHost();
  await page.evaluate(() => {
    window.__sel = window.__host.select();
  });
  const title = () => page.getAttribute('#sel', 'title');
  await page.waitForFunction(() => document.getElementById('sel')?.title === 'Alpha');
  await page.selectOption('#sel', 'Beta');
  assert.equal(await title(), 'Beta');
  await page.evaluate(() => window.__sel.choose('Gamma'));
  await page.waitForFunction(() => document.getElementById('sel').title === 'Gamma');
  await page.evaluate(() => window.__sel.rename(2, 'Gamma two'));
  await page.waitForFunction(() => document.getElementById('sel').title === 'Gamma two');
  assert.deepEqual(await page.evaluate(() => window.__host.selectDetached()), { first: 'One', after: 'One' });
  await clearHost();
});

// ---- in-app dictation ----

async function lastAccept(want) {
  const until = Date.now() + 3000;
  for (;;) {
    const last = backend.requests.filter((r) => r.command === 'set_accept_dictation').at(-1);
    if (last && last.args.on === want) return last.args;
    if (Date.now() > until) throw new Error(`set_accept_dictation is not ${want}: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const valueOf = (sel) => main.page.$eval(sel, (el) => el.value);

test('focus on a text field tells the back end; a button does not accept text', async () => {
  const { page } = main;
  backend.requests.length = 0;
  await page.focus('#text');
  assert.deepEqual(await lastAccept(true), { on: true });
  await page.focus('#plainbutton');
  assert.deepEqual(await lastAccept(false), { on: false });
  for (const [id, want] of [
    ['plain', true], ['email', true], ['search', true], ['area', true], ['editable', true],
    ['unknown', true], ['readonly', false], ['check', false], ['number', false],
  ]) {
    await page.focus(`#${id}`);
    await lastAccept(want);
  }
});

test('dictated text lands in the focused field with its undo history', async () => {
  const { page } = main;
  await page.fill('#text', 'x');
  await page.focus('#text');
  await page.keyboard.press('End');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'hello' });
  await page.waitForFunction(() => document.getElementById('text').value === 'x hello');
  await page.keyboard.press('Control+z');
  assert.equal(await valueOf('#text'), 'x');

  // Two lines into a single-line field arrive on one line; no blank in an empty field.
  await page.focus('#plain');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'one \n two\r\n\nthree' });
  await page.waitForFunction(() => document.getElementById('plain').value !== '');
  assert.equal(await valueOf('#plain'), 'one two three');

  // A multi-line field keeps the lines; after a blank no second blank.
  await page.fill('#area', 'Notes ');
  await page.focus('#area');
  await page.keyboard.press('End');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'a\nb' });
  await page.waitForFunction(() => document.getElementById('area').value !== 'Notes ');
  assert.equal(await valueOf('#area'), 'Notes a\nb');

  // A field without a caret position counts its whole text.
  await page.fill('#email', 'a@b.c');
  await page.focus('#email');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'x' });
  await page.waitForFunction(() => document.getElementById('email').value !== 'a@b.c');
  assert.equal(await valueOf('#email'), 'a@b.c x');

  // An editable element gets the text unchanged, as text.
  await page.focus('#editable');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'hi <b>there</b>' });
  await page.waitForFunction(() => document.getElementById('editable').textContent !== '');
  assert.equal(await page.$eval('#editable', (e) => e.textContent), 'hi <b>there</b>');
  assert.equal(await page.$eval('#editable', (e) => e.querySelectorAll('b').length), 0);
});

test('dictated text for another window, with nothing focused or empty changes nothing', async () => {
  const { page } = main;
  const live = await openHost('/live.html');
  try {
    await page.fill('#text', 'keep');
    await page.focus('#text');
    await page.keyboard.press('End');
    await live.page.focus('#text');
    backend.push({ event: 'dictation-text', target: 'live', payload: 'for live' });
    await live.page.waitForFunction(() => document.getElementById('text').value === 'for live');
    backend.push({ event: 'dictation-text', target: 'main', payload: '' });
    backend.push({ event: 'dictation-text', target: 'main', payload: 'mine' });
    await page.waitForFunction(() => document.getElementById('text').value !== 'keep');
    assert.equal(await valueOf('#text'), 'keep mine');
    assert.equal(await live.page.$eval('#text', (e) => e.value), 'for live');

    // A read-only field and nothing focused take nothing; a long text arrives whole.
    await page.focus('#readonly');
    backend.push({ event: 'dictation-text', target: 'main', payload: 'lost one' });
    await page.evaluate(() => document.activeElement.blur());
    backend.push({ event: 'dictation-text', target: 'main', payload: 'lost two' });
    const long = 'word '.repeat(4000).trim();
    await page.fill('#area', '');
    await page.focus('#area');
    backend.push({ event: 'dictation-text', target: 'main', payload: long });
    await page.waitForFunction(() => document.getElementById('area').value !== '');
    assert.equal(await valueOf('#area'), long);
    const everything = await page.evaluate(
      () => [...document.querySelectorAll('#fields input, #fields textarea')].map((e) => e.value).join('|') + document.body.textContent,
    );
    assert.doesNotMatch(everything, /lost/);
    assert.deepEqual(main.problems.errors, []);
    assert.deepEqual(live.problems.errors, []);
  } finally {
    await live.page.close();
  }
});
