#!/usr/bin/env node
// Build check: every command the back-end client calls must be in the back end's command
// table. Usage: check-commands.mjs <file with the table's command names, one per line>
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const file = process.argv[2];
if (!file) {
  console.error('usage: check-commands.mjs <command names file>');
  process.exit(2);
}
// The client only needs a carrier when a wrapper is called; none is called here.
const { commandNames } = await import('../src/lib/api.js');
const table = new Set(
  readFileSync(file, 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean),
);
// Commands the pages call with `invoke` directly.
const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src');
const direct = new Set();
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) walk(p);
    else if (/\.(js|svelte)$/.test(name))
      for (const m of readFileSync(p, 'utf8').matchAll(/\binvoke\(\s*['"`]([a-z0-9_]+)['"`]/g)) direct.add(m[1]);
  }
};
walk(src);
const missing = [...new Set([...commandNames, ...direct])].filter((c) => !table.has(c));
if (missing.length) {
  console.error(`the front end's client calls ${missing.length} command(s) the back end does not have: ${missing.join(', ')}`);
  process.exit(1);
}
