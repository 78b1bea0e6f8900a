// The export page builder: turns one note into the documents that leave the program with its
// template's branding. Three modes share one gathered input:
// - "print": the print page the back end prints to PDF (and the Word and PDF previews);
// - "file":  the standalone HTML e-mail file (one table, a dark-scheme block, logos inside);
// - "email": the same table alone, the fragment "Copy for email" puts on the clipboard beside
//            the plain-text body.
// The back end supplies the branded content ("notes_branded") and the image bytes
// ("notes_image_bytes"); everything else is built here.
import { api, formatClock, speakerName } from '../api.js';
import { escapeHtml, renderMarkdown } from '../dictate/markdown.js';
import { DEFAULT_BRANDING, accentOf, brandLogoBox, flattenLogo } from './branding.js';

export const PRINT_FONTS = '"Segoe UI", Arial, Helvetica, sans-serif';
export const EMAIL_FONTS = "'Segoe UI', Arial, Helvetica, sans-serif";
const INK = '#1a1b1e';
const MUTED = '#6b6e75';
const RULE = '#d0d3d9';
const HEAD_BG = '#f2f3f5';
const TASK = '#2b5bd7';

// Bytes are turned into text this many at a time, so a large image never overflows the stack.
const BASE64_CHUNK = 32768;

// Bytes (an ArrayBuffer, a typed array or a list of numbers) as Base64.
export function base64OfBytes(bytes) {
  const view =
    bytes instanceof ArrayBuffer
      ? new Uint8Array(bytes)
      : ArrayBuffer.isView(bytes)
        ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : Uint8Array.from(bytes ?? []);
  const parts = [];
  for (let i = 0; i < view.length; i += BASE64_CHUNK) parts.push(String.fromCharCode.apply(null, view.subarray(i, i + BASE64_CHUNK)));
  return btoa(parts.join(''));
}

// The footer text as a CSS string for the page footer: one line, nothing in it able to end the
// string or the style element ("<" as its CSS escape, since footers can come from an imported
// settings archive).
export function cssString(text) {
  const body = String(text ?? '')
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"')
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/</g, '\\3C ');
  return `"${body}"`;
}

const trimmed = (v) => String(v ?? '').trim();
const brandingOf = (b) => ({ ...DEFAULT_BRANDING, ...(b?.branding ?? {}) });
const placementOf = (branding) => trimmed(branding.placement) || 'left';
const hasFooter = (branding) => Boolean(branding.footer) && trimmed(branding.footer_text) !== '';

// ---- gathering ----

function imageCaption(image) {
  const caption = String(image.caption ?? '') !== '' ? image.caption : (image.source ?? '');
  return `${formatClock(image.offset_ms)} ${caption}`;
}

async function imageBytes(id, file) {
  const answer = await api.notesImageBytes(id, file);
  if (answer === null || answer === undefined) throw new Error('no bytes');
  return answer;
}

// The builders' input for a note, the part exported and the options. A failing "notes_branded"
// fails it; an image whose bytes can't be read is left out.
export async function gatherInput(note, part, opts) {
  const o = opts ?? {};
  const branded = await api.notesBranded(note.id, o);
  const b = { ...branded, markdown: part === 'summary' ? (branded?.markdown ?? '') : '' };
  const images = [];
  if (o.images) {
    for (const image of note.images ?? []) {
      try {
        const bytes = await imageBytes(note.id, image.file);
        images.push({ src: `data:image/png;base64,${base64OfBytes(bytes)}`, caption: imageCaption(image) });
      } catch {
        // left out: the rest of the document is built
      }
    }
  }
  let transcript = [];
  if (part !== 'summary' || o.transcript) {
    const speakers = note.speakers ?? [];
    transcript = (note.segments ?? []).map((s) => {
      const speaker = speakers.find((p) => p.key === s.speaker);
      return { t: formatClock(s.start_ms), who: speaker ? speakerName(speaker) : String(s.speaker ?? ''), text: String(s.text ?? '') };
    });
  }
  return { b, showTitle: Boolean(o.title), images, transcript };
}

