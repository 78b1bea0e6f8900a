// Scrolling a page's section to the top of the window. A part of the page that is still loading
// marks itself aria-busy="true"; what it loads makes the page longer, so a scroll made before it
// is in ends short of the top when the page was too short to scroll that far. The scroll waits
// until nothing is busy, or at most `limitMs`.

/**
 * @param {string} id The section element's id.
 * @param {number} [limitMs] How long to wait for busy parts before scrolling anyway.
 * @returns {Promise<boolean>} whether the section was found and scrolled to
 */
export function scrollToSection(id, limitMs = 3000) {
  const end = performance.now() + limitMs;
  return new Promise((resolve) => {
    const step = () => {
      const section = document.getElementById(id);
      const late = performance.now() > end;
      if (section && (late || document.querySelector('[aria-busy="true"]') === null)) {
        section.scrollIntoView({ block: 'start' });
        resolve(true);
      } else if (late) {
        resolve(false);
      } else {
        requestAnimationFrame(step);
      }
    };
    step();
  });
}
