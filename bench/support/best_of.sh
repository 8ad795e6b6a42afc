# Sourced by the tool comparison scripts. best NAME COMMAND...: runs COMMAND RUNS times (default
# BEST_RUNS, else 3) and prints the best wall-clock time as "tool NAME <ms> ms".
best() {
    name=$1
    shift
    b=""
    for i in $(seq "${RUNS:-${BEST_RUNS:-3}}"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$(( (t1 - t0) / 1000000 ))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "tool $name ${b} ms"
}
