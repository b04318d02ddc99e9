# Sourced by the build scripts: every build compiles through ccache, whose
# cache lives outside the clone, so a second run on this machine, another
# clone, or the release tree beside the cross tree reuses the objects.
# Paths are hashed relative to the clone. An empty or stale cache only makes
# a build slower; without ccache the builds go on without it.
# Settings already in the environment win.
if command -v ccache >/dev/null && [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velkaro-build/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
  # The build folder's own path is not part of an object (base folder above).
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  # The precompiled headers: ccache cannot see through one to the macros a
  # file defines or to __TIME__, and nothing of ours depends on either.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
  # A hit hashes every header it read, the precompiled ones (over 100 MB)
  # included: the inode cache keeps each file's hash for the next compiles.
  export CCACHE_INODECACHE=${CCACHE_INODECACHE:-true}
fi
