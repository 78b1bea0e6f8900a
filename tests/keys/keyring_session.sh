#!/usr/bin/env bash
# Runs the keyring tests on a private session bus with an unlocked gnome-keyring of their own.
# Usage: keyring_session.sh TEST_BINARY [GTEST_FILTER]
set -euo pipefail
bin="$1"
filter="${2:-Keyring.RoundTrip*}"
work="$(mktemp -d "${TMPDIR:-/tmp}/mondrel-keyring.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/rt" "$work/data"
export HOME="$work" XDG_RUNTIME_DIR="$work/rt" XDG_DATA_HOME="$work/share" MONDREL_DATA_DIR="$work/data"
export MONDREL_KEYRING_SESSION=1
unset DISPLAY
"$(dirname "${BASH_SOURCE[0]}")/../testkit/keyring-session.sh" "$bin" --gtest_filter="$filter"
