// The Connectors page's request lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callText, callTime } from '../../src/pages/connectors/connectors.js';

test('connector requests: the four tools by label, what after a colon, others by their own name', () => {
  const cases = [
    [{ tool: 'search_notes', what: 'budget' }, 'Searched: budget'],
    [{ tool: 'list_notes', what: null }, 'Listed notes'],
    [{ tool: 'read_note', what: 'Roadmap review' }, 'Read: Roadmap review'],
    [{ tool: 'get_action_items', what: '' }, 'Action items'],
    [{ tool: 'summon_pony', what: '<b>x</b>' }, 'summon_pony: <b>x</b>'],
  ];
  for (const [call, text] of cases) assert.equal(callText(call), text);
  assert.match(callTime('2026-12-16T12:05:00Z', 'en-US'), /^Dec 1[67], \d{1,2}:05\s[AP]M$/);
  assert.equal(callTime('not a time', 'en-US'), '');
});
