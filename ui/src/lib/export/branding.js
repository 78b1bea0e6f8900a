// A template's export branding and the logo helpers: the default branding, the accent colour,
// the drawn size of a logo, and reading, flattening and rastering a logo given as a data URL.

// The branding of a template that has none.
export const DEFAULT_BRANDING = Object.freeze({
  logo: '',
  logo_dark: '',
  placement: 'left',
  height: 48,
  header: '',
  header_line: '',
  accent: '',
  footer: false,
  footer_text: 'Notes prepared with Quevra Voice',
});

// The widest a logo is drawn, in px.
export const WIDEST_LOGO = 320;

export const LOGO_UNREADABLE = "The logo couldn't be read";

// The branding's accent as "#" and six lower-case hex digits, or null when it has none.
export function accentOf(branding) {
  let text = String(branding?.accent ?? '').trim();
  if (text.startsWith('#')) text = text.slice(1);
  return /^[0-9a-fA-F]{6}$/.test(text) ? `#${text.toLowerCase()}` : null;
}

// The logo height a branding asks for: 48 when 0 or missing, kept within 16 … 96.
export function logoHeight(branding) {
  const h = Number(branding?.height);
  if (!Number.isFinite(h) || h === 0) return 48;
  return Math.min(96, Math.max(16, h));
}

// The pixel box a logo of width × height is drawn in for a target height, no wider than `widest`.
// A logo of unknown size is drawn as a square of the target height.
export function logoBox(width, height, target, widest = WIDEST_LOGO) {
  const w = Number(width) || 0;
  const h = Number(height) || 0;
  if (w <= 0 || h <= 0) return { width: target, height: target };
  const scale = Math.min(target / h, widest / w);
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

// The box of one logo entry ({width, height} possibly missing) for a branding; an entry without a
// size takes the size of its raster.
export function brandLogoBox(entry, raster, branding, widest = WIDEST_LOGO) {
  const sized = (e) => e && Number(e.width) > 0 && Number(e.height) > 0;
  const from = sized(entry) ? entry : sized(raster) ? raster : entry;
  return logoBox(from?.width, from?.height, logoHeight(branding), widest);
}

// Loads a data URL into an image. Rejects with "The logo couldn't be read" when it doesn't decode.
export function readLogo(dataUrl) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(LOGO_UNREADABLE);
    try {
      img.src = String(dataUrl ?? '');
    } catch {
      reject(LOGO_UNREADABLE);
    }
  });
}

function canvasOf(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function pngBlob(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(LOGO_UNREADABLE)), 'image/png');
  });
}

// The logo drawn on white at its natural size, as a PNG data URL (for mail apps that show
// transparent areas dark).
export async function flattenLogo(dataUrl) {
  const img = await readLogo(dataUrl);
  const canvas = canvasOf(Math.max(1, img.naturalWidth), Math.max(1, img.naturalHeight));
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0);
  return canvas.toDataURL('image/png');
}

// The logo as a PNG `target` px high (its width following its proportions, within 1 … 4096), as
// a list of byte values. An image that reports no size counts as 300 × 150.
export async function rasterLogo(dataUrl, target = 256) {
  const img = await readLogo(dataUrl);
  const naturalW = img.naturalWidth || 300;
  const naturalH = img.naturalHeight || 150;
  const height = Math.max(1, Math.round(target));
  const width = Math.min(4096, Math.max(1, Math.round((naturalW * height) / naturalH)));
  const canvas = canvasOf(width, height);
  canvas.getContext('2d').drawImage(img, 0, 0, width, height);
  const blob = await pngBlob(canvas);
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}
