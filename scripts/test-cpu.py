#!/usr/bin/python3
"""CPU time of a test run, by CTest entry and by program.

Runs a command (normally ctest) and samples /proc every PERIOD seconds for
every process below it. Prints, at the end:
  - the run's whole CPU time (user + system of the command and everything it
    waited for: exact, from the kernel's child accounting);
  - by CTest entry: each direct child of ctest with the children it waited
    for (a test's own X server and the programs it starts included);
  - by program: each process's own CPU time, summed by executable name.
A process's last PERIOD before it exits is not sampled, so the per-entry and
per-program figures run a little low; the whole figure does not.

  scripts/with-display.sh scripts/test-cpu.py [--period S] [--out FILE] -- ctest --test-dir build -j3
The system interpreter on purpose: started through pyenv's shim, the run would
inherit its environment, and the tests' /usr/bin/python3 (the fake fleet
server) then loaded pyenv's modules and failed.
"""
import argparse
import os
import resource
import subprocess
import sys
import time
from collections import defaultdict

TICKS = os.sysconf("SC_CLK_TCK")


def read_stat(pid):
    """(ppid, comm, own cpu s, waited-for children's cpu s, start tick) or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode(errors="replace")
    except OSError:
        return None
    # comm may hold spaces and parentheses: it ends at the last ")".
    close = data.rfind(")")
    comm = data[data.find("(") + 1:close]
    fields = data[close + 2:].split()
    ppid = int(fields[1])
    own = (int(fields[11]) + int(fields[12])) / TICKS
    children = (int(fields[13]) + int(fields[14])) / TICKS
    return ppid, comm, own, children, int(fields[19])


def read_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def entry_name(argv):
    """A readable name of a CTest entry's process: program and a filter."""
    if not argv:
        return "?"
    name = os.path.basename(argv[0])
    for arg in argv[1:]:
        if arg.startswith("--gtest_filter="):
            return name + " " + arg.split("=", 1)[1]
    if name in ("bash", "sh", "python3", "env") and len(argv) > 1:
        for arg in argv[1:]:
            if not arg.startswith("-"):
                return name + " " + os.path.basename(arg)
    return name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--period", type=float, default=0.1)
    parser.add_argument("--out", help="also write the tables to this file")
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    start = time.monotonic()
    root = subprocess.Popen(command)
    # (pid, start tick) -> [comm, own cpu, children cpu, argv, parent pid]; the
    # start tick tells a reused pid from the process that had it before.
    seen = {}
    while root.poll() is None:
        # pid -> stat of this scan: a process belongs to the run
        # when a chain of processes alive now leads from it to the command
        # (a pid reused by an unrelated process is never mistaken for one).
        scan = {}
        for name in os.listdir("/proc"):
            if name.isdigit():
                stat = read_stat(int(name))
                if stat is not None:
                    scan[int(name)] = stat
        below = {root.pid: True}

        def is_below(pid):
            chain = []
            while pid not in below:
                chain.append(pid)
                stat = scan.get(pid)
                if stat is None or stat[0] in (0, 1) or len(chain) > 64:
                    pid = None
                    break
                pid = stat[0]
            result = pid is not None and below[pid]
            for p in chain:
                below[p] = result
            return result

        for pid, (ppid, comm, own, children, started) in scan.items():
            if pid == root.pid or not is_below(pid):
                continue
            key = (pid, started)
            record = seen.get(key)
            if record is None:
                seen[key] = [comm, own, children, read_cmdline(pid), ppid]
                continue
            if comm != record[0] or not record[3]:
                record[3] = read_cmdline(pid)  # after an exec
            record[0], record[1], record[2] = comm, own, children
        time.sleep(args.period)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)

    # The ctest process: the root itself or its first child named ctest.
    ctest_pids = {pid for (pid, _), r in seen.items() if r[0] == "ctest"} | {root.pid}
    by_entry = defaultdict(lambda: [0.0, 0])
    by_program = defaultdict(lambda: [0.0, 0])
    for comm, own, children, argv, ppid in seen.values():
        if ppid in ctest_pids and comm != "ctest":
            entry = by_entry[entry_name(argv)]
            entry[0] += own + children
            entry[1] += 1
        program = by_program[os.path.basename(argv[0]) if argv else comm]
        program[0] += own
        program[1] += 1

    lines = [f"whole run: {usage.ru_utime + usage.ru_stime:.1f} CPU-s (user {usage.ru_utime:.1f} + system "
             f"{usage.ru_stime:.1f}), {wall:.0f} s wall, load {os.getloadavg()[0]:.1f} at the end, exit "
             f"{root.returncode}"]
    total = sum(v[0] for v in by_entry.values())
    lines.append(f"\nby CTest entry ({len(by_entry)} names, {total:.1f} CPU-s sampled): CPU-s, processes")
    for name, (cpu, count) in sorted(by_entry.items(), key=lambda kv: -kv[1][0])[:args.top]:
        lines.append(f"  {cpu:8.1f} {count:5d}  {name}")
    total = sum(v[0] for v in by_program.values())
    lines.append(f"\nby program (own CPU, {total:.1f} CPU-s sampled): CPU-s, processes")
    for name, (cpu, count) in sorted(by_program.items(), key=lambda kv: -kv[1][0])[:args.top]:
        lines.append(f"  {cpu:8.1f} {count:5d}  {name}")
    text = "\n".join(lines)
    print(text, file=sys.stderr)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n")
    return root.returncode


if __name__ == "__main__":
    sys.exit(main())
