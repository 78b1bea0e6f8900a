#!/usr/bin/env bash
# Runs a command on a session bus of its own (private-bus.conf: nothing there starts on demand)
# with an unlocked gnome-keyring of its own, and ends that keyring with the command: nothing the
# session started outlives it. The keyring keeps its files under the caller's HOME.
# Usage: keyring-session.sh COMMAND [ARGUMENTS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ "${1:-}" != --on-bus ]]; then
  exec dbus-run-session --config-file="$here/private-bus.conf" -- "$0" --on-bus "$@"
fi
shift
# In the foreground, so that it stays this script's child and goes with it.
echo | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
for ((i = 0; i < 200; i++)); do
  owned && break
  kill -0 "$keyring" 2>/dev/null || { echo "keyring-session: gnome-keyring-daemon ended before it served" >&2; exit 1; }
  sleep 0.05
done
owned || { echo "keyring-session: the keyring did not come up within 10 s" >&2; exit 1; }
"$@"
