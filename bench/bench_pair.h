#pragma once
// Ours beside a baseline in one benchmark. Both are timed in every iteration,
// alternately (which goes first flips each time), so that load from other work
// on the machine falls on both alike and the ratio stays meaningful when the
// absolute figures are noisy. Each step returns true when what it timed
// succeeded; a failed step fails the benchmark instead of timing nothing.
//
// Counters: "ours_us" and "base_us" (medians of the steps) and "ratio"
// (ours_us / base_us). The load average is in the benchmark's own header.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kavo_bench {

inline double median_of(std::vector<double>& v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Fails the benchmark with `what` unless `ok`; returns `ok`.
inline bool check(benchmark::State& state, bool ok, const char* what) {
    if (!ok) {
        state.SkipWithError(what);
    }
    return ok;
}

// Times the steps of one iteration separately; medians per step at the end.
class StepTimes {
public:
    explicit StepTimes(std::size_t steps) : us_(steps) {}

    // Runs and times `work` as step `step`; its result (true when it succeeded).
    template <class Work>
    bool run(std::size_t step, Work&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = work();
        us_[step].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        return ok;
    }
    double median_us(std::size_t step) { return median_of(us_[step]); }

private:
    std::vector<std::vector<double>> us_;
};

// As run_pair below, with `between` run untimed after each pair (pacing,
// resetting state).
template <class Ours, class Base, class Between>
void run_pair_with(benchmark::State& state, Ours&& ours, Base&& baseline, Between&& between);

template <class Ours, class Base>
void run_pair(benchmark::State& state, Ours&& ours, Base&& baseline) {
    run_pair_with(state, ours, baseline, [] {});
}

template <class Ours, class Base, class Between>
void run_pair_with(benchmark::State& state, Ours&& ours, Base&& baseline, Between&& between) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> a;
    std::vector<double> b;
    auto timed = [](auto& step, double* us) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = step();
        *us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        return ok;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        double x = 0.0;
        double y = 0.0;
        const char* failed = nullptr;
        if (oursFirst) {
            failed = !timed(ours, &x) ? "ours failed" : !timed(baseline, &y) ? "the baseline failed" : nullptr;
        } else {
            failed = !timed(baseline, &y) ? "the baseline failed" : !timed(ours, &x) ? "ours failed" : nullptr;
        }
        if (failed != nullptr) {
            state.SkipWithError(failed);
            return;
        }
        a.push_back(x);
        b.push_back(y);
        oursFirst = !oursFirst;
        between();
    }
    const double oursUs = median_of(a);
    const double baseUs = median_of(b);
    state.counters["ours_us"] = oursUs;
    state.counters["base_us"] = baseUs;
    state.counters["ratio"] = baseUs > 0.0 ? oursUs / baseUs : 0.0;
}

} // namespace kavo_bench
