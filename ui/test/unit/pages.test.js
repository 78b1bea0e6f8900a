// The shape of the built pages: title, body, root element, script, preloaded modules and style
// sheets in order, and nothing inline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { distDir } from '../harness/fake-backend.js';

const dist = distDir();
const page = (name) => readFileSync(path.join(dist, name), 'utf8');
const chunk = (href) => (href ? /^\/assets\/([A-Za-z]+)-[A-Za-z0-9_-]{8}\.(js|css)$/.exec(href)?.[1] : undefined);

function shape(html) {
  const attrs = (tag) => [...html.matchAll(new RegExp(`<${tag}\\b[^>]*>`, 'g'))].map((m) => m[0]);
  const attr = (t, a) => new RegExp(`\\b${a}="([^"]*)"`).exec(t)?.[1];
  const scripts = attrs('script');
  const links = attrs('link');
  return {
    lang: /<html lang="([^"]+)"/.exec(html)?.[1],
    charset: /<meta charset="([^"]+)"/.exec(html)?.[1],
    title: /<title>([^<]*)<\/title>/.exec(html)?.[1],
    viewport: attrs('meta').map((m) => attr(m, 'content')).find((c) => c && c.includes('width')) ?? null,
    body: /<body([^>]*)>([\s\S]*)<\/body>/.exec(html).slice(1).map((s) => s.trim()),
    scripts: scripts.map((s) => ({ chunk: chunk(attr(s, 'src')), module: attr(s, 'type') === 'module', crossorigin: /\bcrossorigin\b/.test(s) })),
    inlineScripts: (html.match(/<script\b[^>]*>[^<]+<\/script>/g) ?? []).length,
    styles: (html.match(/<style\b/g) ?? []).length,
    preloads: links.filter((l) => attr(l, 'rel') === 'modulepreload').map((l) => chunk(attr(l, 'href'))),
    sheets: links.filter((l) => attr(l, 'rel') === 'stylesheet').map((l) => chunk(attr(l, 'href'))),
  };
}

const TABLE = [
  ['index.html', 'Quevra Voice', '', 'main', ['event', 'api', 'dictate'], ['event', 'dictate', 'main']],
  ['live.html', 'Quevra Voice live', 'class="live"', 'live', ['event', 'api', 'dictate'], ['event', 'dictate', 'live']],
  ['pill.html', 'Quevra Voice pill', 'class="pill"', 'pill', ['event'], ['event', 'pill']],
  ['recbar.html', 'Quevra Voice recording', 'class="recbar"', 'recbar', ['event', 'api'], ['event', 'recbar']],
];

for (const [name, title, bodyAttrs, script, preloads, sheets] of TABLE) {
  test(`${name} has the page's shape`, () => {
    const s = shape(page(name));
    assert.equal(s.lang, 'en');
    assert.equal(s.charset, 'UTF-8');
    assert.equal(s.title, title);
    assert.deepEqual(s.body, [bodyAttrs, '<div id="app"></div>']);
    assert.deepEqual(s.scripts, [{ chunk: script, module: true, crossorigin: true }]);
    assert.deepEqual([...s.preloads].sort(), [...preloads].sort());
    assert.deepEqual(s.sheets, sheets);
    assert.equal(s.inlineScripts, 0);
    assert.equal(s.styles, 0);
    assert.equal(s.viewport, name === 'index.html' ? 'width=device-width, initial-scale=1.0' : null);
  });
}

test('print.html is an empty page without scripts or style sheets', () => {
  const s = shape(page('print.html'));
  assert.equal(s.title, 'Quevra Voice export');
  assert.deepEqual(s.body, ['', '']);
  assert.deepEqual(s.scripts, []);
  assert.deepEqual(s.preloads, []);
  assert.deepEqual(s.sheets, []);
});

test('the build has seven scripts, six style sheets and the two fonts', () => {
  const files = readdirSync(path.join(dist, 'assets'));
  assert.deepEqual(files.filter((f) => f.endsWith('.js')).length, 7);
  const names = (ext) => files.filter((f) => f.endsWith(ext)).map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/, '')).sort();
  assert.deepEqual(names('.js'), ['api', 'dictate', 'event', 'live', 'main', 'pill', 'recbar']);
  assert.deepEqual(names('.css'), ['dictate', 'event', 'live', 'main', 'pill', 'recbar']);
  assert.deepEqual(names('.woff2'), ['Geist-Variable', 'GeistMono-Variable']);
  assert.equal(files.length, 15);
  // The theme declares both faces from their files, for the whole weight range, shown only once loaded.
  const theme = readFileSync(path.join(dist, 'assets', files.find((f) => /^event-.*\.css$/.test(f))), 'utf8');
  const faces = theme.match(/@font-face\{[^}]*\}/g);
  assert.equal(faces.length, 2);
  for (const f of faces) {
    assert.match(f, /font-weight:100 900/);
    assert.match(f, /font-display:block/);
    assert.match(f, /src:url\(\/assets\/Geist(Mono)?-Variable-[A-Za-z0-9_-]{8}\.woff2\)/);
  }
});
