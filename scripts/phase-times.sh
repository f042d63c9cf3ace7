# Sourced by build.sh and test.sh: times each phase of the test command.
#   phase NAME [WAYS]  ends the phase running (if any) and starts NAME, which
#                      runs up to WAYS processes at once (default 1)
#   phase_end          ends the phase running
# Each phase prints its wall time and the CPU time (user + system) of every
# process it ran and waited for; phase_summary prints the table again at the
# end with the totals and writes it to $KAVO_PHASE_LOG when that is set.
# On a shared, loaded machine the wall times say little: the summary also
# estimates the wall time on an idle machine with the CPUs this one offers,
# each phase at its CPU time divided by min(WAYS, CPUs). That is a lower
# bound for phases that wait (tests awaiting sockets or timers).
if [ -z "${KAVO_PHASES_LOADED:-}" ]; then
KAVO_PHASES_LOADED=1
KAVO_PHASE_NAME=""
KAVO_PHASE_ROWS=()
KAVO_PHASE_TOTALS="0 0 0"   # wall, cpu, estimated idle wall (seconds)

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
    local now cpu out
    now=$(date +%s.%N)
    cpu=$(_phase_cpu)
    out=$(awk -v name="$KAVO_PHASE_NAME" -v w0="$KAVO_PHASE_WALL" -v now="$now" -v c0="$KAVO_PHASE_CPU" -v c1="$cpu" \
              -v ways="$KAVO_PHASE_WAYS" -v cpus="$(nproc)" -v totals="$KAVO_PHASE_TOTALS" '
        BEGIN { split(c0, a, " "); split(c1, b, " "); u = b[1] - a[1]; s = b[2] - a[2]; w = now - w0;
                n = ways < cpus ? ways : cpus; if (n < 1) n = 1; est = (u + s) / n;
                split(totals, t, " ");
                printf "%-16s wall %7.1f s  cpu %7.1f s (user %.1f + sys %.1f)  idle est %7.1f s (x%d)\n",
                       name, w, u + s, u, s, est, n;
                printf "%.3f %.3f %.3f\n", t[1] + w, t[2] + u + s, t[3] + est }')
    echo "phase: ${out%%$'\n'*}"
    KAVO_PHASE_ROWS+=("${out%%$'\n'*}")
    KAVO_PHASE_TOTALS=${out##*$'\n'}
    KAVO_PHASE_NAME=""
}

phase() {
    phase_end
    KAVO_PHASE_NAME=$1
    KAVO_PHASE_WAYS=${2:-1}
    KAVO_PHASE_WALL=$(date +%s.%N)
    KAVO_PHASE_CPU=$(_phase_cpu)
}

phase_summary() {
    phase_end
    local row
    {
        echo "phase times ($(nproc) CPUs available, $(date -u '+%Y-%m-%d %H:%M UTC')):"
        for row in "${KAVO_PHASE_ROWS[@]}"; do
            echo "  $row"
        done
        awk -v t="$KAVO_PHASE_TOTALS" 'BEGIN { split(t, a, " ");
            printf "  total: wall %.1f min, cpu %.1f min, estimated idle wall %.1f min\n", a[1] / 60, a[2] / 60, a[3] / 60 }'
    } | tee ${KAVO_PHASE_LOG:+"$KAVO_PHASE_LOG"}
}
fi