// The HTML text of one mode ("print" when not given) for a note, a part and the options.
export async function buildExportDocument(note, part, opts, mode = 'print') {
  const input = await gatherInput(note, part, opts);
  if (mode === 'file') return buildEmailFile(input);
  if (mode === 'email') return buildEmailBody(input, 'email');
  return buildPrintPage(input);
}

// Puts the branded summary on the clipboard as an e-mail fragment and a plain-text body.
export async function copyForEmail(note, opts) {
  const input = await gatherInput(note, 'summary', opts);
  const raster = input.b.logos?.light_raster;
  if (raster?.data_url) {
    try {
      input.flatLogo = await flattenLogo(raster.data_url);
    } catch {
      // the raster itself is used
    }
  }
  return api.notesCopyEmail(buildEmailBody(input, 'email'), plainTextBody(input));
}

// ---- the print page ----

function printStyles(branding) {
  const accent = accentOf(branding);
  const rule = [];
  const css = (selector, body) => rule.push(`${selector} { ${body} }`);
  const footer = hasFooter(branding) ? ` @bottom-center { content: ${cssString(trimmed(branding.footer_text))}; font: 8.5pt ${PRINT_FONTS}; color: ${MUTED}; }` : '';
  rule.push(`@page { margin: 16mm 16mm 18mm;${footer} }`);
  css('*', '-webkit-print-color-adjust: exact; print-color-adjust: exact;');
  css('body', `font-family: ${PRINT_FONTS}; color: ${INK}; font-size: 11pt; line-height: 1.5; margin: 0;`);
  css('.brand', `text-align: ${placementOf(branding)}; padding-bottom: 8pt; border-bottom: 1.5pt solid ${accent ?? RULE}; margin-bottom: 14pt;`);
  css('.brand img', 'display: inline-block;');
  css('.bname', 'font-weight: 600; font-size: 11pt; margin-top: 4pt;');
  css('.bline', `color: ${MUTED}; font-size: 9pt;`);
  css('h1', 'font-size: 18pt; margin: 0 0 2pt;');
  css('.meta', `color: ${MUTED}; font-size: 9.5pt; margin-bottom: 12pt;`);
  css('h2, h3', `font-size: 12.5pt; margin: 14pt 0 4pt; color: ${accent ?? INK}; break-after: avoid;`);
  css('h4', `font-size: 11pt; margin: 10pt 0 2pt; color: ${accent ?? INK};`);
  css('p', 'margin: 3pt 0;');
  css('ul', 'margin: 3pt 0; padding-left: 18pt;');
  css('li', 'margin: 2pt 0;');
  css('li:has(.box)', 'list-style: none;');
  css('.box', `display: inline-block; width: 8pt; height: 8pt; border: 1pt solid ${accent ?? TASK}; border-radius: 50%; margin: 0 6pt 0 -14pt;`);
  css('.box.done', `background: ${accent ?? TASK};`);
  css('.tchip', `font: 9pt Consolas, monospace; color: ${accent ?? TASK}; background: none; border: 0; padding: 0;`);
  css('table', 'border-collapse: collapse; width: 100%; margin: 6pt 0 10pt; font-size: 10pt;');
  css('th, td', `border: 0.5pt solid ${RULE}; padding: 3pt 6pt; text-align: left; vertical-align: top;`);
  css('th', `background: ${HEAD_BG};`);
  css('.line', 'display: flex; gap: 10pt; margin: 3pt 0; page-break-inside: avoid;');
  css('.t', `width: 44pt; flex-shrink: 0; font: 9pt Consolas, monospace; color: ${MUTED}; padding-top: 1.5pt;`);
  css('.who', 'width: 80pt; flex-shrink: 0; font-weight: 600;');
  css('figure', 'margin: 8pt 0; page-break-inside: avoid;');
  css('figure img', 'max-width: 100%; max-height: 360pt; border: 0.5pt solid #ccc;');
  css('figcaption', `font-size: 9pt; color: ${MUTED};`);
  return rule.join('\n');
}

