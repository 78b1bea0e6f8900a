# Sourced by the build scripts: compiler cache shared by every clone on this machine.
export CCACHE_BASEDIR="${root:?}"
export CCACHE_NOHASHDIR=true
export CCACHE_COMPRESS=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
