// Helpers shared by the main and live windows.
import './dictate.css';

export const SPEAKER_COLOURS = ['#7AA2F7', '#E0A35A', '#6CC3A0', '#C79BEA', '#E58FB0', '#5FC7D6', '#B8C46A'];

// A speaker key's colour: "me" the first, "s<N>" by its number, anything else the second.
export function speakerColour(key) {
  if (key === 'me') return SPEAKER_COLOURS[0];
  const m = /^s(\d+)$/.exec(String(key ?? ''));
  const n = m ? Number(m[1]) : 0;
  if (!n) return SPEAKER_COLOURS[1];
  return SPEAKER_COLOURS[(n - 1) % SPEAKER_COLOURS.length];
}
