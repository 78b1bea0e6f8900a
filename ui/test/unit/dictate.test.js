import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SPEAKER_COLOURS,
  speakerColour,
  defaultSpeakerLabel,
  speakerLabel,
  speakerOrder,
  isTalkingNow,
  fixScope,
  talkStatus,
} from '../../src/lib/dictate/speakers.js';
import { escapeHtml, parseClock, renderInline, renderMarkdown, renderCited } from '../../src/lib/dictate/markdown.js';
import { DOCS_BASE, MANUAL_PAGES, manualUrl } from '../../src/lib/dictate/manual.js';
import { normName, matchRank, pickList, moveHighlight, chosenName, placePopup } from '../../src/lib/dictate/picker.js';

// ---- speakers ----

test('speakerColour: me first, s<N> cycles through seven, anything else the second', () => {
  const cases = [
    ['me', '#7AA2F7'],
    ['s1', '#7AA2F7'],
    ['s2', '#E0A35A'],
    ['s7', '#B8C46A'],
    ['s8', '#7AA2F7'],
    ['s03', '#6CC3A0'],
    ['s0', '#E0A35A'],
    ['guest', '#E0A35A'],
    ['', '#E0A35A'],
    [undefined, '#E0A35A'],
    ['s99999999999999999999', '#E0A35A'],
  ];
  for (const [key, want] of cases) assert.equal(speakerColour(key), want, String(key));
  assert.equal(SPEAKER_COLOURS.length, 7);
});

test('defaultSpeakerLabel and speakerLabel', () => {
  const cases = [
    ['me', '', 'Me'],
    ['me', '  ', 'Me'],
    ['me', 'Ada', 'Ada'],
    ['s03', 'Ada', 'Speaker 03'],
    ['s3', '', 'Speaker 3'],
    ['guest', 'Ada', 'guest'],
    ['s3x', '', 's3x'],
  ];
  for (const [key, user, want] of cases) assert.equal(defaultSpeakerLabel(key, user), want, `${key}/${user}`);
  const names = { s1: 'Bea', s2: '   ', me: 'Not used' };
  assert.equal(speakerLabel('s1', names, 'Ada'), 'Bea');
  assert.equal(speakerLabel('s2', names, 'Ada'), 'Speaker 2');
  assert.equal(speakerLabel('me', {}, 'Ada'), 'Ada');
  assert.equal(speakerLabel('s1', new Map([['s1', 'Cy']]), ''), 'Cy');
  assert.equal(speakerLabel('toString', {}, ''), 'toString');
});

test('speakerOrder keeps first appearance and puts me first', () => {
  const lines = [{ speaker: 's2' }, { speaker: 's1' }, { speaker: 's2' }, { speaker: 'me' }, { speaker: 's3' }, {}];
  assert.deepEqual(speakerOrder(lines), ['me', 's2', 's1', 's3']);
  assert.deepEqual(speakerOrder([{ speaker: 's1' }]), ['s1']);
  assert.deepEqual(speakerOrder(null), []);
});

test('isTalkingNow holds for less than 3,500 ms', () => {
  assert.equal(isTalkingNow(1000, 1000 + 3499), true);
  assert.equal(isTalkingNow(1000, 1000 + 3500), false);
});

test('fixScope: line for me and named speakers, else speaker', () => {
  const names = { s1: 'Bea', s2: '' };
  const cases = [
    ['me', names, 'line'],
    ['s1', names, 'line'],
    ['s2', names, 'speaker'],
    ['s3', names, 'speaker'],
    ['s3', undefined, 'speaker'],
  ];
  for (const [key, map, want] of cases) assert.equal(fixScope(key, map), want, key);
});

test('talkStatus', () => {
  assert.deepEqual(talkStatus(['s1', 'Bea'], ['s1', 'Bea']), { now: 'Bea', after: null });
  assert.deepEqual(talkStatus(['s1', 'Bea'], ['s2', 'Speaker 2']), { now: 'Bea', after: 'Speaker 2' });
  assert.deepEqual(talkStatus(['s1', 'Bea'], null), { now: 'Bea', after: null });
  assert.deepEqual(talkStatus(null, ['s2', 'Speaker 2']), { now: '—', after: null });
  assert.deepEqual(talkStatus(null, null), { now: '—', after: null });
});

// ---- text ----

test('escapeHtml keeps the single quote; parseClock', () => {
  assert.equal(escapeHtml(`a & <b> "c" 'd'`), `a &amp; &lt;b&gt; &quot;c&quot; 'd'`);
  assert.equal(parseClock('12:05'), 725_000);
  assert.equal(parseClock('0:30'), 30_000);
  assert.equal(parseClock('1:02:03'), 3_723_000);
});

