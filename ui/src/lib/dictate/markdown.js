// A small Markdown renderer for summaries, answers and notes. Everything is escaped first and
// markup is added afterwards, so the only HTML in the output is the renderer's own. Links are
// never clickable; clocks in square brackets become time chips, and numbered citations buttons.

// "&", "<", ">" and the double quote; the single quote stays.
export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// "m:ss" or "h:mm:ss" → milliseconds.
export function parseClock(text) {
  const parts = String(text ?? '')
    .split(':')
    .map(Number);
  if (parts.length === 2) return (parts[0] * 60 + parts[1]) * 1000;
  if (parts.length === 3) return (parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000;
  return NaN;
}

const CLOCK = '\\d{1,2}:\\d{2}(?::\\d{2})?';
const SNIP_CHIP = new RegExp(`\\[(${CLOCK}) (?:snip|image|screenshot)\\](?:\\([^)]*\\))?`, 'g');
// The label's 1 to 40 characters (UTF-16 units, as the pages count) are counted before
// escaping: an entity is one character.
const TIME_CHIP = new RegExp(`\\[(${CLOCK})(?: ([^\\]]{1,240}))?\\]`, 'g');
const unescaped = (html) => html.replace(/&(?:amp|lt|gt|quot);/g, '_');
const IMAGE = /!\[[^\]]*\]\([^)]*\)/g;
const LINK = /\[([^\]]*)\]\((https?:\/\/[^\s)]+)\)/g;

// One line of text → HTML.
export function renderInline(line) {
  return escapeHtml(line)
    .replace(SNIP_CHIP, (_, clock) => `<button type="button" class="tchip" data-ms="${parseClock(clock)}" data-img="1">${clock} snip</button>`)
    .replace(TIME_CHIP, (whole, clock, label) =>
      label !== undefined && unescaped(label).length > 40
        ? whole
        : `<button type="button" class="tchip" data-ms="${parseClock(clock)}">${clock}${label !== undefined ? ` ${label}` : ''}</button>`,
    )
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*([^*]+)\*/g, '$1<em>$2</em>')
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(IMAGE, '')
    .replace(LINK, '<span class="mdlink" title="$2">$1</span>');
}

const HEADING = /^(#{1,4})\s+(.*)$/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const TASK = /^\[([ xX])\]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const SEPARATOR_CELL = /^:?-*:?$/;
const LONE_IMAGE = /^\s*!\[[^\]]*\]\([^)]*\)\s*$/;

function tableCells(line) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((c) => c.trim());
}

// Markdown text → HTML, one output line per block element line.
export function renderMarkdown(text) {
  const out = [];
  let open = null; // null, 'list' or 'table'
  const close = () => {
    if (open === 'list') out.push('</ul>');
    else if (open === 'table') out.push('</tbody></table>');
    open = null;
  };
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    const line = raw.replace(/\s+$/, '');
    if (line === '') {
      close();
      continue;
    }
    if (line.trimStart().startsWith('|')) {
      const cells = tableCells(line);
      if (cells.every((c) => SEPARATOR_CELL.test(c))) continue;
      if (open === 'table') {
        out.push(`<tr>${cells.map((c) => `<td>${renderInline(c)}</td>`).join('')}</tr>`);
      } else {
        close();
        out.push(`<table><thead><tr>${cells.map((c) => `<th>${renderInline(c)}</th>`).join('')}</tr></thead><tbody>`);
        open = 'table';
      }
      continue;
    }
    if (open === 'table') close();
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      const level = Math.min(heading[1].length + 1, 4);
      out.push(`<h${level}>${renderInline(heading[2])}</h${level}>`);
      continue;
    }
    const item = BULLET.exec(line) ?? NUMBERED.exec(line);
    if (item) {
      if (open !== 'list') {
        out.push('<ul>');
        open = 'list';
      }
      const sub = /^\s{2,}/.test(line) ? ' class="sub"' : '';
      const task = BULLET.test(line) ? TASK.exec(item[1]) : null;
      const body = task ? `<span class="box${task[1] === ' ' ? '' : ' done'}" aria-hidden="true"></span>${renderInline(task[2])}` : renderInline(item[1]);
      out.push(`<li${sub}>${body}</li>`);
      continue;
    }
    close();
    if (LONE_IMAGE.test(line)) continue;
    out.push(`<p>${renderInline(line)}</p>`);
  }
  close();
  return out.join('\n');
}

const CITE_OPEN = '\u0003';
const CITE_CLOSE = '\u0004';

function lookUp(lookup, n) {
  if (!lookup) return null;
  const v = typeof lookup === 'function' ? lookup(n) : lookup instanceof Map ? lookup.get(n) : lookup[n];
  return v === undefined || v === null || v === false ? null : String(v);
}

// As renderMarkdown, with "[N]" (one or two digits) turned into a citation button when the
// lookup knows N; other numbers stay as typed.
export function renderCited(text, lookup) {
  const labels = new Map();
  const marked = String(text ?? '')
    .replace(/[\u0003\u0004]/g, '')
    .replace(/\[(\d{1,2})\]/g, (whole, digits) => {
      const n = Number(digits);
      const label = lookUp(lookup, n);
      if (label === null) return whole;
      labels.set(digits, label);
      return `${CITE_OPEN}${digits}${CITE_CLOSE}`;
    });
  return renderMarkdown(marked)
    .replace(/\u0003(\d{1,2})\u0004/g, (_, digits) => {
      const label = labels.get(digits);
      const shown = label ? escapeHtml(label) : `[${digits}]`;
      return `<button type="button" class="cite" data-n="${Number(digits)}">${shown}</button>`;
    })
    .replace(/[\u0003\u0004]/g, '');
}
