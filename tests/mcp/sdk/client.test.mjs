// An MCP client from the official SDK talks to `mondrel --mcp` over standard input and output.
// Run by CTest: node --test client.test.mjs, with MONDREL_BINARY set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { InitializeResultSchema } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.MONDREL_BINARY;

async function connect(dataDir) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--mcp'],
    env: { MONDREL_DATA_DIR: dataDir, TZ: 'UTC', PATH: process.env.PATH ?? '' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'mondrel-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

test('connect, list the four read-only tools, and initialize with every supported version', async () => {
  assert.ok(binary, 'MONDREL_BINARY is set');
  const dir = mkdtempSync(join(tmpdir(), 'qvr-mcp-'));
  const client = await connect(dir);
  try {
    assert.equal(client.getServerVersion().name, 'quevra-voice');
    assert.equal(client.getServerVersion().version, '0.7.8');
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['search_notes', 'list_notes', 'read_note', 'get_action_items']);
    for (const t of tools) {
      assert.equal(t.annotations.readOnlyHint, true);
      assert.equal(t.annotations.openWorldHint, false);
    }
    for (const version of ['2025-06-18', '2025-03-26', '2024-11-05']) {
      const r = await client.request(
        { method: 'initialize', params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 't', version: '1' } } },
        InitializeResultSchema,
      );
      assert.equal(r.protocolVersion, version);
    }
    // No settings.json in the folder: the connector is off, so tools answer the connector text.
    const off = await client.callTool({ name: 'list_notes', arguments: {} });
    assert.equal(off.isError, true);
    assert.match(off.content[0].text, /connector is turned off/);
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
