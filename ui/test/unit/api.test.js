// The client's wrapper table, checked without a browser: every wrapper calls `invoke` with its
// command and argument keys (a stand-in shell hook records the calls).
import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
globalThis.__QVR_SHELL__ = {
  label: 'main',
  invoke: async (command, args) => {
    calls.push({ command, args });
    return null;
  },
  emit: async () => {},
};
const { api, commandNames, wrapperName } = await import('../../src/lib/api.js');

async function call(name, ...args) {
  calls.length = 0;
  await api[name](...args);
  assert.equal(calls.length, 1);
  return calls[0];
}

test('every command has one wrapper named in lower camel case', () => {
  assert.equal(new Set(commandNames).size, commandNames.length);
  for (const c of commandNames) {
    assert.match(c, /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
    assert.equal(typeof api[wrapperName(c)], 'function', c);
  }
  assert.equal(Object.keys(api).length, commandNames.length);
  assert.equal(wrapperName('connectors_claude_preview'), 'connectorsClaudePreview');
});

test('positional parameters become the listed keys, in order', async () => {
  assert.deepEqual(await call('historyList', 'q', 20, 40), { command: 'history_list', args: { query: 'q', limit: 20, offset: 40 } });
  assert.deepEqual(await call('notesImageAdd', 'n1', [1, 2], 1500, 'snip'), {
    command: 'notes_image_add',
    args: { id: 'n1', bytes: [1, 2], offsetMs: 1500, source: 'snip' },
  });
  assert.deepEqual(Object.keys((await call('notesReassign', 'n', 3, 's2', 'Ada', true)).args), ['id', 'index', 'key', 'newName', 'following']);
  assert.deepEqual(await call('webhookSave', 'w', 'https://x', 's', 'h'), {
    command: 'webhook_save',
    args: { webhook: 'w', url: 'https://x', secret: 's', headerValue: 'h' },
  });
});

test('a wrapper without parameters sends no arguments', async () => {
  calls.length = 0;
  await api.appInfo();
  assert.equal(calls[0].command, 'app_info');
  assert.deepEqual(calls[0].args, {});
});

test('parameters with a value when not given', async () => {
  assert.deepEqual((await call('usageReport')).args, { month: '' });
  assert.deepEqual((await call('usageReport', '2026-03')).args, { month: '2026-03' });
  assert.deepEqual((await call('testProvider', 'groq')).args, { provider: 'groq', draft: null });
  assert.deepEqual((await call('testLlm', 'openai')).args, { provider: 'openai', draft: null });
  assert.deepEqual((await call('localModels')).args, { fresh: false });
  assert.deepEqual((await call('searchQuery', 'q', {})).args, { query: 'q', filters: {}, limit: null });
  assert.deepEqual((await call('searchFolderCopy', '/r')).args, { root: '/r', limit: null });
});

test('the wrappers with their own argument shapes', async () => {
  assert.deepEqual((await call('notesExport', 'n', 'summary', 'pdf', { a: 1 }, '<p>')).args, {
    id: 'n', what: 'summary', format: 'pdf', opts: { a: 1 }, html: '<p>', to: null,
  });
  assert.deepEqual((await call('notesLeaveOut', 'n', { speaker: 's2' })).args, { id: 'n', speaker: 's2', index: null, following: null });
  assert.deepEqual((await call('notesLeaveOut', 'n', { index: 4, following: true })).args, { id: 'n', speaker: null, index: 4, following: true });
  assert.deepEqual((await call('notesIncludeAgain', 'n', { speaker: 's1' })).args, { id: 'n', speaker: 's1', index: null });
  const ask = await call('searchAsk', { question: 'why?', filters: { tags: [] }, followUp: { question: 'a', answer: 'b' }, deep: true });
  assert.equal(ask.command, 'search_ask');
  assert.deepEqual(Object.keys(ask.args.args), ['question', 'filters', 'llm', 'model', 'deep', 'template', 'skip', 'pick', 'follow_up']);
  assert.deepEqual(ask.args.args.follow_up, { question: 'a', answer: 'b' });
  assert.equal(ask.args.args.deep, true);
});
