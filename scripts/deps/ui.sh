#!/usr/bin/env bash
# Installs the front end's npm packages from ui/package-lock.json (npm ci), only when the lock
# file changed since the last install. Never downloads a browser: tests use Debian's chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ui="$root/ui"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "ui deps: Node.js 20.19 or newer with npm is needed to build the front end; install it (Debian's nodejs package is too old)" >&2
  exit 1
fi
ver="$(node -p 'process.versions.node')"
IFS=. read -r major minor _ <<<"$ver"
if (( major < 20 || (major == 20 && minor < 19) )); then
  echo "ui deps: Node.js $ver is too old; the front end's build needs 20.19 or newer" >&2
  exit 1
fi

stamp="$ui/node_modules/.qvr-lock.sha256"
want="$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" && -d "$ui/node_modules/vite" ]]; then
  exit 0
fi

echo "ui deps: npm ci in ui/"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
