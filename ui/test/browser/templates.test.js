// Settings › Templates in Chromium against the fake back end: the note templates (list, library,
// editor, tags, sections, logos, preview, prompt) and the Ask templates (selection, passages,
// duplicate, reset, model, delete).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, openPage, tabThrough, until } from '../harness/browser.js';
import { DEFAULT_BRANDING, notesAnswers } from '../harness/fixtures.js';
import { browser, calls, fakeSuite, reset, saves, shot } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const MEETING = {
  id: 'meeting-notes',
  name: 'Meeting Notes',
  icon: 'notes',
  description: '',
  sections: [
    { heading: 'Summary', instruction: 'A short paragraph.' },
    { heading: 'Decisions', instruction: 'What was agreed.' },
    { heading: 'Risks', instruction: 'What could go wrong.' },
  ],
  rules: '- Use the names people use.',
  tags: ['team'],
  capture_system: true,
  summarize: true,
  language: '',
  instructions: '',
  builtin: true,
  branding: { ...DEFAULT_BRANDING, logo: 'logo.png', header: 'Fernhill Studio' },
};
const RETRO = { ...MEETING, id: 'retro', name: 'Retro', description: 'What went well, what did not', builtin: false, branding: undefined };

const QUICK = {
  id: 'quick',
  name: 'Quick',
  description: 'A short answer',
  instructions: 'Answer briefly.',
  sections: [],
  passages: 20,
  window: 'any',
  recency: false,
  model: 'quick',
  hints: '',
  builtin: true,
};
const DEEP = {
  id: 'deep',
  name: 'Deep',
  description: '',
  instructions: 'Answer in depth.',
  sections: [{ heading: 'Answer', instruction: 'All of it.' }],
  passages: 120,
  window: 'any',
  recency: true,
  model: 'deep',
  hints: '',
  builtin: true,
};

const SETTINGS = {
  onboarding: { completed: true, step: 5 },
  profile: { name: 'Ada', aliases: [], role: '', org: '' },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  notes: { template: 'meeting-notes', templates: [MEETING, RETRO] },
  search: { dictations: true, templates: [QUICK, DEEP] },
  updates: { channel: 'stable', channel_chosen: false, last_checked: null },
  privacy: { usage_counts: true, install_id: '7f3a9c21-aaaa-bbbb' },
};

const LIBRARY = [
  { ...MEETING, id: 'stand-up', name: 'Stand-up', description: 'Yesterday, today, blockers', builtin: false, branding: { ...DEFAULT_BRANDING, header: 'Library header' } },
  { ...MEETING, id: 'decision-log', name: 'Decision log', description: 'Only the decisions', builtin: false },
];

const SVG = `data:image/svg+xml;base64,${Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="#2b5bd7"/></svg>').toString('base64')}`;

let stored;
let wideLogo = '';

function answers(over = {}) {
  stored = structuredClone(over.settings ?? SETTINGS);
  const out = notesAnswers({
    get_settings: () => stored,
    save_settings: (args) => (stored = args.settings),
    open_url: null,
    templates_library: LIBRARY,
    template_prompt: (args) => `PROMPT for ${args.template.name} <b>as text</b>`,
    brand_logos: (args) =>
      args.template === 'meeting-notes'
        ? { light: { mime: 'image/png', data_url: wideLogo, width: 1000, height: 100 }, dark: null, light_raster: null, dark_raster: null }
        : { light: null, dark: null, light_raster: null, dark_raster: null },
    ask_templates_defaults: [QUICK, DEEP],
    ask_template_prompt: (args) => `ASK PROMPT for ${args.template.name}`,
    llm_models: { models: [], providers: [] },
    llm_models_refresh: { models: [], providers: [] },
    ...over,
  });
  delete out.settings;
  return out;
}

fakeSuite(answers, {
  // A PNG 1000 × 100, drawn by the browser.
  async ready() {
    const { page } = await openPage(browser.context, '/index.html');
    wideLogo = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 1000;
      c.height = 100;
      const g = c.getContext('2d');
      g.fillStyle = '#1a7f37';
      g.fillRect(0, 0, 1000, 100);
      return c.toDataURL('image/png');
    });
    await page.close();
  },
});

