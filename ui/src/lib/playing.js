// The window-wide register of the one audio element that plays: claiming it pauses the element
// that held it before; releasing clears it only when the releasing element holds it.
let holder = null;

export function claim(el) {
  if (holder && holder !== el) {
    try {
      holder.pause();
    } catch {
      // an element that cannot pause is dropped all the same
    }
  }
  holder = el;
}

export function release(el) {
  if (holder === el) holder = null;
}

export function playing() {
  return holder;
}
