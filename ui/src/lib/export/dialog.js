// The export dialog's rules: what can be exported, in which formats, which option rows a choice
// shows, and the texts of the audio preview.

export const PARTS = [
  { id: 'summary', icon: 'SUM', name: 'Summary', description: 'AI summary from the template', missing: 'Not available yet' },
  { id: 'transcript', icon: 'TXT', name: 'Transcript', description: 'Speaker-by-speaker, timestamped', missing: 'Not available yet' },
  { id: 'audio', icon: 'AUD', name: 'Audio recording', description: 'MP3, M4A or original', missing: 'Audio removed' },
];

export const FORMATS = {
  summary: [
    { id: 'md', label: 'Markdown (.md)', hint: 'best for AI chats' },
    { id: 'txt', label: 'Plain text (.txt)', hint: '' },
    { id: 'pdf', label: 'PDF document', hint: 'with your branding' },
    { id: 'docx', label: 'Word (.docx)', hint: 'edit before sending' },
    { id: 'html', label: 'HTML email (.html)', hint: 'one file, logo inside' },
  ],
  transcript: [
    { id: 'md', label: 'Markdown (.md)', hint: 'best for AI chats' },
    { id: 'txt', label: 'Plain text (.txt)', hint: '' },
    { id: 'vtt', label: 'WebVTT (.vtt)', hint: 'captions' },
    { id: 'srt', label: 'SubRip (.srt)', hint: 'captions' },
    { id: 'pdf', label: 'PDF document', hint: '' },
    { id: 'docx', label: 'Word (.docx)', hint: '' },
  ],
  audio: [
    { id: 'mp3', label: 'MP3 (.mp3)', hint: 'plays anywhere' },
    { id: 'm4a', label: 'M4A (.m4a)', hint: 'AAC' },
    { id: 'opus', label: 'Original (.ogg Opus)', hint: 'smallest' },
  ],
};

export const SHORT_NAMES = { md: 'Markdown', txt: 'Text', vtt: 'WebVTT', srt: 'SubRip', pdf: 'PDF', docx: 'Word', html: 'HTML email', opus: 'Original', mp3: 'MP3', m4a: 'M4A' };

const RICH = new Set(['pdf', 'docx', 'html']);
export const isRich = (format) => RICH.has(format);

export const DEFAULT_OPTIONS = Object.freeze({ title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false });

const hasText = (v) => typeof v === 'string' && v.trim() !== '';

// Whether a note has the part to export.
export function partAvailable(note, part) {
  if (part === 'summary') return hasText(note?.summary);
  if (part === 'transcript') return (note?.segments ?? []).length > 0;
  return Boolean(note?.has_audio);
}

// The part the dialog opens on.
export const startPart = (note) => (partAvailable(note, 'summary') ? 'summary' : 'transcript');

// The format after picking another part: kept when the part offers it, else its first.
export function formatFor(part, format) {
  const list = FORMATS[part];
  return list.some((f) => f.id === format) ? format : list[0].id;
}

// Which option rows show: the title toggle, the Include grid, the images toggle.
export function optionRows(part, format) {
  if (part === 'audio') return { title: false, include: false, images: false };
  if (part === 'summary' && isRich(format)) return { title: true, include: true, images: false };
  const images = ['md', 'pdf', 'docx'].includes(format) || (part === 'transcript' && format === 'txt');
  return { title: true, include: false, images };
}

// The two paragraphs of the audio preview: the bold short name comes first in the first one.
export function audioPreview(format, durationMs) {
  const minutes = Math.round((Number(durationMs) || 0) / 60000);
  return {
    name: SHORT_NAMES[format],
    first: ` of the full recording (${minutes} min).`,
    second:
      format === 'opus'
        ? 'The original file: two channels (you on the left, the others on the right), about 200 KB a minute.'
        : 'Encoded by FFmpeg at 128 kbit/s, 48 kHz. Both channels are kept.',
  };
}
