// The subtitle exports read by two common parsers: every cue with its times, voice and text,
// also for texts with "<", "&", "-->" and line breaks. WRITE_SUBTITLES names the program that
// writes the files (tests/notes/subtitles/write_subtitles.cpp).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import webvtt from 'webvtt-parser';
import srt from 'srt-parser-2';

const { WebVTTParser } = webvtt;
const SrtParser = srt.default ?? srt;

const dir = mkdtempSync(join(tmpdir(), 'qvr-subtitles-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
execFileSync(process.env.WRITE_SUBTITLES, [dir]);
const read = (name) => readFileSync(join(dir, name), 'utf8');
// The full table of named character references (the parser's spec-compliant mode).
const entities = JSON.parse(readFileSync(new URL('node_modules/webvtt-parser/html-entities.json', import.meta.url), 'utf8'));

const texts = ['Hello', 'a < b & c --> d', 'first line second line after a blank', '<b>not a tag</b> &amp; plain'];

test('webvtt-parser reads every cue without an error', () => {
  const tree = new WebVTTParser(entities).parse(read('transcript.vtt'), 'metadata');
  assert.deepEqual(tree.errors, []);
  assert.deepEqual(
    tree.cues.map((c) => [c.startTime, c.endTime]),
    [
      [65.432, 67],
      [68, 68.5],
      [70, 73],
      [3725, 3728],
    ],
  );
  const voices = tree.cues.map((c) => {
    const [v, ...rest] = c.tree.children;
    assert.equal(rest.length, 0);
    assert.equal(v.name, 'v');
    return [v.value, v.children.map((t) => t.value).join('')];
  });
  assert.deepEqual(voices, [
    ['Anna', texts[0]],
    ['Bork & Co', texts[1]],
    ['Anna', texts[2]],
    ['Bork & Co', texts[3]],
  ]);
});

test('srt-parser-2 reads every cue', () => {
  const cues = new SrtParser().fromSrt(read('transcript.srt'));
  assert.deepEqual(
    cues.map((c) => [c.id, c.startTime, c.endTime, c.text]),
    [
      ['1', '00:01:05,432', '00:01:07,000', `Anna: ${texts[0]}`],
      ['2', '00:01:08,000', '00:01:08,500', `Bo>rk & Co: ${texts[1]}`],
      ['3', '00:01:10,000', '00:01:13,000', `Anna: ${texts[2]}`],
      ['4', '01:02:05,000', '01:02:08,000', `Bo>rk & Co: ${texts[3]}`],
    ],
  );
});
