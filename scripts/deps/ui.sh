#!/usr/bin/env bash
# Installs the front end's npm packages from ui/package-lock.json (npm ci), only when the lock
# file changed since the last install. Never downloads a browser: tests use Debian's chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ui="$root/ui"

# The build runs this too: the Node.js it needs comes first, fetched when the system's won't do.
bash "$root/scripts/deps/node.sh"
source "$root/scripts/build-env.sh"

stamp="$ui/node_modules/.qvr-lock.sha256"
want="$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" && -d "$ui/node_modules/vite" ]]; then
  exit 0
fi

echo "ui deps: npm ci in ui/"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
