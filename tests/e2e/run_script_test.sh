#!/usr/bin/env bash
# scripts/run.sh's refusals, none of which starts a program:
#  1. a port the loopback projects receive on is taken: non-zero exit naming it;
#  2. another run.sh holds the run folder: non-zero exit, and the running
#     one's console file and stamps are left as they were.
#   run_script_test.sh <source folder> <build folder, relative to the source folder>
set -uo pipefail
source_dir=$1
build_dir=$2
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
run_sh() {
    (cd "$source_dir" && BUILD_DIR="$build_dir" KAVO_RUN_DIR="$scratch/run" \
        timeout 60 bash scripts/run.sh --no-build --seconds 5 >"$scratch/out.txt" 2>&1)
}

# 1: 47000 is held by another program.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 47000))
print("bound", flush=True)
time.sleep(120)' >"$scratch/holder.txt" 2>&1 &
holder=$!
for _ in $(seq 100); do
    grep -q bound "$scratch/holder.txt" && break
    sleep 0.1
done
if ! grep -q bound "$scratch/holder.txt"; then
    echo "SKIPPED: 127.0.0.1:47000 is in use here already"
else
    run_sh
    status=$?
    [ "$status" != 0 ]
    check "a taken port fails the run (exit status $status)" $?
    grep -q 'FAILED: UDP port 47000 on 127.0.0.1' "$scratch/out.txt"
    check "the reason names the port" $?
    ! grep -q 'started streamer' "$scratch/out.txt"
    check "no program was started" $?
    cat "$scratch/out.txt"
fi
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=""

# 2: a running run.sh (here: its lock) keeps a second one from touching its files.
mkdir -p "$scratch/run/streamer" "$scratch/run/player"
echo "the running one's console" >"$scratch/run/streamer/console.txt"
echo "stamp 1" >"$scratch/run/player/stamps.log"
exec 8>>"$scratch/run/run.lock"
flock -n 8
run_sh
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
