#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the main job on
# loopback: a streamer (scripts/projects/loopback_streamer.qproj) that
# captures a test picture, encodes it and sends it over LLTP to the player,
# and a player (scripts/projects/loopback_player.qproj, --player --multiple-streamers)
# that receives, decodes and shows it and sends its feedback back. Every
# port the two listen on was free at the start: the player's receive port
# (47000 as written, the streamer's destination) is replaced in copies of the
# projects under the run folder, and the control link plug-in's TCP ports are
# given with --plugin-param (arguments after -- come first, so they can name
# others); the streamer's sender link binds a port the system picks, which
# the script prints once the streamer's log names it. Two runs with
# different run folders run side by side. Each has
# its own data folder under build/run/ (kavo.conf, logs); the user's own
# settings are never touched. Headless (--headless, EGL) when neither DISPLAY
# nor WAYLAND_DISPLAY is set, windows otherwise. Output is prefixed [streamer]
# and [player]. Runs until Ctrl-C, or for --seconds N; then sends SIGTERM to
# both, waits for them (SIGKILL after 10 s, counted as a failure) and prints
# a summary: frames sent, shown, lost and repaired as the two logs last
# reported them, the player's stamp probe counts when it wrote any, and the
# exit statuses. Exits non-zero, naming the reason, when either side failed:
# a side could not bind a port (the summary quotes the side's log line,
# which names the port and what wanted it), a side could not load its
# project, the streamer sent or the player showed no frames, or a side
# exited with a failure status or had to be killed. One run at a time:
# a second run.sh is refused before it touches any file of the running one.
# --seconds counts wall time from the streamer's start. --until-shown ends
# the run as soon as its outcome is known: the player has reported frames
# shown, or a side has logged that it could not bind a port or load its
# project (a smoke check; --seconds still bounds it).
#   run.sh [--seconds N] [--until-shown] [--no-build] [-- extra arguments for both programs]
# KAVO_RUN_DIR moves the run folder (default: the build folder's run/).
# KAVO_RUN_STOP_SECONDS changes the 10 s the sides get to end after SIGTERM
# (tests on a loaded machine).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=""
until_shown=0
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
        --until-shown) until_shown=1; shift ;;
        --no-build) build=0; shift ;;
        --) shift; extra=("$@"); break ;;
        *) echo "run.sh: unknown argument $1 (run.sh [--seconds N] [--until-shown] [--no-build] [-- program arguments])" >&2
           exit 2 ;;
    esac
done

if [ "$build" = 1 ]; then
    # The program and its plug-ins only; scripts/test.sh builds everything.
    KAVO_BUILD_TARGETS=kavo_programs
    source scripts/build.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
program="$PWD/$BUILD_DIR/bin/kavo_zirodava"
if [ ! -x "$program" ]; then
    echo "run.sh: $program is not built" >&2
    exit 1
fi

RUN_DIR=${KAVO_RUN_DIR:-$PWD/$BUILD_DIR/run}
mkdir -p "$RUN_DIR"
# One run at a time, decided before any file of a running one is touched.
exec 9>>"$RUN_DIR/run.lock"
if ! flock -n 9; then
    echo "run.sh: FAILED: another run.sh is running in $RUN_DIR; its files were left alone" >&2
    exit 1
fi
mkdir -p "$RUN_DIR/runtime"
chmod 700 "$RUN_DIR/runtime"

stop_seconds=${KAVO_RUN_STOP_SECONDS:-10}
if ! [[ "$stop_seconds" =~ ^[0-9]+$ ]] || [ "$stop_seconds" = 0 ]; then
    echo "run.sh: KAVO_RUN_STOP_SECONDS must be a whole number of seconds above 0" >&2
    exit 2
fi

# The interpreter the build's configure step resolved (a launcher on PATH
# such as pyenv's shim costs seconds of CPU a start); python3 on PATH when the
# build names none.
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null | head -n 1)
[ -n "$python" ] && [ -x "$python" ] || python=python3

