#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the main job on
# loopback: a streamer (scripts/projects/loopback_streamer.qproj) that
# captures a test picture, encodes it and sends it over LLTP to 127.0.0.1:47000,
# and a player (scripts/projects/loopback_player.qproj, --multiple-streamers)
# that receives, decodes and shows it and sends its feedback back. Each has
# its own data folder under build/run/ (kavo.conf, logs); the user's own
# settings are never touched. Headless (--headless, EGL) when neither DISPLAY
# nor WAYLAND_DISPLAY is set, windows otherwise. Output is prefixed [streamer]
# and [player]. Runs until Ctrl-C, or for --seconds N; then sends SIGTERM to
# both, waits for them (SIGKILL after 10 s, counted as a failure) and prints
# a summary: frames sent, shown, lost and repaired as the two logs last
# reported them, the player's stamp probe counts when it wrote any, and the
# exit statuses. Exits non-zero when either side failed.
#   run.sh [--seconds N] [--no-build] [-- extra arguments for both programs]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=""
build=1
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds)
            if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
                echo "run.sh: --seconds needs a whole number of seconds" >&2
                exit 2
            fi
            seconds="$2"; shift 2 ;;
        --no-build) build=0; shift ;;
        --) shift; extra=("$@"); break ;;
        *) echo "run.sh: unknown argument $1 (run.sh [--seconds N] [--no-build] [-- program arguments])" >&2; exit 2 ;;
    esac
done

if [ "$build" = 1 ]; then
    source scripts/build.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
program="$PWD/$BUILD_DIR/bin/kavo_zirodava"
if [ ! -x "$program" ]; then
    echo "run.sh: $program is not built" >&2
    exit 1
fi

RUN_DIR="$PWD/$BUILD_DIR/run"
mkdir -p "$RUN_DIR/runtime"
chmod 700 "$RUN_DIR/runtime"

common=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    common+=(--headless)
    mode="headless"
else
    mode="windowed"
fi

# The player's stamp probe (a test hook) logs the stamps it reads from its output here.
stamps="$RUN_DIR/player/stamps.log"

declare -A pids
declare -A consoles
start_side() {
    local side=$1; shift
    mkdir -p "$RUN_DIR/$side/data"
    local console="$RUN_DIR/$side/console.txt"
    : > "$console"
    consoles[$side]=$console
    # Each side's own data folder; the runtime folder (single-instance lock) is shared.
    # The output filter ignores the signals meant for the programs and ends with
    # their output: a filter gone first would cut the last lines and end the
    # program with SIGPIPE.
    env XDG_DATA_HOME="$RUN_DIR/$side/data" XDG_RUNTIME_DIR="$RUN_DIR/runtime" "$@" \
        > >(trap "" TERM INT HUP; exec tee -a "$console" | sed -u "s/^/[$side] /") 2>&1 &
    pids[$side]=$!
    echo "run.sh: started $side (pid ${pids[$side]}): $*"
}

alive() { kill -0 "$1" 2>/dev/null; }

rm -f "$stamps"
echo "run.sh: $mode run; data under $RUN_DIR/{streamer,player}/data/kavo"
start_side streamer "$program" "${common[@]}" --project "$PWD/scripts/projects/loopback_streamer.qproj" "${extra[@]}"
# The first instance holds the single-instance lock for its whole life, also
# when it is the player (started with --multiple-streamers): the player starts
# once the streamer is past that check (its engine logs "GitHash:"), or ended.
for _ in $(seq 600); do
    if grep -q "GitHash: " "${consoles[streamer]}" 2>/dev/null || ! kill -0 "${pids[streamer]}" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
start_side player env KAVO_STAMP_PROBE_LOG="$stamps" "$program" --multiple-streamers "${common[@]}" \
    --project "$PWD/scripts/projects/loopback_player.qproj" "${extra[@]}"

stop_requested=0
on_interrupt() { stop_requested=1; }
trap on_interrupt INT TERM

# Runs until Ctrl-C, the time is up, or a side ends by itself.
ticks=0
while [ "$stop_requested" = 0 ]; do
    if ! alive "${pids[streamer]}" || ! alive "${pids[player]}"; then
        sleep 0.2 || true # a Ctrl-C reaches the programs before this script's trap
        if [ "$stop_requested" = 0 ]; then
            echo "run.sh: a side ended by itself; stopping the other"
        fi
        break
    fi
    if [ -n "$seconds" ] && [ "$ticks" -ge "$((seconds * 10))" ]; then
        break
    fi
    sleep 0.1 || true
    ticks=$((ticks + 1))
done
trap '' INT

declare -A status
for side in streamer player; do
    if alive "${pids[$side]}"; then
        kill -TERM "${pids[$side]}" 2>/dev/null || true
    fi
done
failed=0
for side in streamer player; do
    pid=${pids[$side]}
    for _ in $(seq 1 100); do
        alive "$pid" || break
        sleep 0.1
    done
    if alive "$pid"; then
        echo "run.sh: $side (pid $pid) did not end within 10 s of SIGTERM; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        failed=1
    fi
    set +e
    wait "$pid"
    status[$side]=$?
    set -e
    if [ "${status[$side]}" != 0 ]; then
        failed=1
    fi
done
wait 2>/dev/null || true # the output filters

# The last number a log gave after (or before) a phrase, case-insensitively; "n/a" when none.
last_figure() {
    local file=$1 pattern=$2
    local value
    value=$(grep -ioE "$pattern" "$file" 2>/dev/null | tail -n 1 | grep -oE '[0-9]+' | tail -n 1 || true)
    echo "${value:-n/a}"
}

echo "run.sh: summary"
# The totals each side logs as it ends ("Totals: frames sent N", "Totals:
# frames shown N, frames lost N, frames repaired N").
sent=$(last_figure "${consoles[streamer]}" 'frames sent [0-9]+')
output=$(grep -oE 'Output \([0-9]+x[0-9]+, [0-9.]+ fps, [0-9.]+ Mbps\)' "${consoles[streamer]}" 2>/dev/null | tail -n 1 || true)
shown=$(last_figure "${consoles[player]}" 'frames shown [0-9]+')
lost=$(last_figure "${consoles[player]}" 'frames lost [0-9]+')
repaired=$(last_figure "${consoles[player]}" 'frames repaired [0-9]+')
echo "run.sh:   streamer: frames sent $sent${output:+, last $output}; exit status ${status[streamer]}"
echo "run.sh:   player:   frames shown $shown, lost $lost, repaired $repaired; exit status ${status[player]}"
if [ -s "$stamps" ]; then
    valid=$(grep -c '^stamp ' "$stamps" || true)
    unreadable=$(grep -c '^unreadable ' "$stamps" || true)
    echo "run.sh:   player's output: $valid frames with a valid stamp, $unreadable without ($stamps)"
fi
if [ "$failed" != 0 ]; then
    echo "run.sh: FAILED (a side exited with a failure status or had to be killed)"
    exit 1
fi
echo "run.sh: both sides ended cleanly"
