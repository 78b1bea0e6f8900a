#!/usr/bin/env bash
# Installs the MCP client SDK the MCP server's tests talk through (tests/mcp/sdk), only when its
# lock file changed since the last install.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/tests/mcp/sdk"
command -v npm >/dev/null 2>&1 || { echo "mcp test deps: npm is needed" >&2; exit 1; }
stamp="$dir/node_modules/.qvr-lock.sha256"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
echo "mcp test deps: npm ci in tests/mcp/sdk"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