# Ports free now, from the system (port 0), held together so that they
# differ: UDP for the player's receive port, TCP for the control link's
# vehicle and operator servers.
if ! read -r video_port control_port operator_port < <("$python" -c '
import socket
held = [socket.socket(socket.AF_INET, kind) for kind in
        (socket.SOCK_DGRAM, socket.SOCK_STREAM, socket.SOCK_STREAM)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))'); then
    echo "run.sh: FAILED: no free ports on 127.0.0.1 could be found" >&2
    exit 1
fi
# The run's projects: the stored ones with that port (47000: the player's
# receive port and the streamer's destination).
mkdir -p "$RUN_DIR/projects"
for name in loopback_streamer loopback_player; do
    if [ ! -f "scripts/projects/$name.qproj" ]; then
        echo "run.sh: FAILED: project $PWD/scripts/projects/$name.qproj not found" >&2
        exit 1
    fi
    sed -E -e "s/(_port = )47000;/\1$video_port;/" "scripts/projects/$name.qproj" > "$RUN_DIR/projects/$name.qproj"
done
streamer_project="$RUN_DIR/projects/loopback_streamer.qproj"
player_project="$RUN_DIR/projects/loopback_player.qproj"
echo "run.sh: ports on 127.0.0.1: video UDP $video_port (player), control link TCP $control_port (streamer)" \
    "and $operator_port (player); the streamer's link binds a port of its own"

common=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    common+=(--headless)
    mode="headless"
else
    mode="windowed"
fi

# The player's stamp probe (a test hook) logs the stamps it reads from its output here.
stamps="$RUN_DIR/player/stamps.log"

# A pause of $1 seconds that starts no process: a read that times out on a
# pipe no one writes to. The loops below look ten times a second for the
# whole run, and on a loaded machine starting `sleep` and `grep` each time
# cost more CPU than the look.
exec {idle_fd}<> <(:)
pause() { read -r -t "$1" -u "$idle_fd" _ || true; }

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
    # The lock stays with this script (9>&-): a helper a program leaves
    # behind must not keep the next run out.
    env XDG_DATA_HOME="$RUN_DIR/$side/data" XDG_RUNTIME_DIR="$RUN_DIR/runtime" "$@" 9>&- {idle_fd}>&- \
        > >(exec 9>&- {idle_fd}>&-; trap "" TERM INT HUP; exec tee -a "$console" | sed -u "s/^/[$side] /") 2>&1 &
    pids[$side]=$!
    console_lines[$side]=0
    echo "run.sh: started $side (pid ${pids[$side]}): $*"
}

alive() { kill -0 "$1" 2>/dev/null; }

# What the summary counts as a side's failure to start: its log names the
# port it could not bind, or the project it could not load.
bind_failure='failed to bind|could not bind|address already in use'
project_failure='Failed to load project'

