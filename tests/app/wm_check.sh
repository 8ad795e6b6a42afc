#!/usr/bin/env bash
# Runs the window-manager test (WindowManagerTest.*) of TEST_EXE on a virtual X server of its own
# with openbox (or the tests of the filter given second). Exit code 77 (skipped) when Xvfb, openbox or xdotool is missing.
set -u
exe=$1
for t in Xvfb openbox xdotool; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xpid=$!
opid=
cleanup() { [ -n "$opid" ] && kill "$opid" 2>/dev/null; kill "$xpid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$dir/display")"
HOME="$dir" openbox >/dev/null 2>&1 &
opid=$!
# openbox is up once it owns the window-manager selection of the screen
for _ in $(seq 100); do xdotool search --classname openbox >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
export QT_QPA_PLATFORM=xcb QL_WM_TEST=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
"$exe" --gtest_filter="${2:-WindowManagerTest.*}"
