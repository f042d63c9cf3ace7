// Linked into a benchmark program whose own sources were compiled without
// optimisation (KAVO_BENCH_OPTIMIZATION=-O0, as CI builds them: it compiles
// the benchmarks but never runs them). Their templates from our headers (a
// vector's destruction, a loop of the baseline) then run unoptimised and the
// figures say nothing about the code; every run says so first.
#include <cstdio>

namespace {

const bool kUnoptimizedNoticeShown = [] {
    std::fprintf(stderr,
                 "***WARNING*** this benchmark's own sources were compiled with -O0 "
                 "(KAVO_BENCH_OPTIMIZATION): its figures are not valid. Configure the build folder with "
                 "-DKAVO_BENCH_OPTIMIZATION= (scripts/build.sh without CI does) before measuring.\n");
    return true;
}();

} // namespace