async function openTemplates({ kind = 'summary', width = 1280, storage = {} } = {}) {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  await page.setViewportSize({ width, height: 900 });
  await page.evaluate(
    ([k, s]) => {
      localStorage.clear();
      localStorage.setItem('qvr.templates.kind', k);
      for (const [key, v] of Object.entries(s)) localStorage.setItem(key, v);
    },
    [kind, storage],
  );
  await page.reload();
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Templates', exact: true }).click();
  await page.getByRole('heading', { name: kind === 'ask' ? 'Ask templates' : 'Summary templates' }).waitFor();
  return opened;
}

const nameField = (page) => page.getByRole('textbox', { name: 'Template name' });
const lastSave = () => saves().at(-1);
// A save is seen when it is asked; the page draws what it selects once the answer is in.
const nameShows = (page, want, what) => until(async () => (await nameField(page).inputValue()) === want, what);

// A save_settings answer held until the test lets it go.
const heldSave = () => held((args) => (stored = args.settings));

test('note templates: create three, add a library template twice, each saved at once with the default branding', async () => {
  reset();
  const { page, problems, violations } = await openTemplates();
  assert.equal(await nameField(page).inputValue(), 'Meeting Notes', 'opens on the default');
  const lightTile = page.getByRole('group', { name: 'Logo preview' });
  await lightTile.getByRole('img', { name: 'Logo on light' }).waitFor();
  for (let i = 0; i < 3; i++) {
    await page.getByRole('button', { name: '+ Create template' }).click();
    await until(() => saves().length === i + 1, `save ${i + 1}`);
  }
  assert.deepEqual(
    stored.notes.templates.map((t) => t.id),
    ['meeting-notes', 'retro', 'custom', 'custom-2', 'custom-3'],
  );
  for (const t of stored.notes.templates.slice(2)) assert.deepEqual(t.branding, DEFAULT_BRANDING, t.id);
  assert.equal(stored.notes.templates[2].rules, MEETING.rules);
  await nameShows(page, 'New template', 'the last one made is selected');
  await lightTile.getByText('No logo').waitFor();
  await lightTile.getByText('Dark').waitFor();
  assert.equal(await lightTile.getByRole('img').count(), 0, 'the previous logo is gone');

  await page.getByRole('button', { name: 'Add from library' }).click();
  const menu = page.getByRole('menu', { name: 'Library' });
  await menu.getByText('Yesterday, today, blockers').waitFor();
  await shot(page, 'templates-library-menu');
  await menu.getByRole('menuitem', { name: /^Stand-up/ }).click();
  await until(() => saves().length === 4, 'the library save');
  assert.equal(await menu.count(), 0, 'the menu closes');
  await page.getByRole('button', { name: 'Add from library' }).click();
  await menu.getByRole('menuitem', { name: /^Stand-up/ }).click();
  await until(() => saves().length === 5, 'the second library save');
  const added = stored.notes.templates.slice(5);
  assert.deepEqual(
    added.map((t) => t.id),
    ['stand-up', 'stand-up-2'],
  );
  for (const t of added) assert.deepEqual(t.branding, DEFAULT_BRANDING);
  await nameShows(page, 'Stand-up', 'the second copy is selected');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('note templates: blank name and headings on save, tags, the star, sections, delete', async () => {
  reset();
  const { page, problems } = await openTemplates();
  await page.getByRole('button', { name: /^Retro/ }).click();
  const save = page.getByRole('button', { name: 'Save', exact: true });
  assert.equal(await save.isDisabled(), true, 'nothing changed yet');
  assert.equal(await page.getByRole('button', { name: 'Move up' }).first().isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Move down' }).last().isDisabled(), true);

  // Drag the third section onto the first.
  const rows = page.locator('.section-row');
  await rows.nth(2).locator('.grip').dragTo(rows.nth(0));
  const headings = () => page.getByRole('textbox', { name: 'Section heading' }).evaluateAll((els) => els.map((e) => /** @type {HTMLInputElement} */ (e).value));
  assert.deepEqual(await headings(), ['Risks', 'Summary', 'Decisions']);
  await page.getByRole('button', { name: 'Move down' }).first().click();
  assert.deepEqual(await headings(), ['Summary', 'Risks', 'Decisions']);

  await nameField(page).fill('   ');
  await page.getByRole('textbox', { name: 'Section heading' }).nth(1).fill('  ');
  const tag = page.getByRole('textbox', { name: 'Add tag' });
  await tag.fill('#Sales Team ');
  await tag.press('Enter');
  await page.getByText('#sales-team').waitFor();
  await tag.fill('#SALES team');
  await tag.press('Enter');
  assert.equal(await page.getByText('#sales-team').count(), 1, 'an existing tag adds nothing');
  assert.equal(await tag.inputValue(), '');
  await page.getByRole('button', { name: 'Remove #team' }).click();
  await save.click();
  await until(() => saves().length === 1, 'the save');
  const retro = lastSave().notes.templates.find((t) => t.id === 'retro');
  assert.equal(retro.name, 'Untitled');
  assert.deepEqual(
    retro.sections.map((s) => s.heading),
    ['Summary', 'Decisions'],
  );
  assert.deepEqual(retro.tags, ['sales-team']);
  assert.deepEqual(retro.branding, DEFAULT_BRANDING, 'a missing branding is saved as the default');
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  assert.equal(await save.isDisabled(), true);

  await page.getByRole('button', { name: 'Make Untitled the default' }).click();
  await until(() => saves().length === 2, 'the star');
  assert.equal(lastSave().notes.template, 'retro');
  await page.getByRole('button', { name: 'Default template' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Delete…' }).count(), 0, 'the default has no delete');
  await page.getByRole('button', { name: /^Meeting Notes/ }).click();
  await page.getByRole('button', { name: 'Delete…' }).click();
  await page.getByRole('button', { name: 'Delete template' }).click();
  await until(() => saves().length === 3, 'the delete');
  assert.deepEqual(
    lastSave().notes.templates.map((t) => t.id),
    ['retro'],
  );
  await nameShows(page, 'Untitled', 'the default is selected');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('note templates: a row click with changes asks first; "No" keeps the working copy; the prompt view', async () => {
  reset();
  const { page, problems } = await openTemplates();
  await nameField(page).fill('Board <b>meeting</b>');
  const asked = [];
  let answer = false;
  page.on('dialog', (d) => {
    asked.push(d.message());
    return answer ? d.accept() : d.dismiss();
  });
  await page.getByRole('button', { name: /^Retro/ }).click();
  await until(() => asked.length === 1, 'the question');
  assert.equal(asked[0], 'Discard your changes?');
  assert.equal(await nameField(page).inputValue(), 'Board <b>meeting</b>');
  await page.getByRole('button', { name: /View full prompt/ }).click();
  const prompt = page.getByLabel('Full prompt');
  await prompt.waitFor();
  assert.equal(await prompt.textContent(), 'PROMPT for Board <b>meeting</b> <b>as text</b>');
  assert.equal(calls('template_prompt')[0].args.note, null);
  assert.equal(calls('template_prompt')[0].args.template.branding.header, 'Fernhill Studio');
  await shot(page, 'templates-prompt');
  await nameField(page).fill('Board');
  assert.equal(await prompt.count(), 0, 'an edit closes the prompt');
  answer = true;
  await page.getByRole('button', { name: /^Retro/ }).click();
  await until(async () => (await nameField(page).inputValue()) === 'Retro', 'the switch');
  assert.equal(saves().length, 0, 'nothing was saved');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('logos: SVG is rastered, PNG is not, an unsaved edit stays, a refusal is amber, dark removal, the preview box', async () => {
  let pickAnswer = null;
  const withLogo = (dark, file) => {
    const s = structuredClone(stored);
    const t = s.notes.templates.find((x) => x.id === 'meeting-notes');
    t.branding = { ...t.branding, [dark ? 'logo_dark' : 'logo']: file };
    return s;
  };
  let logos = { light: { mime: 'image/png', data_url: '', width: 1000, height: 100 }, dark: null, light_raster: null, dark_raster: null };
  reset({
    brand_logo_pick: (args) => (typeof pickAnswer === 'function' ? pickAnswer(args) : pickAnswer),
    brand_logo_raster: null,
    brand_logo_remove: (args) => withLogo(args.dark, ''),
    brand_logos: () => logos,
  });
  logos.light.data_url = wideLogo;
  const { page, problems, violations } = await openTemplates();
  const preview = page.getByRole('img', { name: 'Header preview' });
  const box = await preview.locator('img').evaluate((img) => [img.clientWidth, img.clientHeight]);
  assert.deepEqual(box, [320, 32], '1000 × 100 at 48 px max is drawn 320 × 32');
  const header = page.getByRole('textbox', { name: /Header text/ });
  await header.fill('Fernhill <i>Studio</i> & Co');
  await preview.getByText('Fernhill <i>Studio</i> & Co').waitFor();

  pickAnswer = (args) => {
    logos = { ...logos, light: { mime: 'image/svg+xml', data_url: SVG, width: 0, height: 0 } };
    return withLogo(args.dark, 'logo.svg');
  };
  const logoSaved = answered(page, 'save_settings');
  await page.getByRole('button', { name: 'Replace logo…' }).click();
  await until(() => calls('brand_logo_raster').length === 1, 'the raster');
  const raster = calls('brand_logo_raster')[0].args;
  assert.deepEqual([raster.template, raster.dark], ['meeting-notes', false]);
  assert.deepEqual(raster.png.slice(0, 4), [137, 80, 78, 71]);
  await until(() => saves().length === 1, 'the logo field saved');
  assert.equal(saves()[0].notes.templates[0].branding.logo, 'logo.svg');
  assert.equal(saves()[0].notes.templates[0].branding.header, 'Fernhill Studio', 'the unsaved header edit is not stored');
  await logoSaved;
  assert.equal(await header.inputValue(), 'Fernhill <i>Studio</i> & Co', 'the edit stays');
  assert.equal(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled(), false);

  pickAnswer = (args) => {
    logos = { ...logos, dark: { mime: 'image/png', data_url: wideLogo, width: 1000, height: 100 } };
    return withLogo(args.dark, 'logo-dark.png');
  };
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await until(() => saves().length === 2, 'the dark logo saved');
  assert.equal(calls('brand_logo_raster').length, 1, 'no raster for a PNG');
  await page.getByRole('button', { name: 'Remove dark version' }).waitFor();
  await shot(page, 'templates-branding');

  pickAnswer = { status: 400, json: 'That file is over 2 MB. Use a smaller logo.' };
  await page.getByRole('button', { name: 'Replace logo…' }).click();
  const refusal = page.getByRole('alert').filter({ hasText: 'That file is over 2 MB. Use a smaller logo.' });
  await refusal.waitFor();
  assert.equal(await refusal.evaluate((el) => getComputedStyle(el).color), 'rgb(232, 196, 138)');
  assert.equal(saves().length, 2, 'the template is unchanged');

  await page.getByRole('button', { name: 'Remove dark version' }).click();
  await until(() => calls('brand_logo_remove').length === 1, 'the removal');
  assert.deepEqual(calls('brand_logo_remove')[0].args, { template: 'meeting-notes', dark: true });
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('logos: a logo replaced while a save is on its way stays in the working copy', async () => {
  const held = heldSave();
  reset({
    save_settings: held.answer,
    brand_logo_pick: () => {
      const s = structuredClone(stored);
      s.notes.templates.find((t) => t.id === 'meeting-notes').branding.logo = 'logo-new.png';
      return s;
    },
  });
  const { page, problems } = await openTemplates();
  const saveBtn = page.getByRole('button', { name: 'Save', exact: true });
  await nameField(page).fill('First');
  await saveBtn.click();
  await until(() => saves().length === 1, 'the save asked');
  const logosRead = answered(page, 'brand_logos');
  await page.getByRole('button', { name: 'Replace logo…' }).click();
  await logosRead;
  held.release();
  await until(() => saves().length === 2, 'the logo field saved');
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  await nameField(page).fill('Second');
  await saveBtn.click();
  await until(() => saves().length === 3, 'the next save');
  const t = lastSave().notes.templates.find((x) => x.id === 'meeting-notes');
  assert.deepEqual([t.name, t.branding.logo], ['Second', 'logo-new.png']);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('failures: no library, no logos; long and marked-up names are text', async () => {
  const long = 'L'.repeat(10000);
  const s = structuredClone(SETTINGS);
  s.notes.templates.push({ ...RETRO, id: 'long', name: `<img src=x onerror=alert(1)>${long}`, description: long, tags: ['<script>'] });
  reset({ settings: s, templates_library: { status: 400, json: 'Still starting; try again in a moment' }, brand_logos: { status: 400, json: 'Not available yet: brand_logos' } });
  const { page, problems } = await openTemplates();
  const tiles = page.getByRole('group', { name: 'Logo preview' });
  await tiles.getByText('No logo').waitFor();
  await tiles.getByText('Dark').waitFor();
  await page.getByRole('button', { name: 'Add from library' }).click();
  assert.equal(await page.getByRole('menuitem').count(), 0, 'an empty library');
  await page.getByRole('button', { name: /^<img src=x/ }).click();
  assert.equal(await nameField(page).inputValue(), `<img src=x onerror=alert(1)>${long}`);
  await page.getByText('#<script>').waitFor();
  assert.equal(await page.locator('img[src=x]').count(), 0);
  await shot(page, 'templates-long');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('ask templates: opens on quick; a gone id opens the first; 25 passages; the choice survives a reload', async () => {
  const s = structuredClone(SETTINGS);
  s.search.templates = [{ ...DEEP }, { ...QUICK, passages: 25 }];
  reset({ settings: s });
  let { page, problems } = await openTemplates({ kind: 'ask' });
  assert.equal(await nameField(page).inputValue(), 'Quick', 'nothing stored: quick');
  const passages = page.getByRole('combobox', { name: 'Passages to read' });
  assert.equal(await passages.inputValue(), '25');
  assert.equal(await passages.locator('option:checked').textContent(), '25');
  await page.getByRole('button', { name: /^Deep/ }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('qvr.ask.template')), 'deep');
  await page.reload();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Templates', exact: true }).click();
  assert.equal(await nameField(page).inputValue(), 'Deep', 'the kind and the template survive a reload');
  await page.close();
  ({ page, problems } = await openTemplates({ kind: 'ask', storage: { 'qvr.ask.template': 'gone' } }));
  assert.equal(await nameField(page).inputValue(), 'Deep', 'a gone id: the first');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('ask templates: duplicate twice, reset, the model list, delete', async () => {
  reset();
  const { page, problems, violations } = await openTemplates({ kind: 'ask', storage: { 'qvr.ask.template': 'deep' } });
  const resetBtn = page.getByRole('button', { name: 'Reset to built-in' });
  // Unchanged from the built-in once the built-ins are in.
  await until(() => resetBtn.isDisabled(), 'reset disabled while unchanged');
  const model = page.getByRole('combobox', { name: 'Answer model' });
  await model.selectOption('own');
  assert.equal(await resetBtn.isDisabled(), false);
  await page.getByRole('button', { name: 'Specific model' }).waitFor();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => saves().length === 1, 'the save');
  assert.equal(lastSave().search.templates.find((t) => t.id === 'deep').model, '|');
  await model.selectOption('quick');
  await page.getByRole('button', { name: 'Specific model' }).waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => saves().length === 2, 'the second save');
  assert.equal(lastSave().search.templates.find((t) => t.id === 'deep').model, 'quick');
  await resetBtn.click();
  await page.getByRole('status').filter({ hasText: 'Reset to the built-in' }).waitFor();
  await until(() => saves().length === 3, 'the reset');
  assert.deepEqual(
    lastSave().search.templates.find((t) => t.id === 'deep'),
    DEEP,
  );
  assert.equal(await resetBtn.isDisabled(), true);

  await page.getByRole('button', { name: 'Duplicate' }).click();
  await until(() => saves().length === 4, 'the first duplicate');
  await nameShows(page, 'Deep copy', 'the copy is selected');
  await page
    .getByRole('button', { name: /^Deep\s/ })
    .first()
    .click();
  await page.getByRole('button', { name: 'Duplicate' }).click();
  await until(() => saves().length === 5, 'the second duplicate');
  const ids = lastSave().search.templates.map((t) => [t.id, t.name, t.builtin]);
  assert.deepEqual(ids.slice(2), [
    ['deep-copy', 'Deep copy', false],
    ['deep-copy-2', 'Deep copy', false],
  ]);
  await page.getByRole('button', { name: /View full prompt/ }).click();
  await page.getByLabel('Full prompt').getByText('ASK PROMPT for Deep copy').waitFor();
  await shot(page, 'templates-ask');
  const { reached, outlines } = await tabThrough(page, ['Template name', 'Answer model', 'Duplicate']);
  assert.deepEqual(reached, ['Answer model', 'Duplicate', 'Template name']);
  for (const o of Object.values(outlines)) assert.equal(o, 'solid 2px');
  await page.getByRole('button', { name: 'Delete…' }).click();
  await page.getByRole('button', { name: 'Delete template' }).click();
  await until(() => saves().length === 6, 'the delete');
  await nameShows(page, 'Quick', 'deleting selects quick');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('templates: an edit made while its save is on the way stays, and the next save stores it', async () => {
  for (const [kind, list, id] of [
    ['ask', 'search', 'deep'],
    ['summary', 'notes', 'meeting-notes'],
  ]) {
    const held = heldSave();
    reset({ save_settings: held.answer });
    const { page, problems } = await openTemplates({ kind, storage: { 'qvr.ask.template': 'deep' } });
    const saveBtn = page.getByRole('button', { name: 'Save', exact: true });
    await nameField(page).fill('First');
    await saveBtn.click();
    await until(() => saves().length === 1, `${kind}: the save asked`);
    await nameField(page).fill('Second');
    held.release();
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    assert.equal(lastSave()[list].templates.find((t) => t.id === id).name, 'First');
    assert.equal(await nameField(page).inputValue(), 'Second', `${kind}: the later edit stays`);
    assert.equal(await saveBtn.isDisabled(), false, `${kind}: still to save`);
    await saveBtn.click();
    await until(() => saves().length === 2, `${kind}: the second save`);
    assert.equal(lastSave()[list].templates.find((t) => t.id === id).name, 'Second');
    assert.deepEqual(problems.errors, []);
    await page.close();
  }
});

test('ask templates: a failing built-in list leaves reset doing nothing', async () => {
  reset({ ask_templates_defaults: { status: 400, json: 'Not available yet: ask_templates_defaults' }, ask_template_prompt: { status: 400, json: 'no' } });
  const { page, problems } = await openTemplates({ kind: 'ask' });
  await page.getByRole('textbox', { name: 'Description' }).fill('Shorter');
  await page.getByRole('button', { name: 'Reset to built-in' }).click();
  const noPrompt = answered(page, 'ask_template_prompt');
  await page.getByRole('button', { name: /View full prompt/ }).click();
  await noPrompt;
  assert.equal(await page.getByRole('textbox', { name: 'Description' }).inputValue(), 'Shorter');
  assert.equal(await page.getByLabel('Full prompt').count(), 0);
  assert.equal(saves().length, 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('summary editor: screenshot narrow and wide, Tab reaches the controls with the focus outline', async () => {
  reset();
  const { page, problems, violations } = await openTemplates();
  await shot(page, 'templates-summary');
  await page.setViewportSize({ width: 700, height: 900 });
  await shot(page, 'templates-summary-narrow');
  const tops = await page.locator('ul[aria-label="Summary templates"] > li').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
  assert.equal(tops[0], tops[1], 'a narrow page lays the list out as a grid');
  await page.setViewportSize({ width: 1280, height: 900 });
  const names = ['Template name', 'Add tag', 'Left', 'Accent color', '+ Create template'];
  const { reached, outlines } = await tabThrough(page, names, 200);
  assert.deepEqual(reached, [...names].sort());
  for (const [n, o] of Object.entries(outlines)) assert.equal(o, 'solid 2px', n);
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});