test('renderInline: time and snip chips', () => {
  const cases = [
    ['[12:05]', '<button type="button" class="tchip" data-ms="725000">12:05</button>'],
    ['[0:30 intro]', '<button type="button" class="tchip" data-ms="30000">0:30 intro</button>'],
    ['see [1:02:03 snip](shot.png) here', 'see <button type="button" class="tchip" data-ms="3723000" data-img="1">1:02:03 snip</button> here'],
    ['[4:00 screenshot]', '<button type="button" class="tchip" data-ms="240000" data-img="1">4:00 snip</button>'],
    ['[1:2]', '[1:2]'],
    ['[12:5]', '[12:5]'],
    ['[123:45]', '[123:45]'],
    [`[0:30 ${'x'.repeat(40)}]`, `<button type="button" class="tchip" data-ms="30000">0:30 ${'x'.repeat(40)}</button>`],
    [`[0:30 ${'x'.repeat(41)}]`, `[0:30 ${'x'.repeat(41)}]`],
    [`[0:30 ${'&'.repeat(40)}]`, `<button type="button" class="tchip" data-ms="30000">0:30 ${'&amp;'.repeat(40)}</button>`],
    [`[0:30 ${'<'.repeat(41)}]`, `[0:30 ${'&lt;'.repeat(41)}]`],
  ];
  for (const [md, want] of cases) assert.equal(renderInline(md), want, md);
});

