#!/usr/bin/env bash
# Runs a command with an X display for the tests labelled "display" (windows,
# input, the clipboard): the caller's DISPLAY when it has one, otherwise one
# private Xvfb for the whole command. Tests that only draw need no display
# (headless EGL); CTest runs them with DISPLAY unset.
#   scripts/with-display.sh ctest --test-dir build -j 2
#
# -noreset: by default an X server resets itself each time its last client
# disconnects, and a client connecting during the reset is refused ("Connection
# reset by peer" or "Resource temporarily unavailable"). With few parallel test
# processes the client count often drops to zero, so such resets are frequent
# on small machines; without them a window test never meets a resetting server.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
# -a picks a free display number (and retries if another run takes it first);
# the authority file is private to this run; xvfb-run adds -nolisten tcp.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