function printBrand(b, branding) {
  const parts = [];
  const light = b.logos?.light;
  if (light?.data_url) {
    const box = brandLogoBox(light, b.logos?.light_raster, branding);
    parts.push(`<img src="${escapeHtml(light.data_url)}" width="${box.width}" height="${box.height}" alt="">`);
  }
  const header = trimmed(branding.header);
  const line = trimmed(branding.header_line);
  if (header) parts.push(`<div class="bname">${escapeHtml(header)}</div>`);
  if (line) parts.push(`<div class="bline">${escapeHtml(line)}</div>`);
  if (parts.length === 0 && !accentOf(branding)) return '';
  return `<div class="brand">${parts.join('')}</div>`;
}

// The print page of the gathered input.
export function buildPrintPage(input) {
  const { b } = input;
  const branding = brandingOf(b);
  const title = escapeHtml(b.title ?? '');
  const body = [printBrand(b, branding)];
  if (input.showTitle) body.push(`<h1>${title}</h1><div class="meta">${escapeHtml(b.meta ?? '')}</div>`);
  if (b.markdown) body.push(renderMarkdown(b.markdown));
  if (input.images.length > 0) {
    body.push('<h2>Images</h2>');
    for (const image of input.images) body.push(`<figure><img src="${escapeHtml(image.src)}" alt=""><figcaption>${escapeHtml(image.caption)}</figcaption></figure>`);
  }
  if (input.transcript.length > 0) {
    body.push('<h2>Transcript</h2>');
    for (const l of input.transcript)
      body.push(`<div class="line"><span class="t">${escapeHtml(l.t)}</span><span class="who">${escapeHtml(l.who)}</span><span>${escapeHtml(l.text)}</span></div>`);
  }
  return (
    '<!doctype html>\n<html><head><meta charset="utf-8">' +
    `<title>${title}</title><style>\n${printStyles(branding)}\n</style></head>\n<body>\n${body.filter(Boolean).join('\n')}\n</body></html>\n`
  );
}

// ---- the e-mail table ----

const TIME_STYLE = `font-family:Consolas,monospace;font-size:12px;color:${MUTED}`;

const MAIL_STYLES = (accent) => [
  ['h2', `margin:18px 0 6px;font-size:18px;font-weight:600;color:${accent ?? INK}`],
  ['h3', `margin:18px 0 6px;font-size:16px;font-weight:600;color:${accent ?? INK}`],
  ['h4', `margin:12px 0 4px;font-size:14px;font-weight:600;color:${accent ?? INK}`],
  ['p', 'margin:4px 0 8px'],
  ['p.qvr-task', 'margin:2px 0'],
  ['ul', 'margin:4px 0 8px;padding-left:22px'],
  ['li', 'margin:2px 0'],
  ['table', 'border-collapse:collapse;width:100%;margin:8px 0 12px;font-size:13px'],
  ['th', `border:1px solid ${RULE};padding:5px 8px;text-align:left;vertical-align:top;background:${HEAD_BG};font-weight:600`],
  ['td', `border:1px solid ${RULE};padding:5px 8px;text-align:left;vertical-align:top`],
  ['code', 'font-family:Consolas,monospace;font-size:12px'],
];

const isTaskText = (text) => text.startsWith('☐ ') || text.startsWith('☑ ');

