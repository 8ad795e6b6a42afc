#!/usr/bin/env bash
# Installs what is missing, checks the include order of the layers, builds everything and runs every
# test; ends with ctest's summary.
# Sanitizer passes, on machines with 4 or more cores: one clang build with address and
# undefined-behaviour sanitizers runs the window-free tests and fuzzes every reader for a short while
# (libFuzzer), and the threading tests run under TSan. A cold build of those configurations does not
# fit the CI budget on 2 cores, where the threading tests and each fuzz target's seeds still run in
# the ordinary build. QL_SANITIZERS=0 skips them all, QL_SANITIZERS=all forces them all. The window's
# own tests under the sanitizers: the asan preset (`ctest -L app` in build-asan).
set -euo pipefail
source "$(dirname "$0")/env.sh"
stage() { echo "== $* (at ${SECONDS} s)"; }  # the elapsed time shows where a slow run spends it
bash "$QL_ROOT/scripts/install-deps.sh"
stage "layer check"
python3 "$QL_ROOT/tools/check_layers.py" "$QL_ROOT"
export QT_QPA_PLATFORM=offscreen
mode=${QL_SANITIZERS:-auto}
run_ctest() {  # run_ctest DIR ARGS... : quiet on success, the failures' output otherwise
  local dir=$1; shift
  (cd "$dir" && ctest -j "$QL_JOBS" "$@" --no-tests=error -Q) || {
    (cd "$dir" && ctest -j "$QL_JOBS" "$@" --rerun-failed --output-on-failure); return 1; }
}
if [ "$mode" = all ] || { [ "$mode" = auto ] && [ "$(nproc)" -ge 4 ]; }; then
  stage "window-free tests under address and undefined-behaviour sanitizers (clang)"
  # One build serves both: the libraries, these tests and every reader's fuzz target.
  ql_build fuzz
  # The test mode's per-effect runs are left to the ordinary build: every effect already runs here
  # at its extreme settings (the effect table's tests), and those runs were half of this stage. The
  # eraser network's tests load and unload a stand-in runtime, whose allocations this build's leak
  # check reports once the library is gone; they run under the asan preset's sanitizers instead.
  LSAN_OPTIONS="suppressions=$QL_ROOT/scripts/lsan.supp ${LSAN_OPTIONS:-}" run_ctest "$QL_ROOT/build-fuzz" -L engine \
    -E '^appdoc_wctest_|^EraserNet'
  stage "fuzzing"
  bash "$QL_ROOT/scripts/fuzz.sh"
  stage "threading tests under the thread sanitizer"
  cmake --preset tsan -S "$QL_ROOT" >/dev/null
  # Only the threading tests run here, so only they (and what they link) are built.
  mapfile -t mt < <(ninja -C "$QL_ROOT/build-tsan" -t targets all | grep -E '^[A-Za-z0-9_]+_mt_test: ' | cut -d: -f1)
  ql_build tsan "${mt[@]}"
  TSAN_OPTIONS="suppressions=$QL_ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}" run_ctest "$QL_ROOT/build-tsan" -L threads
fi
stage "all tests"
ql_build default
stage "running them"
cd "$QL_ROOT/build"
ctest -j "$QL_JOBS" --output-on-failure
