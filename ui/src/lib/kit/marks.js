// The app mark and the wordmark as inline SVG data, so neither needs a file. An image can't read
// the page's colour tokens, so the drawings carry the theme's colours themselves.

const SIZES = [16, 20, 24, 32, 48, 64];

/** @param {string} svg @returns {string} a data: address of the drawing */
function svgData(svg) {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

// One drawing per size: small sizes drop the outline and keep the shapes on whole pixels.
/** @param {number} n the side in px */
function markSvg(n) {
  const outline = n >= 32;
  const r = Math.round(n * 0.22);
  const dot = Math.max(2, Math.round(n * 0.14));
  const cx = Math.round(n * 0.3);
  const cy = Math.round(n / 2);
  const barW = Math.max(1, Math.round(n * 0.07));
  const gap = Math.max(1, Math.round(n * 0.05));
  const heights = [0.28, 0.5, 0.36].map((h) => Math.max(2, Math.round(n * h)));
  let x = Math.round(n * 0.52);
  const bars = heights
    .map((h) => {
      const rect = `<rect x="${x}" y="${cy - h / 2}" width="${barW}" height="${h}" rx="${barW / 2}" fill="#7AA2F7"/>`;
      x += barW + gap;
      return rect;
    })
    .join('');
  const frame = outline
    ? `<rect x="0.5" y="0.5" width="${n - 1}" height="${n - 1}" rx="${r}" fill="#17181B" stroke="#2A2C31"/>`
    : `<rect width="${n}" height="${n}" rx="${r}" fill="#17181B"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${n}" height="${n}" viewBox="0 0 ${n} ${n}">${frame}<circle cx="${cx}" cy="${cy}" r="${dot}" fill="#E5484D"/>${bars}</svg>`;
}

/** The mark at each size it is drawn for. @type {Readonly<Record<number, string>>} */
export const APP_MARKS = Object.freeze(Object.fromEntries(SIZES.map((n) => [n, svgData(markSvg(n))])));

export const WORDMARK = svgData(
  '<svg xmlns="http://www.w3.org/2000/svg" width="132" height="24" viewBox="0 0 132 24"><title>Quevra Voice</title>' +
    '<text x="0" y="17" font-family="Geist, Segoe UI, sans-serif" font-size="16" font-weight="600" fill="#ECEDEE">Quevra</text>' +
    '<text x="62" y="17" font-family="Geist, Segoe UI, sans-serif" font-size="16" font-weight="400" fill="#9A9DA4">Voice</text></svg>',
);
