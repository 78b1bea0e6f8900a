// The window-wide register of the playing audio element.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { claim, playing, release } from '../../src/lib/playing.js';

const player = (name) => ({ name, paused: false, pause() { this.paused = true; } });

test('claiming pauses the holder before; only the holder releases', () => {
  const a = player('a');
  const b = player('b');
  claim(a);
  assert.equal(playing(), a);
  claim(a);
  assert.equal(a.paused, false, 'claiming again keeps it playing');
  claim(b);
  assert.equal(a.paused, true);
  assert.equal(playing(), b);
  release(a);
  assert.equal(playing(), b, 'a former holder does not clear the register');
  release(b);
  assert.equal(playing(), null);
});
