// Linked into every benchmark program and compiled with its own sources'
// options. Where those leave optimisation off (KAVO_BENCH_OPTIMIZATION=-O0,
// as CI builds them: it compiles the benchmarks but never runs them; or a
// Debug build), the templates from our headers (a vector's destruction, a
// loop of the baseline) run unoptimised and the figures say nothing about
// the code: every run says so first. So does a run whose own sources are
// optimised but whose libraries were compiled below the build type's level
// (KAVO_LIBRARIES_OPTIMIZATION, from KAVO_LIB_OPTIMIZATION: CI's -Og).
#if !defined(__OPTIMIZE__) || defined(KAVO_LIBRARIES_OPTIMIZATION)
#include <cstdio>

namespace {

const bool kUnoptimizedNoticeShown = [] {
#ifndef __OPTIMIZE__
    std::fprintf(stderr,
                 "***WARNING*** this benchmark's own sources were compiled without optimisation "
                 "(KAVO_BENCH_OPTIMIZATION=-O0 or a Debug build): its figures are not valid. Configure the build "
                 "folder with -DKAVO_BENCH_OPTIMIZATION= (scripts/build.sh without CI does) before measuring.\n");
#else
    std::fprintf(stderr,
                 "***WARNING*** the libraries this benchmark measures were compiled at " KAVO_LIBRARIES_OPTIMIZATION
                 " (KAVO_LIB_OPTIMIZATION), not at the build type's level: its figures are not valid. Configure "
                 "the build folder with -DKAVO_LIB_OPTIMIZATION= (scripts/build.sh without CI does) before "
                 "measuring.\n");
#endif
    return true;
}();

} // namespace
#endif
