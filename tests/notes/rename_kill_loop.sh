#!/usr/bin/env bash
# Hand-run: kills the running program (kill -9) at random moments of note renames, COUNT times
# (default 100), then starts it once more and checks that every note's row names one whole
# folder with the user's files in it. Needs a build (bash scripts/test.sh or cmake --build build).
# Usage: bash tests/notes/rename_kill_loop.sh [COUNT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/tests/notes/test_notes_rename_kill"
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
MONDREL_RENAME_KILLS="${1:-100}" "$bin" --gtest_filter='RenameKill.KillsAtRandomMoments*' 2>&1 |
  grep -E '^(rename kill loop:|\[  (PASSED|FAILED)|.*Failure)' 
