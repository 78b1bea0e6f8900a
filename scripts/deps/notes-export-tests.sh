#!/usr/bin/env bash
# Installs the subtitle parsers the note export's tests read their files with
# (tests/notes/subtitles), only when its lock file changed since the last install.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/tests/notes/subtitles"
command -v npm >/dev/null 2>&1 || { echo "notes export test deps: npm is needed" >&2; exit 1; }
stamp="$dir/node_modules/.qvr-lock.sha256"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
echo "notes export test deps: npm ci in tests/notes/subtitles"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
