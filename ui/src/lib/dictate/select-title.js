// An action for select elements: the tooltip follows the selected option's text. Its parameter is
// whatever the options and the choice depend on: a change of it re-reads the text.
/** @type {import('svelte/action').Action<HTMLSelectElement, unknown>} */
export function selectTitle(select) {
  const sync = () => {
    const option = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
    select.title = option ? (option.textContent ?? '').trim() : '';
  };
  select.addEventListener('change', sync);
  queueMicrotask(sync);
  return {
    update() {
      queueMicrotask(sync);
    },
    destroy() {
      select.removeEventListener('change', sync);
    },
  };
}