// The rendered summary with inline styles for mail apps: tasks as ☐/☑ text (a list of tasks only
// as paragraphs, without bullets), time chips as plain spans, every element styled inline.
export function inlineForEmail(html, accent) {
  const doc = new DOMParser().parseFromString(`<div id="qvr-wrap">${html}</div>`, 'text/html');
  const wrap = /** @type {HTMLElement} */ (doc.getElementById('qvr-wrap'));
  for (const box of [...wrap.querySelectorAll('.box')]) box.replaceWith(doc.createTextNode(box.classList.contains('done') ? '☑ ' : '☐ '));
  for (const button of [...wrap.querySelectorAll('button')]) {
    const span = doc.createElement('span');
    span.textContent = button.textContent;
    span.setAttribute('style', TIME_STYLE);
    button.replaceWith(span);
  }
  for (const li of wrap.querySelectorAll('li.sub')) li.removeAttribute('class');
  for (const ul of [...wrap.querySelectorAll('ul')]) {
    const items = [...ul.children].filter((c) => c.tagName === 'LI');
    if (items.length === 0 || !items.every((li) => isTaskText(li.textContent ?? ''))) continue;
    const div = doc.createElement('div');
    for (const li of items) {
      const p = doc.createElement('p');
      p.className = 'qvr-task';
      p.innerHTML = li.innerHTML;
      div.append(p);
    }
    ul.replaceWith(div);
  }
  for (const [selector, style] of MAIL_STYLES(accent)) for (const el of wrap.querySelectorAll(selector)) el.setAttribute('style', style);
  for (const table of wrap.querySelectorAll('table')) {
    table.setAttribute('cellpadding', '0');
    table.setAttribute('cellspacing', '0');
  }
  for (const p of wrap.querySelectorAll('p.qvr-task')) p.removeAttribute('class');
  return wrap.innerHTML;
}

function mailLogo(cls, src, box, alt, display) {
  return `<img class="${cls}" src="${escapeHtml(src)}" width="${box.width}" height="${box.height}" alt="${alt}" style="display:${display};border:0;width:${box.width}px;height:${box.height}px">`;
}

// The e-mail table ("email": the clipboard fragment; "file": with the dark logo for the HTML file).
export function buildEmailBody(input, mode = 'email') {
  const { b } = input;
  const branding = brandingOf(b);
  const accent = accentOf(branding);
  const placement = placementOf(branding);
  const header = trimmed(branding.header);
  const line = trimmed(branding.header_line);
  const light = b.logos?.light_raster;
  const dark = b.logos?.dark_raster;
  const rows = [];
  if (light?.data_url || header || line || accent) {
    const cell = [];
    if (light?.data_url) {
      const src = mode === 'email' && input.flatLogo ? input.flatLogo : light.data_url;
      cell.push(mailLogo('quevra-light', src, brandLogoBox(light, light, branding), header ? escapeHtml(header) : 'Logo', 'inline-block'));
      if (mode === 'file' && dark?.data_url)
        cell.push(`<!--[if !mso]><!-->${mailLogo('quevra-dark', dark.data_url, brandLogoBox(dark, dark, branding), '', 'none')}<!--<![endif]-->`);
    }
    if (header) cell.push(`<div style="font-weight:600;font-size:14px;margin-top:6px">${escapeHtml(header)}</div>`);
    if (line) cell.push(`<div style="color:${MUTED};font-size:12px">${escapeHtml(line)}</div>`);
    rows.push(`<tr><td align="${placement}" style="padding:0 0 10px;text-align:${placement};border-bottom:2px solid ${accent ?? RULE}">${cell.join('')}</td></tr>`);
  }
  const content = [];
  if (input.showTitle) {
    content.push(`<div style="font-size:22px;font-weight:600;margin:16px 0 2px">${escapeHtml(b.title ?? '')}</div>`);
    content.push(`<div style="color:${MUTED};font-size:12px;margin-bottom:10px">${escapeHtml(b.meta ?? '')}</div>`);
  }
  if (b.markdown) content.push(inlineForEmail(renderMarkdown(b.markdown), accent));
  const heading = (text) => `<h2 style="margin:18px 0 6px;font-size:18px;font-weight:600;color:${accent ?? INK}">${text}</h2>`;
  if (input.images.length > 0) {
    content.push(heading('Images'));
    for (const image of input.images)
      content.push(
        `<div style="margin:8px 0"><img src="${escapeHtml(image.src)}" alt="" width="600" style="max-width:100%;border:1px solid ${RULE}"><div style="color:${MUTED};font-size:12px">${escapeHtml(image.caption)}</div></div>`,
      );
  }
  if (input.transcript.length > 0) {
    content.push(heading('Transcript'));
    for (const l of input.transcript)
      content.push(`<div style="margin:3px 0"><span style="${TIME_STYLE}">${escapeHtml(l.t)}</span>&nbsp; <b>${escapeHtml(l.who)}:</b> ${escapeHtml(l.text)}</div>`);
  }
  rows.push(`<tr><td style="padding:0 0 8px">${content.join('')}</td></tr>`);
  if (hasFooter(branding))
    rows.push(
      `<tr><td align="center" style="padding:18px 0 0;color:${MUTED};font-size:12px;text-align:center;border-top:1px solid ${RULE}">${escapeHtml(trimmed(branding.footer_text))}</td></tr>`,
    );
  return (
    `<table role="presentation" class="quevra-body" width="640" cellpadding="0" cellspacing="0" border="0" ` +
    `style="width:640px;max-width:100%;background:#ffffff;color:${INK};font-family:${EMAIL_FONTS};font-size:14px;line-height:1.5;border-collapse:collapse">` +
    `${rows.join('')}</table>`
  );
}

