#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; ends with ctest's summary.
# QL_SANITIZERS=0 skips the sanitizer pass over the engine's tests.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$QL_ROOT/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
if [ "${QL_SANITIZERS:-1}" != 0 ]; then
  echo "== engine tests under address and undefined-behaviour sanitizers"
  ql_build asan
  (cd "$QL_ROOT/build-asan" && ctest -L engine -j "$QL_JOBS" --output-on-failure -Q) || {
    (cd "$QL_ROOT/build-asan" && ctest -L engine -j "$QL_JOBS" --output-on-failure); exit 1; }
  echo "== threading tests under the thread sanitizer"
  ql_build tsan
  (cd "$QL_ROOT/build-tsan" && ctest -L threads -j "$QL_JOBS" --output-on-failure --no-tests=ignore -Q) || {
    (cd "$QL_ROOT/build-tsan" && ctest -L threads -j "$QL_JOBS" --output-on-failure --no-tests=ignore); exit 1; }
fi
echo "== all tests"
ql_build default
cd "$QL_ROOT/build"
ctest -j "$QL_JOBS" --output-on-failure
