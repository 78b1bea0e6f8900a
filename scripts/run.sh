#!/usr/bin/env bash
# Builds the program and starts it. Arguments are passed on ("--mcp", "--autostart").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
source "$root/scripts/build-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target mondrel >&2
exec "$root/build/src/mondrel" "$@"
