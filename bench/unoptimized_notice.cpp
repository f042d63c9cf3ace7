// Linked into every benchmark program and compiled with its own sources'
// options. Where those leave optimisation off (KAVO_BENCH_OPTIMIZATION=-O0,
// as CI builds them: it compiles the benchmarks but never runs them; or a
// Debug build), the templates from our headers (a vector's destruction, a
// loop of the baseline) run unoptimised and the figures say nothing about
// the code: every run says so first.
#ifndef __OPTIMIZE__
#include <cstdio>

namespace {

const bool kUnoptimizedNoticeShown = [] {
    std::fprintf(stderr,
                 "***WARNING*** this benchmark's own sources were compiled without optimisation "
                 "(KAVO_BENCH_OPTIMIZATION=-O0 or a Debug build): its figures are not valid. Configure the build "
                 "folder with -DKAVO_BENCH_OPTIMIZATION= (scripts/build.sh without CI does) before measuring.\n");
    return true;
}();

} // namespace
#endif
