#!/usr/bin/env bash
# Runs the keyring tests inside a private D-Bus session with an unlocked gnome-keyring.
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
exec dbus-run-session -- sh -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --gtest_filter="$1"' "$bin" "$filter"
