// The font report's wording for each outcome of loading the two faces (a stand-in font set).
import { test } from 'node:test';
import assert from 'node:assert/strict';

const sent = [];
globalThis.__QVR_SHELL__ = {
  invoke: async (command, args) => {
    sent.push({ command, args });
    throw 'Still starting; try again in a moment'; // ignored
  },
};
const { fontReport } = await import('../../src/lib/fonts.js');

const networkError = () => Object.assign(new Error('A network error occurred.'), { name: 'NetworkError' });
const fontSet = (sans, mono) => ({
  load: async (spec) => {
    const outcome = spec.includes('Mono') ? mono : sans;
    if (outcome instanceof Error) throw outcome;
    return outcome ? [{ status: 'loaded' }] : [];
  },
});

test('the report names each face or its fallback', async () => {
  const cases = [
    [fontSet(true, true), 'Geist + Geist Mono'],
    [fontSet(networkError(), true), 'fallback (Geist missing) + Geist Mono'],
    [fontSet(true, false), 'Geist + fallback mono'],
    [fontSet(false, networkError()), 'fallback (Geist missing) + fallback mono'],
    [fontSet(new TypeError('bad'), true), 'fallback (fonts failed to load)'],
    [undefined, 'fallback (fonts failed to load)'],
  ];
  for (const [fonts, want] of cases) {
    sent.length = 0;
    assert.equal(await fontReport('pill', fonts), want);
    assert.deepEqual(sent, [{ command: 'ui_font', args: { label: 'pill', font: want } }]);
  }
});