// The standalone HTML e-mail file: the table in a document with a dark-scheme block.
export function buildEmailFile(input) {
  const dark = input.b.logos?.dark_raster?.data_url;
  const logos = dark
    ? '.quevra-light { display: none !important; } .quevra-dark { display: inline-block !important; }'
    : '.quevra-light { background: #ffffff !important; padding: 4px 6px !important; border-radius: 4px !important; }';
  const scheme =
    '@media (prefers-color-scheme: dark) { body, .quevra-body { background: #17181b !important; color: #ecedee !important; } ' +
    `.quevra-body th { background: #24262b !important; } ${logos} }`;
  return (
    '<!doctype html>\n<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">' +
    '<meta name="color-scheme" content="light dark"><meta name="supported-color-schemes" content="light dark">' +
    `<title>${escapeHtml(input.b.title ?? '')}</title><style>${scheme}</style></head>\n` +
    `<body style="margin:0;padding:24px;background:#ffffff">${buildEmailBody(input, 'file')}</body></html>\n`
  );
}

// ---- the plain-text body ----

// The summary's Markdown as plain text: no images, links as their text, no heading marks, task
// markers as ☐/☑, no bold marks. Every pattern stops at a line end or the next bracket, so the
// work stays linear in the text.
export function plainMarkdown(markdown) {
  return String(markdown ?? '')
    .replace(/!\[[^[\]\n]*\]\([^()\n]*\)/g, '')
    .replace(/\[([^[\]\n]*)\]\([^()\n]*\)/g, '$1')
    .replace(/^#+[ \t]*/gm, '')
    .replace(/^([ \t]*)- \[ \] /gm, '$1☐ ')
    .replace(/^([ \t]*)- \[[xX]\] /gm, '$1☑ ')
    .replace(/\*\*/g, '');
}

// The plain-text body that goes beside the e-mail fragment.
export function plainTextBody(input) {
  const { b } = input;
  const branding = brandingOf(b);
  const titleLines = input.showTitle ? [String(b.title ?? ''), String(b.meta ?? '')].filter((s) => s !== '').join('\n') : '';
  const head = [trimmed(branding.header), titleLines].filter((s) => s !== '').join('\n\n');
  let text = head !== '' ? `${head}\n\n` : '';
  text += plainMarkdown(b.markdown).trim();
  if (input.transcript.length > 0) text += `\n\nTranscript\n${input.transcript.map((l) => `[${l.t}] ${l.who}: ${l.text}`).join('\n')}`;
  if (hasFooter(branding)) text += `\n\n${trimmed(branding.footer_text)}`;
  return `${text}\n`;
}
