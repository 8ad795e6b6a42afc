# Shared by the compare_tools.sh scripts: best <name> <command...> prints the best of RUNS
# wall-clock runs of the command (default DEFAULT_RUNS, else 3), in milliseconds.
best() {
    name=$1
    shift
    b=""
    for i in $(seq "${RUNS:-${DEFAULT_RUNS:-3}}"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$(( (t1 - t0) / 1000000 ))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "tool $name ${b} ms"
}
