#!/bin/sh
# Compiler launcher of sources that are checked but not compiled into code
# (KAVO_BENCH_CHECK_ONLY, cmake/KavoTargets.cmake). Runs the compile command it
# is given (ccache and the compiler), whose -fsyntax-only writes no object but
# still the depfile, and when it passes leaves the object the build expects
# as an empty file: the source is then up to date until it or a header it
# includes changes. A failing command fails the step and leaves no object.
out=
prev=
for arg in "$@"; do
    if [ "$prev" = "-o" ]; then
        out=$arg
    fi
    prev=$arg
done
if [ -z "$out" ]; then
    echo "syntax_check_launcher.sh: no -o in the compile command" >&2
    exit 1
fi
rm -f "$out"
"$@" || exit $?
: > "$out"
