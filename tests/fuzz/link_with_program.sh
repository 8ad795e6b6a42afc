#!/bin/sh
# Builds a libFuzzer target from the picture-file sources, compiled by clang with the fuzzer's
# instrumentation, over the other layers' libraries of an ordinary (gcc) build folder, taken from
# the link line of ql_wctest_runner. Only the sources named here get coverage feedback.
#   usage: link_with_program.sh BUILD OUT FUZZ_SOURCE [MORE_SOURCES...]
# QL_FUZZ_SANITIZE overrides the sanitizers (default fuzzer,address).
set -e
build=$(cd "$1" && pwd); out=$2; shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
srcs=""
for s in "$@"; do srcs="$srcs $(cd "$(dirname "$s")" && pwd)/$(basename "$s")"; done
libs=$(awk '/^build tests\/app\/doc\/ql_wctest_runner:/{f=1} f && /LINK_LIBRARIES =/{sub(/.*LINK_LIBRARIES = /, ""); print; exit}' \
  "$build/build.ninja" | sed 's#app/doc/libql_appdoc.a##')
cd "$build"
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fsanitize=${QL_FUZZ_SANITIZE:-fuzzer,address} -fPIC -I"$root" -DQL_HEIF_ADDON_URL='""' -DQL_HEIF_ADDON_SHA256='""' \
  $(pkg-config --cflags Qt6Core Qt6Gui Qt6Network libzip) $srcs $libs -lQt6Network -o "$out"
