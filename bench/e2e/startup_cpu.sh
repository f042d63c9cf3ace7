#!/usr/bin/env bash
# Start-up CPU of a headless program: starts it without a display, waits for the log's "Render loop started", then
# prints the seconds from the start to that line, the CPU seconds the whole
# process and its render thread ("Kavo Render") had used by then, and the
# process's thread count. CPU time, unlike wall-clock time, stays comparable
# on a loaded machine.
#
#   startup_cpu.sh PROGRAM [program arguments...]
# e.g. startup_cpu.sh build/bin/kavo_zirodava --headless --player --multiple-streamers --project p.qproj
# (--plugin-param tcp_port 0 is added so that runs side by side do not share a port.)
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 PROGRAM [arguments...]" >&2
    exit 2
fi
program=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home
ticks=$(getconf CLK_TCK)

start=$(date +%s.%N)
# Headless, as the e2e bench runs them: EGL without a display.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" --plugin-param tcp_port 0 >"$home/out.txt" 2>"$home/err.txt" &
pid=$!

found=""
for _ in $(seq 1 1200); do
    if grep -qs "Render loop started" "$home"/data/kavo/log_* 2>/dev/null; then
        found=yes
        break
    fi
    sleep 0.05
done
now=$(date +%s.%N)
# utime and stime are the 12th and 13th fields after the name, which ends at
# the last ")" and may hold spaces (the main thread is named "Kavo Zirodava").
cpu_of() {
    local stat
    stat=$(cat "$1" 2>/dev/null) || { echo 0; return; }
    echo "${stat##*) }" | awk -v t="$ticks" '{ print ($12 + $13) / t }'
}
process_cpu=$(cpu_of "/proc/$pid/stat")
# Threads the render thread starts inherit its name: the render thread is the busiest of them.
render_cpu=0
threads=0
for task in /proc/"$pid"/task/*; do
    threads=$((threads + 1))
    if [[ "$(cat "$task/comm" 2>/dev/null)" == "Kavo Render" ]]; then
        render_cpu=$(printf '%s\n%s\n' "$render_cpu" "$(cpu_of "$task/stat")" | sort -g | tail -1)
    fi
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [[ -z "$found" ]]; then
    echo "no \"Render loop started\" within the bound" >&2
    exit 1
fi
printf 'to the render loop %.2f s, CPU %.2f s (render thread %.2f s), %d threads, load %s\n' \
    "$(echo "$now - $start" | bc)" "$process_cpu" "$render_cpu" "$threads" "$(cut -d' ' -f1 /proc/loadavg)"
