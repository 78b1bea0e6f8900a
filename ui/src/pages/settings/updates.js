// The texts of the update settings and the sidebar's version chip.

/**
 * Where the updater is, as `update_status`, `check_updates` and the "update-status" event tell it:
 * 'idle', 'checking', 'up_to_date', 'downloading' (with `done` of `total` bytes), 'ready' (`queued`
 * while a recording runs) or 'error' (with `message`); `version` names the update.
 * @typedef {{state: string, version?: string, done?: number, total?: number, queued?: boolean, message?: string}} UpdateStatus
 */

// The running version as the slim sidebar shows it: its first two dot-separated parts.
export function shortVersion(version) {
  return String(version ?? '')
    .split('.')
    .slice(0, 2)
    .join('.');
}

// The download's share in per cent (at most 100), or null when its size is unknown.
export function downloadShare(status) {
  const total = Number(status?.total) || 0;
  if (status?.state !== 'downloading' || total <= 0) return null;
  return Math.min(100, ((Number(status?.done) || 0) / total) * 100);
}

export function statusText(status) {
  switch (status?.state) {
    case 'checking':
      return 'Checking…';
    case 'up_to_date':
      return "You're up to date";
    case 'downloading':
      return `Downloading ${status.version ?? ''}…`;
    case 'error':
      return String(status.message ?? '');
    default:
      return '';
  }
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// "Last checked …" from the stored time (an ISO text) and now; a time that can't be read counts
// as no check.
export function lastCheckText(lastChecked, now = Date.now(), locale = undefined) {
  const at = lastChecked ? new Date(String(lastChecked)).getTime() : NaN;
  if (Number.isNaN(at)) return 'Not checked yet';
  const s = Math.max(0, Math.floor((Number(now) - at) / 1000));
  if (s < 60) return 'Last checked just now';
  const m = Math.round(s / 60);
  if (m < 60) return `Last checked ${plural(m, 'minute')} ago`;
  const h = Math.round(m / 60);
  if (h < 48) return `Last checked ${plural(h, 'hour')} ago`;
  return `Last checked ${new Date(at).toLocaleDateString(locale, { dateStyle: 'short' })}`;
}

// Restart when idle as shown: the stored choice, else on exactly for the dev channel.
export function restartWhenIdle(updates) {
  const v = updates?.auto_restart_when_idle;
  if (typeof v === 'boolean') return v;
  return updates?.channel === 'dev';
}
