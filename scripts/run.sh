#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs kavo_zirodava with a
# private per-user data folder under build/run/ (kavo.conf, logs) and the demo
# project build/run/demo.qproj. Headless when no display exists. Runs until
# Ctrl-C, or for --seconds N; then sends SIGTERM and reports the program's
# exit status.
#   run.sh [--seconds N] [-- extra program arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=""
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        *) extra+=("$1"); shift ;;
    esac
done

source scripts/build.sh

RUN_DIR="$PWD/$BUILD_DIR/run"
mkdir -p "$RUN_DIR/data" "$RUN_DIR/runtime"
chmod 700 "$RUN_DIR/runtime"
export XDG_DATA_HOME="$RUN_DIR/data"
export XDG_RUNTIME_DIR="$RUN_DIR/runtime"

# A demo project (written once, kept afterwards): a loaded project starts the
# output streamer, here at 1280x720 and 30 frames per second.
demo="$RUN_DIR/demo.qproj"
if [ ! -f "$demo" ]; then
    cat > "$demo" <<'PROJECT'
config :
{
    stream_settings :
    {
        encoder_settings :
        {
            width = 1280;
            height = 720;
            fps = 30.0;
        };
    };
};
PROJECT
fi

args=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    args+=(--headless)
fi
args+=(--project "$demo")
args+=("${extra[@]}")

program="$PWD/$BUILD_DIR/bin/kavo_zirodava"
echo "run.sh: starting $program ${args[*]} (data in $XDG_DATA_HOME/kavo)"
"$program" "${args[@]}" &
pid=$!

stop() {
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
    fi
}
trap stop INT TERM

if [ -n "$seconds" ]; then
    # Ends early when the program does.
    for _ in $(seq 1 "$((seconds * 10))"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    stop
fi

set +e
wait "$pid"
status=$?
# A Ctrl-C interrupts the first wait; wait again for the orderly end.
while kill -0 "$pid" 2>/dev/null; do
    wait "$pid"
    status=$?
done
set -e
echo "run.sh: kavo_zirodava exited with status $status"
exit "$status"
