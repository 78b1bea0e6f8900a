// An action for select elements: the tooltip follows the selected option's text.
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
