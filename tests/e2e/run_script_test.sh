#!/usr/bin/env bash
# scripts/run.sh on one host, in one of two parts:
#  refusals (no program starts): another run.sh holds the run folder:
#     non-zero exit, and the running one's console file and stamps are left
#     as they were;
#  ports (the programs run, headless, each run until its outcome is known:
#  --until-shown):
#   1. two run.sh at once, each with its own run folder: both run, each on
#      ports of its own, and end cleanly with frames shown, as soon as the
#      player has shown frames;
#   2. a port a program cannot bind (the control link's, named after --):
#      the run fails as soon as the streamer has logged it, and its summary
#      quotes the log line naming the port and what wanted it.
#   run_script_test.sh <source folder> <build folder, relative to the source folder> <refusals|ports>
set -uo pipefail
source_dir=$1
build_dir=$2
part=${3:-refusals}
scratch=$(mktemp -d)
holder=""
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
check() { # description, condition status
    if [ "$2" = 0 ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}
# run_sh <run folder> <output file> <seconds> [-- program arguments]: a run
# that ends as soon as its outcome is known, within <seconds>; a loaded
# machine may take long to start and to stop, which the bounds allow for.
run_sh() {
    local run=$1 out=$2 seconds=$3
    shift 3
    (cd "$source_dir" && BUILD_DIR="$build_dir" KAVO_RUN_DIR="$run" KAVO_RUN_STOP_SECONDS=150 \
        KAVO_TEST_SHUTDOWN_WATCHDOG_MS=120000 \
        timeout 400 bash scripts/run.sh --no-build --until-shown --seconds "$seconds" "$@" >"$out" 2>&1)
}

if [ "$part" = ports ]; then
    # 1: two at once.
    run_sh "$scratch/first" "$scratch/first.txt" 120 &
    first=$!
    run_sh "$scratch/second" "$scratch/second.txt" 120 &
    second=$!
    wait "$first"
    first_status=$?
    wait "$second"
    second_status=$?
    for run in first second; do
        echo "--- run $run:"
        cat "$scratch/$run.txt"
    done
    [ "$first_status" = 0 ] && [ "$second_status" = 0 ]
    check "two runs at once both succeed (exit statuses $first_status and $second_status)" $?
    ports_first=$(grep -m1 'run.sh: ports on 127.0.0.1' "$scratch/first.txt")
    ports_second=$(grep -m1 'run.sh: ports on 127.0.0.1' "$scratch/second.txt")
    [ -n "$ports_first" ] && [ "$ports_first" != "$ports_second" ]
    check "each run names ports of its own" $?
    ! grep -qi 'could not bind' "$scratch/first.txt" "$scratch/second.txt"
    check "no side of either run failed to bind a port" $?
    grep -q 'run.sh: the player showed frames; ending the run' "$scratch/first.txt" &&
        grep -q 'run.sh: the player showed frames; ending the run' "$scratch/second.txt"
    check "each run ended once its player had shown frames" $?
    # The streamer's sender link binds a port of its own: run.sh names no
    # port for it up front, and names the one the streamer's log reports.
    ! grep -q 'link UDP' "$scratch/first.txt" "$scratch/second.txt"
    check "no run names a port for the streamer's link before the streamer does" $?
    for run in first second; do
        logged=$(grep -oE '^\[streamer\] .*Link 1 \(sender to [^)]*\) running, bound to [^[:space:]]+' "$scratch/$run.txt" |
            head -n 1 | sed -E 's/.* bound to //')
        if [ -n "$logged" ]; then
            grep -qE "^run.sh: the streamer's Link 1 \(sender to [^)]*\) sends from $logged\$" "$scratch/$run.txt" &&
                grep -qE "^run.sh:   streamer: .*, sent from $logged;" "$scratch/$run.txt"
            check "run $run names the address the streamer's link is bound to ($logged)" $?
        fi
    done

    # 2: the control link's port held by another program (with the
    # interpreter the build resolved, as run.sh starts it).
    python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$source_dir/$build_dir/CMakeCache.txt" 2>/dev/null | head -n 1)
    [ -n "$python" ] && [ -x "$python" ] || python=python3
    "$python" -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
s.listen()
print("bound", s.getsockname()[1], flush=True)
time.sleep(600)' >"$scratch/holder.txt" 2>&1 &
    holder=$!
    for _ in $(seq 100); do
        grep -q bound "$scratch/holder.txt" && break
        sleep 0.1
    done
    held=$(awk '/bound/ {print $2}' "$scratch/holder.txt")
    if [ -z "$held" ]; then
        check "a TCP port could be held for the test" 1
    else
        run_sh "$scratch/held" "$scratch/held.txt" 120 -- --plugin-param tcp_port "$held"
        status=$?
        cat "$scratch/held.txt"
        [ "$status" != 0 ]
        check "a port the streamer cannot bind fails the run (exit status $status)" $?
        grep -E "run.sh: FAILED:.*the streamer could not bind a port: .*vehicle TCP server on 127\.0\.0\.1:$held" \
            "$scratch/held.txt" >/dev/null
        check "the summary names the port and what wanted it" $?
        grep -E "^\[streamer\] .*Failed to bind vehicle TCP server on 127\.0\.0\.1:$held" "$scratch/held.txt" >/dev/null
        check "the streamer's log names the port and what wanted it" $?
        grep -q 'run.sh: the streamer failed to start; ending the run' "$scratch/held.txt"
        check "the run ended once the streamer had failed" $?
    fi
    exit $((failures > 0))
fi

# refusals: a running run.sh (here: its lock) keeps a second one from touching its files.
mkdir -p "$scratch/run/streamer" "$scratch/run/player"
echo "the running one's console" >"$scratch/run/streamer/console.txt"
echo "stamp 1" >"$scratch/run/player/stamps.log"
exec 8>>"$scratch/run/run.lock"
flock -n 8
run_sh "$scratch/run" "$scratch/out.txt" 5
status=$?
exec 8>&-
[ "$status" != 0 ]
check "a second run.sh fails (exit status $status)" $?
grep -q 'another run.sh is running' "$scratch/out.txt"
check "the reason names the other run" $?
[ "$(cat "$scratch/run/streamer/console.txt")" = "the running one's console" ]
check "the running one's console file is untouched" $?
[ "$(cat "$scratch/run/player/stamps.log")" = "stamp 1" ]
check "the running one's stamps are untouched" $?
cat "$scratch/out.txt"

exit $((failures > 0))
