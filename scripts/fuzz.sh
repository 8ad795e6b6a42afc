#!/usr/bin/env bash
# Builds every reader's libFuzzer target (the fuzz preset: clang with address and undefined-behaviour
# sanitizers) and runs each for QL_FUZZ_SECONDS (30) from its seeds, QL_JOBS at a time. A crash,
# leak, sanitizer report or time-out fails the run and leaves the input in build-fuzz/artifacts/.
# The mutations follow QL_FUZZ_SEED (1), so a run repeats what an earlier run on the same tree
# tried; QL_FUZZ_SEED=0 explores anew each time.
set -euo pipefail
source "$(dirname "$0")/env.sh"
seconds=${QL_FUZZ_SECONDS:-30}
seed=${QL_FUZZ_SEED:-1}
cmake --preset fuzz -S "$QL_ROOT" >/dev/null
dir="$QL_ROOT/build-fuzz"
mapfile -t lines < "$dir/fuzz_targets.txt"
targets=()
for l in "${lines[@]}"; do targets+=("${l%% *}"); done
cmake --build --preset fuzz -j "$QL_JOBS" --target "${targets[@]}"
mkdir -p "$dir/artifacts" "$dir/logs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$QL_ROOT/scripts/lsan.supp:${LSAN_OPTIONS:-}"
run_one() {  # run_one "name maxlen seed;seed..."
  local name=${1%% *} rest=${1#* }
  local maxlen=${rest%% *} seeds=${rest#* }
  local corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  local IFS=';'
  for s in $seeds; do
    [ -d "$s" ] && find "$s" -type f -size -4M -exec cp -n {} "$corpus/" \; 2>/dev/null || true
  done
  # Targets with hand-built fixtures write them as seeds when asked.
  QL_FUZZ_WRITE_SEEDS="$corpus" "$dir/tests/fuzz/$name" -runs=0 "$corpus" >/dev/null 2>&1 || true
  if "$dir/tests/fuzz/$name" "$corpus" -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 \
       -timeout=20 -seed="$seed" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
       > "$dir/logs/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$dir/logs/$name.log"; return 1
  fi
}
export -f run_one
export dir seconds seed
echo "== fuzzing each reader for ${seconds} s"
printf '%s\n' "${lines[@]}" | xargs -P "$QL_JOBS" -I{} bash -c 'run_one "$@"' _ {}