test('renderInline: emphasis, code, images and links', () => {
  const cases = [
    ['**bold** and *it*', '<strong>bold</strong> and <em>it</em>'],
    ['*it* start', '<em>it</em> start'],
    ['a `x < y` b', 'a <code>x &lt; y</code> b'],
    ['**unbalanced', '**unbalanced'],
    ['before ![alt](pic.png) after', 'before  after'],
    ['[site](https://example.com/a?b=1)', '<span class="mdlink" title="https://example.com/a?b=1">site</span>'],
    ['[site](http://example.com)', '<span class="mdlink" title="http://example.com">site</span>'],
    ['[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    ['[x](https://a b)', '[x](https://a b)'],
    ['[x](ftp://host/file)', '[x](ftp://host/file)'],
    // The quote stays escaped inside the tooltip: no attribute can be added.
    ['[x](https://e.com/"onmouseover="alert(1))', '<span class="mdlink" title="https://e.com/&quot;onmouseover=&quot;alert(1">x</span>)'],
  ];
  for (const [md, want] of cases) assert.equal(renderInline(md), want, md);
});

test('renderMarkdown: headings', () => {
  const cases = [
    ['# One', '<h2>One</h2>'],
    ['## Two', '<h3>Two</h3>'],
    ['### Three', '<h4>Three</h4>'],
    ['#### Four', '<h4>Four</h4>'],
    ['##### Five', '<p>##### Five</p>'],
    ['#NoSpace', '<p>#NoSpace</p>'],
  ];
  for (const [md, want] of cases) assert.equal(renderMarkdown(md), want, md);
  assert.equal(renderMarkdown('##\t\n\nword'), '<p>##</p>\n<p>word</p>');
  assert.equal(renderMarkdown('## Heading\n\nword'), '<h3>Heading</h3>\n<p>word</p>');
});

test('renderMarkdown: lists, numbered items and tasks', () => {
  assert.equal(
    renderMarkdown('- one\n2. two\n  * sub\n- [ ] open\n- [x] done\n* [X] also\n-  [x]nospace\n\nafter'),
    [
      '<ul>',
      '<li>one</li>',
      '<li>two</li>',
      '<li class="sub">sub</li>',
      '<li><span class="box" aria-hidden="true"></span>open</li>',
      '<li><span class="box done" aria-hidden="true"></span>done</li>',
      '<li><span class="box done" aria-hidden="true"></span>also</li>',
      '<li>[x]nospace</li>',
      '</ul>',
      '<p>after</p>',
    ].join('\n'),
  );
  assert.equal(renderMarkdown('1. a\r\n2) b'), '<ul>\n<li>a</li>\n<li>b</li>\n</ul>');
  assert.equal(renderMarkdown('- a\ntext'), '<ul>\n<li>a</li>\n</ul>\n<p>text</p>');
});

test('renderMarkdown: tables', () => {
  assert.equal(
    renderMarkdown('| Who | What |\n|:---|---:|\n| Ada | *plan* |\n| Bea | <b> |\nafter'),
    [
      '<table><thead><tr><th>Who</th><th>What</th></tr></thead><tbody>',
      '<tr><td>Ada</td><td><em>plan</em></td></tr>',
      '<tr><td>Bea</td><td>&lt;b&gt;</td></tr>',
      '</tbody></table>',
      '<p>after</p>',
    ].join('\n'),
  );
  // A table after a list closes the list; a list line after a table closes the table.
  assert.equal(
    renderMarkdown('- a\n| h |\n- b'),
    '<ul>\n<li>a</li>\n</ul>\n<table><thead><tr><th>h</th></tr></thead><tbody>\n</tbody></table>\n<ul>\n<li>b</li>\n</ul>',
  );
});

test('renderMarkdown: images are dropped, a lone image line leaves no paragraph', () => {
  assert.equal(renderMarkdown('![a](x.png)'), '');
  assert.equal(renderMarkdown('text\n  ![a](x.png)  \nmore'), '<p>text</p>\n<p>more</p>');
});

test('renderMarkdown: hostile input stays text', () => {
  const md = '<script>alert(1)</script>\n"><img src=x onerror=alert(1)>\n[go](javascript:alert(1))\n**a [b *c';
  const html = renderMarkdown(md);
  assert.equal(
    html,
    [
      '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>',
      '<p>&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</p>',
      '<p>[go](javascript:alert(1))</p>',
      '<p>**a [b *c</p>',
    ].join('\n'),
  );
});

test('renderCited: known numbers become buttons, others stay as typed', () => {
  const labels = { 2: 'Standup <3 May>' };
  const lookup = (n) => labels[n] ?? null;
  assert.equal(
    renderCited('See [2] and [3] and [123].', lookup),
    '<p>See <button type="button" class="cite" data-n="2">Standup &lt;3 May&gt;</button> and [3] and [123].</p>',
  );
  assert.equal(renderCited('- point [2]', lookup), '<ul>\n<li>point <button type="button" class="cite" data-n="2">Standup &lt;3 May&gt;</button></li>\n</ul>');
  assert.equal(renderCited('[02]', (n) => (n === 2 ? '' : null)), '<p><button type="button" class="cite" data-n="2">[02]</button></p>');
  const html = renderCited('a\u00032\u0004b \u0003 [2] \u0004', lookup);
  assert.doesNotMatch(html, /[\u0003\u0004]/);
  assert.equal(html, '<p>a2b  <button type="button" class="cite" data-n="2">Standup &lt;3 May&gt;</button></p>');
  assert.equal(renderCited('[2]', null), '<p>[2]</p>');
});

// ---- manual links ----

// The back end's allow-list for the product site: docs/, docs/<slug>/ or docs/<slug>/#<anchor>.
function allowedByBackEnd(url) {
  const base = `${DOCS_BASE}/`;
  if (!url.startsWith(base)) return false;
  const rest = url.slice(base.length);
  if (rest === 'docs/' || rest === 'changelog/') return true;
  return /^docs\/[a-z0-9-]+\/(#[a-z0-9-]+)?$/.test(rest);
}

test('manualUrl builds allowed addresses for every page', () => {
  assert.match(DOCS_BASE, /^https:\/\/[a-z0-9.-]+$/);
  assert.equal(manualUrl('home'), `${DOCS_BASE}/docs/getting-started/#home`);
  assert.equal(manualUrl('models'), `${DOCS_BASE}/docs/models/`);
  assert.equal(manualUrl('nope'), `${DOCS_BASE}/docs/`);
  assert.equal(manualUrl(undefined), `${DOCS_BASE}/docs/`);
  assert.equal(manualUrl('toString'), `${DOCS_BASE}/docs/`);
  assert.equal(Object.keys(MANUAL_PAGES).length, 28);
  for (const id of Object.keys(MANUAL_PAGES)) assert.ok(allowedByBackEnd(manualUrl(id)), `${id}: ${manualUrl(id)}`);
  assert.ok(allowedByBackEnd(manualUrl('nope')));
});

// ---- name picker ----

test('pickList ranks, adds the typed name first and skips blanks', () => {
  const rows = pickList({ query: 'an', known: ['Joanna', 'Dr Anders', 'Anna', 'Bob', '  ', ''] });
  assert.deepEqual(rows.map((r) => [r.kind, r.name]), [
    ['add', 'an'],
    ['person', 'Anna'],
    ['person', 'Dr Anders'],
    ['person', 'Joanna'],
  ]);
  assert.equal(matchRank('Anna', 'an'), 0);
  assert.equal(matchRank('Dr Anders', 'an'), 1);
  assert.equal(matchRank('Joanna', 'an'), 2);
  assert.equal(matchRank('Bob', 'an'), -1);
  assert.equal(matchRank('Mary-Jane Watson', 'jan wat'), 1);
});

test('pickList: accents fold, no add row for a listed or excluded name', () => {
  assert.equal(normName(' José '), 'jose');
  assert.equal(matchRank('jose', 'José'), 0);
  assert.deepEqual(pickList({ query: 'José', known: ['jose'] }), [{ kind: 'person', name: 'jose', holder: null }]);
  assert.deepEqual(pickList({ query: 'ada', exclude: ['Ada'], known: ['Ada', 'Adam'] }), [{ kind: 'person', name: 'Adam', holder: null }]);
  assert.deepEqual(pickList({ query: 'new', allowNew: false, known: [] }), []);
  assert.deepEqual(pickList({ query: '   ', known: [] }), []);
});

test('pickList: order recent, holders, known; holders named; duplicates once', () => {
  const rows = pickList({
    query: '',
    recent: ['Cy', 'ada'],
    holders: { Ada: 'Speaker 1', Zed: 'Speaker 4', '': 'Speaker 9' },
    known: ['Bea', 'ADA', 'Cy'],
  });
  assert.deepEqual(rows, [
    { kind: 'person', name: 'Cy', holder: null },
    { kind: 'person', name: 'ada', holder: 'Speaker 1' },
    { kind: 'person', name: 'Zed', holder: 'Speaker 4' },
    { kind: 'person', name: 'Bea', holder: null },
  ]);
});

test('pickList keeps at most 50 people and survives odd names', () => {
  const known = Array.from({ length: 80 }, (_, i) => `Person ${i}`);
  const rows = pickList({ query: 'person', known });
  assert.equal(rows.length, 51);
  assert.equal(rows[0].kind, 'add');
  assert.equal(rows[1].name, 'Person 0');
  assert.equal(rows.filter((r) => r.kind === 'person').length, 50);
  const odd = ['\u0301\u0308', '🙂🙂', 'x'.repeat(300), '\t', null, 7];
  assert.deepEqual(
    pickList({ query: '', known: odd, holders: { '\u0301': 'Speaker 2' } }).map((r) => r.name),
    ['🙂🙂', 'x'.repeat(300)],
  );
  assert.deepEqual(pickList({ query: '🙂', known: odd }).map((r) => [r.kind, r.name]), [['add', '🙂'], ['person', '🙂🙂']]);
  // A query of combining marks alone is no name: nothing to add, every name matches.
  assert.deepEqual(pickList({ query: '\u0301', known: ['Ada'] }), [{ kind: 'person', name: 'Ada', holder: null }]);
});

test('moveHighlight wraps and chosenName follows the rules', () => {
  assert.equal(moveHighlight(-1, 3, 'ArrowDown'), 0);
  assert.equal(moveHighlight(2, 3, 'ArrowDown'), 0);
  assert.equal(moveHighlight(-1, 3, 'ArrowUp'), 2);
  assert.equal(moveHighlight(0, 3, 'ArrowUp'), 2);
  assert.equal(moveHighlight(1, 3, 'ArrowUp'), 0);
  assert.equal(moveHighlight(1, 0, 'ArrowDown'), -1);
  const rows = [{ name: 'Anna' }, { name: 'Joanna' }];
  assert.equal(chosenName(rows, 1, 'an', true), 'Joanna');
  assert.equal(chosenName(rows, -1, '  ', true), null);
  assert.equal(chosenName(rows, -1, ' an ', true), 'an');
  assert.equal(chosenName(rows, -1, 'an', false), 'Anna');
  assert.equal(chosenName([], -1, 'an', false), null);
});

test('placePopup: below, above, pinned, clamped', () => {
  const anchor = (top, bottom, left = 100) => ({ top, bottom, left });
  assert.deepEqual(placePopup(anchor(80, 100), 1000, 600), { left: 100, width: 340, top: 104, maxHeight: 488 });
  assert.deepEqual(placePopup(anchor(312, 450), 1000, 600), { left: 100, width: 340, bottom: 292, maxHeight: 300 });
  assert.deepEqual(placePopup(anchor(311, 450), 1000, 600), { left: 100, width: 340, top: 8, maxHeight: 584 });
  assert.equal(placePopup(anchor(80, 100, 2), 1000, 600).left, 8);
  assert.equal(placePopup(anchor(80, 100, 900), 1000, 600).left, 1000 - 340 - 8);
  assert.deepEqual(placePopup(anchor(80, 100, 50), 300, 600), { left: 8, width: 284, top: 104, maxHeight: 488 });
  assert.equal(placePopup(anchor(80, 100), 1000, 600, 500).top, 8);
});
