# Sourced by build.sh and test.sh: times each phase of the test command.
#   phase NAME   ends the phase running (if any) and starts NAME
#   phase_end    ends the phase running
# Each phase prints its wall time and the CPU time (user + system) of every
# process it ran and waited for; phase_summary prints the table again at the
# end and writes it to $KAVO_PHASE_LOG when that is set.
if [ -z "${KAVO_PHASES_LOADED:-}" ]; then
KAVO_PHASES_LOADED=1
KAVO_PHASE_NAME=""
KAVO_PHASE_ROWS=()

# User and system seconds so far of the processes this shell ran and waited
# for (cutime and cstime of /proc/PID/stat), as "user sys".
_phase_cpu() {
    local stat
    stat=$(cat /proc/$$/stat)
    awk -v tck="$(getconf CLK_TCK)" '{ printf "%.3f %.3f", $14 / tck, $15 / tck }' <<<"${stat##*) }"
}

phase_end() {
    if [ -z "$KAVO_PHASE_NAME" ]; then
        return 0
    fi
    local now cpu row
    now=$(date +%s.%N)
    cpu=$(_phase_cpu)
    row=$(awk -v name="$KAVO_PHASE_NAME" -v w0="$KAVO_PHASE_WALL" -v now="$now" -v c0="$KAVO_PHASE_CPU" -v c1="$cpu" '
        BEGIN { split(c0, a, " "); split(c1, b, " "); u = b[1] - a[1]; s = b[2] - a[2];
                printf "%-18s wall %8.1f s   cpu %8.1f s (user %.1f + sys %.1f)", name, now - w0, u + s, u, s }')
    echo "phase: $row"
    KAVO_PHASE_ROWS+=("$row")
    KAVO_PHASE_NAME=""
}

phase() {
    phase_end
    KAVO_PHASE_NAME=$1
    KAVO_PHASE_WALL=$(date +%s.%N)
    KAVO_PHASE_CPU=$(_phase_cpu)
}

phase_summary() {
    phase_end
    local row
    {
        echo "phase times ($(nproc) CPUs available):"
        for row in "${KAVO_PHASE_ROWS[@]}"; do
            echo "  $row"
        done
    } | tee ${KAVO_PHASE_LOG:+"$KAVO_PHASE_LOG"}
}
fi
