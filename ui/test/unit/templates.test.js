// Settings › Templates: ids, tags, the finished copy, section moves and the Ask template rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_BRANDING } from '../../src/lib/export/branding.js';
import {
  addTag,
  chooseModel,
  duplicateAsk,
  finished,
  fromLibrary,
  kindOf,
  modelChoice,
  modelPick,
  moveSection,
  newAskTemplate,
  newNoteTemplate,
  passageChoices,
  pick,
  pickedModel,
  rowLine,
  sameAsBuiltin,
  stepSection,
  tagOf,
  uniqueId,
  upsert,
  workingCopy,
} from '../../src/pages/settings/templates/templates.js';

test('unique ids: the base when free, else the first free number from 2 up', () => {
  const ids = (...list) => list.map((id) => ({ id }));
  const cases = [
    [[], 'custom', 'custom'],
    [ids('custom'), 'custom', 'custom-2'],
    [ids('custom', 'custom-2'), 'custom', 'custom-3'],
    [ids('custom', 'custom-3'), 'custom', 'custom-2'],
    [ids('deep', 'deep-copy'), 'deep-copy', 'deep-copy-2'],
  ];
  for (const [list, base, want] of cases) assert.equal(uniqueId(base, list), want, `${base} among ${JSON.stringify(list)}`);
});

test('creating note templates three times gives custom, custom-2, custom-3 with the default branding and the meeting rules', () => {
  let list = [{ id: 'meeting-notes', name: 'Meeting Notes', rules: '- Be brief.', branding: { ...DEFAULT_BRANDING, logo: 'logo.png' } }];
  for (const want of ['custom', 'custom-2', 'custom-3']) {
    const t = newNoteTemplate(list);
    assert.equal(t.id, want);
    assert.deepEqual(t.branding, DEFAULT_BRANDING);
    assert.equal(t.rules, '- Be brief.');
    assert.deepEqual(
      t.sections.map((s) => s.heading),
      ['Summary', 'Action items'],
    );
    list = upsert(list, t);
  }
  assert.equal(list.length, 4);
  assert.equal(newNoteTemplate([]).rules, '', 'no meeting-notes template: empty rules');
});

test('a library template added twice: its id, then id-2, each with the default branding whatever the entry had', () => {
  const entry = { id: 'stand-up', name: 'Stand-up', branding: { ...DEFAULT_BRANDING, header: 'Acme Garden Co' } };
  const first = fromLibrary(entry, []);
  const second = fromLibrary(entry, [first]);
  assert.deepEqual([first.id, second.id], ['stand-up', 'stand-up-2']);
  assert.deepEqual(second.branding, DEFAULT_BRANDING);
  assert.equal(entry.branding.header, 'Acme Garden Co', 'the library entry is not changed');
});

test('save: a blank name is "Untitled", sections with a blank heading go even with an instruction', () => {
  const t = finished({
    name: '   ',
    sections: [
      { heading: ' ', instruction: 'Lost' },
      { heading: 'Kept', instruction: '' },
    ],
  });
  assert.equal(t.name, 'Untitled');
  assert.deepEqual(t.sections, [{ heading: 'Kept', instruction: '' }]);
  assert.equal(finished({ name: '  Retro  ', sections: [] }).name, 'Retro');
});

test('tags: "#Sales Team " is sales-team; empty and present tags add nothing', () => {
  const cases = [
    ['#Sales Team ', 'sales-team'],
    ['  Q3   Plans\t', 'q3-plans'],
    ['<b>x</b>', '<b>x</b>'],
    ['#', ''],
  ];
  for (const [typed, want] of cases) assert.equal(tagOf(typed), want, typed);
  const tags = ['sales-team'];
  assert.equal(addTag(tags, '#SALES team'), tags);
  assert.equal(addTag(tags, '   '), tags);
  assert.deepEqual(addTag(tags, 'vip'), ['sales-team', 'vip']);
});

test('sections: a step past either end changes nothing; a drop moves the dragged one to the drop place', () => {
  const s = ['a', 'b', 'c', 'd'];
  assert.equal(stepSection(s, 0, -1), s);
  assert.equal(stepSection(s, 3, 1), s);
  assert.deepEqual(stepSection(s, 1, -1), ['b', 'a', 'c', 'd']);
  assert.deepEqual(moveSection(s, 0, 2), ['b', 'c', 'a', 'd']);
  assert.deepEqual(moveSection(s, 3, 0), ['d', 'a', 'b', 'c']);
  assert.equal(moveSection(s, 2, 2), s);
});

test('working copy and list rows: a missing branding becomes the default; the row reads the description or the count', () => {
  const t = { id: 'x', sections: [{}, {}] };
  const copy = workingCopy(t);
  assert.deepEqual(copy.branding, DEFAULT_BRANDING);
  assert.equal(t.branding, undefined, 'the stored template is not changed');
  assert.equal(rowLine(t), '2 sections');
  assert.equal(rowLine({ description: 'Weekly sync', sections: [] }), 'Weekly sync');
  assert.equal(pick([{ id: 'a' }, { id: 'b' }], 'gone').id, 'a');
  assert.equal(pick([], 'a'), null);
  assert.deepEqual([kindOf('ask'), kindOf('summary'), kindOf(null), kindOf('other')], ['ask', 'summary', 'summary', 'summary']);
});

test('ask templates: passages outside the list get one more choice; the model list and field', () => {
  assert.equal(passageChoices(30).length, 8);
  assert.deepEqual(passageChoices(25).at(-1), [25, '25']);
  const cases = [
    // current model, list choice, stored model
    ['deep', 'own', '|'],
    ['openai|gpt-4o', 'own', 'openai|gpt-4o'],
    ['|', 'quick', 'quick'],
    ['quick', 'deep', 'deep'],
  ];
  for (const [current, choice, want] of cases) assert.equal(chooseModel(current, choice), want, `${current} → ${choice}`);
  assert.deepEqual(['|', 'quick', 'deep', 'x|y'].map(modelChoice), ['own', 'quick', 'deep', 'own']);
  assert.equal(modelPick('|'), null);
  assert.deepEqual(modelPick('groq|llama|70b'), { provider: 'groq', model: 'llama|70b' });
  assert.equal(pickedModel({ provider: 'groq', model: 'llama' }), 'groq|llama');
  assert.equal(pickedModel(null), 'deep');
});

test('ask templates: built-in comparison leaves the flag out; duplicate and create', () => {
  const builtin = { id: 'deep', name: 'Deep', passages: 120, builtin: true };
  assert.equal(sameAsBuiltin({ ...builtin, builtin: false }, [builtin]), true);
  assert.equal(sameAsBuiltin({ ...builtin, passages: 90 }, [builtin]), false);
  assert.equal(sameAsBuiltin(builtin, []), false);
  const once = duplicateAsk(builtin, [builtin]);
  assert.deepEqual([once.id, once.name, once.builtin], ['deep-copy', 'Deep copy', false]);
  assert.equal(duplicateAsk(builtin, [builtin, once]).id, 'deep-copy-2');
  const made = newAskTemplate([{ id: 'custom' }]);
  assert.deepEqual([made.id, made.passages, made.window, made.model, made.recency], ['custom-2', 30, 'any', 'deep', false]);
});