# What the sides have said so far, from the lines their consoles gained
# since the last look (builtins only): said_started (the engine's "GitHash:"
# line), said_shown (the player's run report gave pictures shown: "Player:
# 4.7 fps, ..."), said_failed (the side failed to start). The streamer's
# link reports ("Link 1 (sender to ...) running, bound to 127.0.0.1:M") are
# printed as they come: the address its link really sends from.
declare -A console_lines said_started said_failed said_bound
said_shown=0
link_bound='(Link [0-9]+ \(sender to [^)]*\)) running, bound to ([^[:space:]]+)'
look_at_console() { # side
    local side=$1 line
    local -a fresh=()
    mapfile -s "${console_lines[$side]}" fresh <"${consoles[$side]}" 2>/dev/null || return 0
    for line in "${fresh[@]}"; do
        [[ $line == *$'\n' ]] || break # a line still being written: the next look takes it whole
        console_lines[$side]=$((console_lines[$side] + 1))
        if [[ $line == *"GitHash: "* ]]; then
            said_started[$side]=1
        fi
        if [ "$side" = player ] && [[ $line =~ Player:\ (0\.0*[1-9]|[1-9]) ]]; then
            said_shown=1
        fi
        if [ "$side" = streamer ] && [[ $line =~ $link_bound ]] &&
            [ "${said_bound[${BASH_REMATCH[1]}]:-}" != "${BASH_REMATCH[2]}" ]; then
            said_bound[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
            echo "run.sh: the streamer's ${BASH_REMATCH[1]} sends from ${BASH_REMATCH[2]}"
        fi
        if [[ ${line,,} =~ $bind_failure ]] || [[ $line == *"$project_failure"* ]]; then
            said_failed[$side]=1
        fi
    done
}

rm -f "$stamps"
echo "run.sh: $mode run; data under $RUN_DIR/{streamer,player}/data/kavo"
# Wall time in microseconds (EPOCHREALTIME with its decimal sign removed), in `now`.
read_clock() { local t=$EPOCHREALTIME; now=${t//[!0-9]/}; }
read_clock
started_us=$now
start_side streamer "$program" "${common[@]}" --project "$streamer_project" "${extra[@]}" \
    --plugin-param tcp_port "$control_port"
# The first instance holds the single-instance lock for its whole life, also
# when it is the player (started with --multiple-streamers): the player starts
# once the streamer is past that check (its engine logs "GitHash:"), or ended.
for _ in $(seq 600); do
    look_at_console streamer
    if [ -n "${said_started[streamer]:-}" ] || ! alive "${pids[streamer]}"; then
        break
    fi
    pause 0.1
done
# The player runs as the operator station (--player): plug-ins take their
# operator side there, the streamer its vehicle side.
start_side player env KAVO_STAMP_PROBE_LOG="$stamps" "$program" --player --multiple-streamers "${common[@]}" \
    --project "$player_project" "${extra[@]}" --plugin-param tpx_player_tcp_port "$operator_port"

# Windowed, the two windows share the screen side by side (streamer left,
# player right) rather than opening on top of each other.
place_window() { # side x width height
    local side=$1 x=$2 width=$3 height=$4 id=""
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --pid "${pids[$side]}" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ] || ! alive "${pids[$side]}"; then
            break
        fi
        sleep 0.1
    done
    if [ -z "$id" ]; then
        echo "run.sh: no window of the $side appeared; not placing it"
        return
    fi
    xdotool windowsize "$id" "$width" "$height" windowmove "$id" "$x" 0 >/dev/null 2>&1 ||
        echo "run.sh: the $side's window could not be placed"
}
if [ "$mode" = windowed ]; then
    if command -v xdotool >/dev/null && read -r screen_w screen_h < <(xdotool getdisplaygeometry 2>/dev/null); then
        half=$((screen_w / 2))
        (place_window streamer 0 "$half" $((screen_h * 2 / 3)); place_window player "$half" "$half" $((screen_h * 2 / 3))) &
    else
        echo "run.sh: xdotool cannot reach the display; the windows stay where they open"
    fi
fi

# --until-shown: whether the run's outcome is known (sets `outcome`): the
# player has shown pictures, or a side failed to start, which it stays.
outcome_known() {
    local side
    for side in streamer player; do
        look_at_console "$side"
    done
    if [ "$said_shown" = 1 ]; then
        outcome="the player showed frames"
        return 0
    fi
    for side in streamer player; do
        if [ -n "${said_failed[$side]:-}" ]; then
            outcome="the $side failed to start"
            return 0
        fi
    done
    return 1
}

stop_requested=0
on_interrupt() { stop_requested=1; }
trap on_interrupt INT TERM

# Runs until Ctrl-C, the time is up, or a side ends by itself.
while [ "$stop_requested" = 0 ]; do
    if ! alive "${pids[streamer]}" || ! alive "${pids[player]}"; then
        pause 0.2 # a Ctrl-C reaches the programs before this script's trap
        if [ "$stop_requested" = 0 ]; then
            echo "run.sh: a side ended by itself; stopping the other"
        fi
        break
    fi
    look_at_console streamer
    read_clock
    if [ -n "$seconds" ] && [ "$now" -ge "$((started_us + seconds * 1000000))" ]; then
        break
    fi
    if [ "$until_shown" = 1 ] && outcome_known; then
        echo "run.sh: $outcome; ending the run"
        break
    fi
    pause 0.1
done
trap '' INT

declare -A status
reasons=()
for side in streamer player; do
    if alive "${pids[$side]}"; then
        kill -TERM "${pids[$side]}" 2>/dev/null || true
    fi
done
for side in streamer player; do
    pid=${pids[$side]}
    for _ in $(seq 1 $((stop_seconds * 10))); do
        alive "$pid" || break
        pause 0.1
    done
    if alive "$pid"; then
        echo "run.sh: $side (pid $pid) did not end within $stop_seconds s of SIGTERM; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        reasons+=("the $side did not end within $stop_seconds s of SIGTERM and was killed")
    fi
    set +e
    wait "$pid"
    status[$side]=$?
    set -e
done
wait 2>/dev/null || true # the output filters

# The last number a log gave after (or before) a phrase, case-insensitively; "n/a" when none.
last_figure() {
    local file=$1 pattern=$2
    local value
    value=$(grep -ioE "$pattern" "$file" 2>/dev/null | tail -n 1 | grep -oE '[0-9]+' | tail -n 1 || true)
    echo "${value:-n/a}"
}

look_at_console streamer # a link report logged late
echo "run.sh: summary"
# The totals each side logs as it ends ("Totals: frames sent N", "Totals:
# frames shown N, frames lost N, frames repaired N").
sent=$(last_figure "${consoles[streamer]}" 'frames sent [0-9]+')
output=$(grep -oE 'Output \([0-9]+x[0-9]+, [0-9.]+ fps, [0-9.]+ Mbps\)' "${consoles[streamer]}" 2>/dev/null | tail -n 1 || true)
shown=$(last_figure "${consoles[player]}" 'frames shown [0-9]+')
lost=$(last_figure "${consoles[player]}" 'frames lost [0-9]+')
repaired=$(last_figure "${consoles[player]}" 'frames repaired [0-9]+')
sends_from=""
for link in "${!said_bound[@]}"; do
    sends_from+="${sends_from:+, }${said_bound[$link]}"
done
echo "run.sh:   streamer: frames sent $sent${output:+, last $output}${sends_from:+, sent from $sends_from};" \
    "exit status ${status[streamer]}"
echo "run.sh:   player:   frames shown $shown, lost $lost, repaired $repaired; exit status ${status[player]}"
if [ -s "$stamps" ]; then
    valid=$(grep -c '^stamp ' "$stamps" || true)
    unreadable=$(grep -c '^unreadable ' "$stamps" || true)
    if [ "$valid" = 0 ]; then
        # The loopback streamer captures a plain test picture: nothing in it
        # is a stamp. Stamped frames come from the end-to-end harness's source.
        echo "run.sh:   player's output: $unreadable frames read, none stamped (the streamer's test picture" \
            "carries no stamps; tests/e2e and bench/e2e send stamped frames) ($stamps)"
    else
        echo "run.sh:   player's output: $valid frames with a valid stamp, $unreadable without ($stamps)"
    fi
fi
for side in streamer player; do
    if grep -q "$project_failure" "${consoles[$side]}" 2>/dev/null; then
        reasons+=("the $side could not load its project")
    fi
    # Each bind failure as the side logged it: the line names the port and
    # what wanted it.
    while IFS= read -r line; do
        reasons+=("the $side could not bind a port: ${line}")
    done < <(grep -iE "$bind_failure" "${consoles[$side]}" 2>/dev/null |
        sed -E 's/^[0-9]{4}-[0-9T:.-]+Z //' | sort -u | head -n 5 || true)
    if [ "${status[$side]}" != 0 ]; then
        reasons+=("the $side exited with status ${status[$side]}")
    fi
done
if [ "$sent" = "n/a" ] || [ "$sent" = 0 ]; then
    reasons+=("the streamer sent no frames")
fi
if [ "$shown" = "n/a" ] || [ "$shown" = 0 ]; then
    reasons+=("the player showed no frames")
fi
if [ "${#reasons[@]}" != 0 ]; then
    message=$(printf '%s; ' "${reasons[@]}")
    echo "run.sh: FAILED: ${message%; }"
    exit 1
fi
echo "run.sh: both sides ended cleanly and frames were shown"
