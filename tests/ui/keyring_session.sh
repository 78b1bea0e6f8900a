#!/usr/bin/env bash
# Runs one front-end suite on a private session bus with an unlocked gnome-keyring, so the
# real program it starts stores keys in a keyring of its own.
# Usage: keyring_session.sh NODE SUITE_FILE
set -euo pipefail
node="$1"
suite="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/mondrel-ui-keyring.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/rt"
export HOME="$work" XDG_RUNTIME_DIR="$work/rt" XDG_DATA_HOME="$work/share" QVR_KEYRING=1
export MONDREL_KEYS_SERVICE="quevra-ui-test-$$"
unset DISPLAY
"$(dirname "${BASH_SOURCE[0]}")/../testkit/keyring-session.sh" "$node" --test "$suite"
