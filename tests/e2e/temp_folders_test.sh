#!/usr/bin/env bash
# Test programs leave no temporary file behind: each runs its cases with
# $TMPDIR pointed at a fresh empty folder, which afterwards holds nothing but
# the program's own per-user folders ("kavo-<uid>", "kavo_hotreload_<uid>":
# one for each user, used again by every run), and those empty. A program
# whose cases fail fails the check too.
#   temp_folders_test.sh <program> <case filter> [<program> <case filter> ...]
set -uo pipefail
if [ $# -lt 2 ] || [ $(($# % 2)) -ne 0 ]; then
    echo "usage: $0 <program> <case filter> [<program> <case filter> ...]" >&2
    exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
uid=$(id -u)
failures=0
while [ $# -ge 2 ]; do
    program=$1
    filter=$2
    shift 2
    name=$(basename "$program")
    temp="$scratch/$name.tmp"
    mkdir "$temp"
    # Folders kept for a look, or a parent's folder for a death test's
    # child, would hide what the program leaves.
    # Each runs in its own folder, as ctest runs it.
    if ! (cd "$(dirname "$program")" && env -u KAVO_KEEP_TEST_FOLDERS -u KAVO_TEST_CHILD_FOLDERS TMPDIR="$temp" \
        "$program" --gtest_filter="$filter" --gtest_brief=1) >"$scratch/$name.out" 2>&1; then
        echo "FAILED: $name ($filter): its cases failed"
        tail -n 40 "$scratch/$name.out"
        failures=$((failures + 1))
        continue
    fi
    left=$(cd "$temp" && find . -mindepth 1 ! -path "./kavo-$uid" ! -path "./kavo_hotreload_$uid" | sort)
    if [ -n "$left" ]; then
        echo "FAILED: $name ($filter) left in \$TMPDIR:"
        echo "$left"
        failures=$((failures + 1))
    else
        echo "ok: $name ($filter) left nothing"
    fi
done
exit $((failures > 0))
