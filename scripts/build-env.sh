# Sourced by the build scripts: compiler cache shared by every clone on this machine.
export CCACHE_BASEDIR="${root:?}"
export CCACHE_NOHASHDIR=true
export CCACHE_COMPRESS=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The Node.js scripts/deps/node.sh fetched when the system's is missing or too old comes first.
if [[ -x "$root/.deps/node/bin/node" && ":$PATH:" != *":$root/.deps/node/bin:"* ]]; then
  export PATH="$root/.deps/node/bin:$PATH"
fi
