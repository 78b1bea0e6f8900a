// Settings › Integrations: the finished webhook, tags, status lines, log sizes and test results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  editCopy,
  finishedWebhook,
  logBytes,
  newWebhook,
  parseTags,
  statusLine,
  tagText,
  testText,
  typed,
  whenOf,
  withWhen,
} from '../../src/pages/settings/integrations/webhooks.js';

test('a new webhook: id from the time, generic, sent by itself, summary and action items on', () => {
  const w = newWebhook(1765000000123);
  assert.equal(w.id, 'webhook-1765000000123');
  assert.deepEqual([w.kind, w.auto, w.on_update, w.name], ['generic', true, false, '']);
  assert.deepEqual(w.include, { summary: true, action_items: true, decisions: false, transcript: false, notes: false, images: false });
  assert.deepEqual(editCopy({ id: 'webhook-1', include: { transcript: true } }).include, { ...w.include, transcript: true });
});

test('finishing: the kind label for a blank name, tags parsed, on_update only for JSON kinds', () => {
  const base = { ...newWebhook(1), on_update: true };
  const cases = [
    [{ ...base }, '#Customer, vip  #Beta', { name: 'Generic JSON', tags: ['customer', 'vip', 'beta'], on_update: true }],
    [{ ...base, kind: 'slack', name: '  Team room ' }, '', { name: 'Team room', tags: [], on_update: false }],
    [{ ...base, kind: 'telegram' }, ',, #', { name: 'Telegram', tags: [], on_update: false }],
    [{ ...base, kind: 'zapier' }, '#<b>X</b>', { name: 'Zapier', tags: ['<b>x</b>'], on_update: true }],
  ];
  for (const [w, tags, want] of cases) {
    const f = finishedWebhook(w, tags);
    assert.deepEqual({ name: f.name, tags: f.tags, on_update: f.on_update }, want, `${w.kind} ${tags}`);
  }
  assert.deepEqual(parseTags('#A\tb,c'), ['a', 'b', 'c']);
  assert.equal(tagText(['customer', 'vip']), '#customer #vip');
  assert.deepEqual([typed('  '), typed(' https://x '), typed(null)], [null, 'https://x', null]);
});

test('"When": the three choices and what each stores', () => {
  const w = newWebhook(1);
  assert.equal(whenOf(w), 'finish');
  assert.deepEqual([withWhen(w, 'update').auto, withWhen(w, 'update').on_update], [true, true]);
  assert.deepEqual([withWhen(w, 'manual').auto, withWhen(w, 'manual').on_update], [false, false]);
  assert.equal(whenOf({ ...w, kind: 'slack', on_update: true }), 'finish', 'no second send for a chat kind');
});

test('status lines: no URL, nothing sent, delivered, failed in amber, waiting', () => {
  const w = { kind: 'generic', auto: true, on_update: true };
  const at = '2026-12-14T15:07:00Z';
  const day = new Date(at).toLocaleString('en-US', { weekday: 'short', hour: 'numeric', minute: '2-digit' });
  const cases = [
    [w, undefined, 'When a note finishes and when it changes · No URL saved', false],
    [{ ...w, kind: 'discord' }, { has_url: false, waiting: 3 }, 'When a note finishes · No URL saved', false],
    [{ ...w, auto: false }, { has_url: true, waiting: 0, last: null }, 'Manual only · Nothing sent yet', false],
    [w, { has_url: true, waiting: 0, last: { at, ok: true, detail: 'HTTP 200' } }, `When a note finishes and when it changes · Last: ${day} · delivered`, false],
    [
      w,
      { has_url: true, waiting: 2, last: { at, ok: false, detail: 'HTTP 500 from the receiver' } },
      `When a note finishes and when it changes · Last: ${day} · HTTP 500 from the receiver · 2 waiting`,
      true,
    ],
  ];
  for (const [hook, status, text, failed] of cases) assert.deepEqual(statusLine(hook, status, 'en-US'), { text, failed });
});

test('log sizes and test results', () => {
  const sizes = [
    [1572864, '1.5 MB'],
    [1048576, '1024 KB'],
    [2048, '2 KB'],
    [1025, '1 KB'],
    [1024, '1024 B'],
    [512, '512 B'],
    [0, '0 B'],
  ];
  for (const [n, want] of sizes) assert.equal(logBytes(n), want, String(n));
  assert.equal(testText({ status: 204, body: '' }), 'Delivered (204)');
  const long = 'x'.repeat(300);
  assert.equal(testText({ status: 200, body: long }), `Delivered (200) · reply: ${'x'.repeat(200)}`);
});
