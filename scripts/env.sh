# Shared settings for the build scripts (sourced).
QL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$QL_ROOT"   # lets a clone in another folder hit the same cache
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Units built on a precompiled header stay cacheable (the header's own bytes are hashed).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
QL_JOBS=${QL_JOBS:-$(nproc)}
ql_build() {  # ql_build PRESET [targets...]
  local preset=$1; shift
  cmake --preset "$preset" -S "$QL_ROOT" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j "$QL_JOBS" --target "$@"
  else
    cmake --build --preset "$preset" -j "$QL_JOBS"
  fi
}
