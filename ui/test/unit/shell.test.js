// The main window's routes, sidebar modes, layout thresholds and setup check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyRoute, layout, modelFingerprint, navigable, needsSetup, pageLabel, readRailMode } from '../../src/lib/shell/nav.js';

const start = { page: 'home', noteId: null, noteAt: null, tag: 'work' };

test('routes change the page, the note and the tag filter', () => {
  const cases = [
    ['note:7@65000', { page: 'note', noteId: 7, noteAt: 65000, tag: 'work' }],
    ['note:7', { page: 'note', noteId: 7, noteAt: null, tag: 'work' }],
    ['ext:3@12', { page: 'ext', noteId: 3, noteAt: 12, tag: 'work' }],
    ['tag:design', { page: 'notes', noteId: null, noteAt: null, tag: 'design' }],
    ['notes', { page: 'notes', noteId: null, noteAt: null, tag: 'work' }],
    ['notes-list', { page: 'notes', noteId: null, noteAt: null, tag: null }],
    ['updates', { page: 'general', noteId: null, noteAt: null, tag: 'work' }],
    ['you', { page: 'account', noteId: null, noteAt: null, tag: 'work' }],
    ['notes-settings', { page: 'notes-recording', noteId: null, noteAt: null, tag: 'work' }],
    ['language', { page: 'models', noteId: null, noteAt: null, tag: 'work' }],
    ['dictionary', { page: 'dictionary', noteId: null, noteAt: null, tag: 'work' }],
  ];
  for (const [route, want] of cases) assert.deepEqual(applyRoute(start, route), want, route);
});

test('a note route without a whole-number id changes nothing', () => {
  for (const route of ['note:', 'note:abc', 'ext:1.5', 'note:-2', '', 5, null]) assert.equal(applyRoute(start, route), null, String(route));
});

test('the navigate event is obeyed only for the pages a route may name', () => {
  for (const r of ['note:7', 'ext:1', 'tag:x', 'home', 'history', 'notes', 'ask', 'dictionary', 'updates', 'you', 'general', 'notes-search']) {
    assert.equal(navigable(r), true, r);
  }
  for (const r of ['notes-list', 'settingz', '', 5, null, 'note']) assert.equal(navigable(r), false, String(r));
});

test('the sidebar mode comes from "qvr.rail", then the older pinned flag', () => {
  const store = (values) => ({ getItem: (k) => values[k] ?? null });
  assert.equal(readRailMode(store({ 'qvr.rail': 'icons' })), 'icons');
  assert.equal(readRailMode(store({ 'qvr.rail': 'open', 'qvr.rail.pinned': '0' })), 'open');
  assert.equal(readRailMode(store({ 'qvr.rail': 'junk', 'qvr.rail.pinned': '1' })), 'open');
  assert.equal(readRailMode(store({ 'qvr.rail': 'junk' })), 'auto');
  assert.equal(readRailMode({ getItem: () => { throw new Error('denied'); } }), 'auto');
});

test('slim below 1150 px in auto; the settings dropdown at 1018 px open and 866 px slim', () => {
  assert.equal(layout(1149, 'auto').slim, true);
  assert.equal(layout(1150, 'auto').slim, false);
  assert.equal(layout(600, 'open').slim, false);
  assert.equal(layout(1600, 'icons').slim, true);
  assert.equal(layout(1017, 'open').dropdown, true);
  assert.equal(layout(1018, 'open').dropdown, false);
  assert.equal(layout(865, 'auto').dropdown, true);
  assert.equal(layout(866, 'auto').dropdown, false);
  for (const mode of ['open', 'icons', 'auto']) assert.equal(layout(1150, mode).dropdown, false, mode);
});

test('the model fingerprint ignores settings the chips do not show', () => {
  const s = { llm: 'groq', speech: { provider: 'groq', custom: '' }, enhance: { enabled: true }, notes: { llm: 'x', llm_model: 'a', engine: 'deepgram', engine_model: '' }, search: { deep_llm: 'y', deep_model: 'b', default_answer: 'quick' } };
  const base = modelFingerprint(s);
  assert.equal(modelFingerprint({ ...s, search: { ...s.search, default_answer: 'deep' } }), base);
  assert.notEqual(modelFingerprint({ ...s, notes: { ...s.notes, llm_model: 'c' } }), base);
});

test('setup is needed with no key, no custom service and no ready local model', () => {
  const providers = [{ id: 'groq' }, { id: 'deepgram' }];
  const plain = { speech: { custom: [] } };
  assert.equal(needsSetup([{ provider: 'groq', set: false }], providers, plain, [{ state: 'missing' }]), true);
  assert.equal(needsSetup([{ provider: 'deepgram', set: true }], providers, plain, []), false);
  assert.equal(needsSetup([{ provider: 'other', set: true }], providers, plain, []), true);
  assert.equal(needsSetup([], providers, { speech: { custom: [{ id: 'mine', url: 'http://127.0.0.1:9000' }] } }, []), false);
  assert.equal(needsSetup([], providers, plain, [{ state: 'ready' }]), false);
});

test('the manual button names the page', () => {
  assert.equal(pageLabel('usage'), 'Usage & cost');
  assert.equal(pageLabel('note'), 'the note page');
  assert.equal(pageLabel('somewhere'), 'this page');
});
