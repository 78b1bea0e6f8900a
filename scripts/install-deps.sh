#!/usr/bin/env bash
# Installs every Debian and npm package the build, the program and the tests need.
# Safe to run twice: packages already present are not asked for again.
# Each subsystem lists its Debian packages in scripts/deps/<name>.apt (one per line, # comments).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

mapfile -t wanted < <(cat "$here"/deps/*.apt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

# Another package manager (on a new machine, the first-boot updater) may hold apt's locks: say so
# and wait for it. DPkg::Lock::Timeout has apt-get wait for dpkg's lock, but `apt-get update`
# gives up at once on the package lists' lock, so a call that failed on a lock is tried again.
lock_wait_min=30
apt_get() {
  local start=$SECONDS lock_timeout=0 err
  until err="$("${apt[@]}" -o DPkg::Lock::Timeout=$lock_timeout "$@" 2>&1 >&3)"; do
    if ! [[ "$err" =~ Could\ not\ get\ lock|Unable\ to\ (acquire|lock) ]] || ((SECONDS - start > lock_wait_min * 60)); then
      printf '%s\n' "$err" >&2
      return 1
    fi
    if ((lock_timeout == 0)); then
      echo "install-deps: another package manager holds the package lock; waiting for it (up to $lock_wait_min min)"
      lock_timeout=60
    fi
    sleep 2
  done
  [[ -z "$err" ]] || printf '%s\n' "$err" >&2
}

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  apt=(env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -qq)
  if [[ "$(id -u)" != 0 ]]; then apt=(sudo "${apt[@]}"); fi
  exec 3>&1
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

# npm parts (front end, speech runtime) install themselves from their own scripts, on the Node.js
# that node.sh makes sure of first.
bash "$here/deps/node.sh"
source "$here/build-env.sh"
for extra in "$here"/deps/*.sh; do
  [[ -e "$extra" && "$extra" != */node.sh ]] || continue
  bash "$extra"
done
