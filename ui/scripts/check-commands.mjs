#!/usr/bin/env node
// Build check of the front end's client against the back end's command table: every command the
// client calls must be in the table, and every argument key it sends must be one the command
// declares (with its required keys sent). Usage: check-commands.mjs <commands.js printed by
// the build from the table>
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

const file = process.argv[2];
if (!file) {
  console.error('usage: check-commands.mjs <commands.js>');
  process.exit(2);
}
const { COMMAND_LIST: table } = await import(pathToFileURL(path.resolve(file)).href);
const { COMMAND_LIST: copy } = await import('../src/lib/commands.js');
const problems = [];
if (!isDeepStrictEqual(table, copy))
  problems.push(`ui/src/lib/commands.js differs from the table's list ${file}: build again to write it`);

// The wrappers, run against a stand-in shell that records what each one sends.
const sent = [];
globalThis.__QVR_SHELL__ = {
  label: 'main',
  invoke: async (command, args) => {
    sent.push({ command, args });
    return null;
  },
  emit: async () => {},
};
const { api, clientDefaults, wrapperName } = await import('../src/lib/api.js');

const declaredKeys = (command) => (table[command] ?? []).map(([key]) => key);

// Keys the client sends to `command`, found at `where`.
function checkKeys(command, keys, where) {
  if (!(command in table)) return;  // reported as a missing command below
  if (table[command] === null) {
    if (keys.length)
      problems.push(`${where} sends ${keys.join(', ')} to \`${command}\`, whose arguments the table does not declare`);
    return;
  }
  const declared = declaredKeys(command);
  const named = declared.length ? declared.join(', ') : 'no arguments';
  for (const k of keys)
    if (!declared.includes(k)) problems.push(`${where} sends the key \`${k}\` to \`${command}\`, which declares ${named}`);
}

const called = new Set();
for (const { command, defaults } of clientDefaults) {
  called.add(command);
  checkKeys(command, defaults, `api.js's default of ${wrapperName(command)}`);
  sent.length = 0;
  await api[wrapperName(command)](...Array(8).fill(0));
  for (const s of sent) {
    called.add(s.command);
    const keys = Object.keys(s.args ?? {});
    checkKeys(s.command, keys, `api.${wrapperName(command)}`);
    for (const [key, , required] of table[s.command] ?? [])
      if (required && !keys.includes(key))
        problems.push(`api.${wrapperName(command)} leaves out \`${key}\`, which \`${s.command}\` requires`);
  }
}

// Commands the pages call with `invoke` directly, with the keys of a literal argument object.
const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src');
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) walk(p);
    else if (/\.(js|svelte)$/.test(name) && name !== 'api.js')
      for (const m of readFileSync(p, 'utf8').matchAll(/\binvoke\(\s*['"`]([a-z0-9_]+)['"`]\s*(?:,\s*\{([^{}]*)\})?/g)) {
        called.add(m[1]);
        const keys = (m[2] ?? '')
          .split(',')
          .map((e) => e.trim().match(/^([A-Za-z_$][\w$]*)\s*(?::|$)/)?.[1])
          .filter(Boolean);
        checkKeys(m[1], keys, path.relative(src, p));
      }
  }
};
walk(src);

const missing = [...called].filter((c) => !(c in table));
if (missing.length)
  problems.unshift(`the front end's client calls ${missing.length} command(s) the back end does not have: ${missing.join(', ')}`);
if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
