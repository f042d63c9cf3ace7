// Dome surface fit (one 9 x 9 polynomial per component, least squares with
// the solver) on 2000 marker corners of a 1920 x 1080 monitor, and the
// evaluation of every pixel; beside them the same normalised polynomial
// fitted as a linear least-squares problem with Eigen (QR) and evaluated the
// same way. Goal: fit under 5 s, evaluation under 0.5 s.
// Every fit is checked against the true dome on a grid over the monitor
// (counter "max_error", the largest component difference); a fit further off
// than kTolerance fails the benchmark instead of timing a wrong answer. The
// evaluations are checked against the fitted surface's own values.
#include <benchmark/benchmark.h>

#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "processing/dome_surface_fitter.h"

namespace Kavo {
namespace {

constexpr r32 kWidth = 1920.0f;
constexpr r32 kHeight = 1080.0f;
constexpr int kSamples = 2000;

Vec3 dome_ray(r64 a, r64 b) {
    const r64 azimuth = (a / kWidth - 0.5) * 2.44;
    const r64 elevation = (0.5 - b / kHeight) * 1.22 + 0.3;
    return Vec3{static_cast<r32>(std::cos(elevation) * std::sin(azimuth)),
                static_cast<r32>(std::sin(elevation)),
                static_cast<r32>(-std::cos(elevation) * std::cos(azimuth))};
}

// A degree-8 tensor polynomial follows this smooth dome to about a
// millionth of a unit vector's length; a fit off by a ten-thousandth is wrong.
constexpr r64 kTolerance = 1e-4;

// The largest component difference between the surface and the true dome on a
// 65 x 37 grid of the monitor (edges included).
r64 max_fit_error(const DomeSurface& surface) {
    r64 worst = 0.0;
    for (int j = 0; j <= 36; ++j) {
        for (int i = 0; i <= 64; ++i) {
            const r32 a = kWidth * static_cast<r32>(i) / 64.0f, b = kHeight * static_cast<r32>(j) / 36.0f;
            const Vec3 fitted = evaluate_dome_surface(surface, a, b);
            const Vec3 truth = dome_ray(a, b);
            const r64 error = std::max({std::abs(static_cast<r64>(fitted.x - truth.x)),
                                        std::abs(static_cast<r64>(fitted.y - truth.y)),
                                        std::abs(static_cast<r64>(fitted.z - truth.z))});
            worst = std::isfinite(error) ? std::max(worst, error) : 1e30;
        }
    }
    return worst;
}

// Fails the benchmark unless the surface is within kTolerance of the dome.
bool check_fit(benchmark::State& state, const DomeSurface& surface) {
    const r64 error = max_fit_error(surface);
    state.counters["max_error"] = error;
    if (!(error <= kTolerance)) {
        state.SkipWithError("the fitted surface is not the dome");
        return false;
    }
    return true;
}

// Fails the benchmark unless the per-row evaluation gives the per-pixel
// values on a few rows (the same sums in a different order: float rounding).
bool check_rows(benchmark::State& state, const DomeSurface& surface) {
    std::vector<Vec3> row(static_cast<size_t>(kWidth));
    for (const int j : {0, 317, 1079}) {
        evaluate_dome_surface_row(surface, static_cast<r32>(j), static_cast<i32>(kWidth), row.data());
        for (int i = 0; i < static_cast<int>(kWidth); i += 7) {
            const Vec3 one = evaluate_dome_surface(surface, static_cast<r32>(i), static_cast<r32>(j));
            const Vec3& many = row[static_cast<size_t>(i)];
            if (!(std::abs(one.x - many.x) <= 1e-5f && std::abs(one.y - many.y) <= 1e-5f &&
                  std::abs(one.z - many.z) <= 1e-5f)) {
                state.SkipWithError("the row evaluation differs from the per-pixel one");
                return false;
            }
        }
    }
    return true;
}

const std::vector<DomeSurfaceSample>& samples() {
    static const std::vector<DomeSurfaceSample> list = [] {
        std::mt19937 random(11);
        std::uniform_real_distribution<r32> col(0.0f, kWidth), row(0.0f, kHeight);
        std::vector<DomeSurfaceSample> out;
        for (int i = 0; i < kSamples; ++i) {
            const r32 a = col(random), b = row(random);
            const Vec3 v = dome_ray(a, b);
            out.push_back({a, b, v.x, v.y, v.z});
        }
        return out;
    }();
    return list;
}

// The linear baseline: the same basis, solved by Householder QR per component.
DomeSurface fit_linearly(const std::vector<DomeSurfaceSample>& list) {
    DomeSurface surface;
    DomeSurfacePolynomial frame;
    frame.a0 = kWidth * 0.5;
    frame.b0 = kHeight * 0.5;
    frame.sa = kWidth * 0.5;
    frame.sb = kHeight * 0.5;
    Eigen::MatrixXd basis(static_cast<Eigen::Index>(list.size()), kDomeSurfaceCoefficients);
    Eigen::MatrixXd targets(static_cast<Eigen::Index>(list.size()), 3);
    for (size_t n = 0; n < list.size(); ++n) {
        const r64 da = (list[n].a - frame.a0) / frame.sa, db = (list[n].b - frame.b0) / frame.sb;
        r64 pa = 1.0;
        for (int i = 0; i <= kDomeSurfaceDegree; ++i, pa *= da) {
            r64 pb = 1.0;
            for (int j = 0; j <= kDomeSurfaceDegree; ++j, pb *= db) {
                basis(static_cast<Eigen::Index>(n), (kDomeSurfaceDegree + 1) * i + j) = pa * pb;
            }
        }
        targets.row(static_cast<Eigen::Index>(n)) << list[n].x, list[n].y, list[n].z;
    }
    const Eigen::MatrixXd c = basis.householderQr().solve(targets);
    for (int k = 0; k < 3; ++k) {
        surface.components[static_cast<size_t>(k)] = frame;
        for (int n = 0; n < kDomeSurfaceCoefficients; ++n) {
            surface.components[static_cast<size_t>(k)].c[static_cast<size_t>(n)] = c(n, k);
        }
    }
    return surface;
}

r32 evaluate_monitor(const DomeSurface& surface) {
    r32 sum = 0.0f;
    for (int j = 0; j < static_cast<int>(kHeight); ++j) {
        for (int i = 0; i < static_cast<int>(kWidth); ++i) {
            sum += evaluate_dome_surface(surface, static_cast<r32>(i), static_cast<r32>(j)).y;
        }
    }
    return sum;
}

// The same per row: the row's part of each polynomial once, nine terms per pixel.
r32 evaluate_monitor_rows(const DomeSurface& surface) {
    std::vector<Vec3> row(static_cast<size_t>(kWidth));
    r32 sum = 0.0f;
    for (int j = 0; j < static_cast<int>(kHeight); ++j) {
        evaluate_dome_surface_row(surface, static_cast<r32>(j), static_cast<i32>(kWidth), row.data());
        sum += row[static_cast<size_t>(j) % row.size()].y;
    }
    return sum;
}

// The baseline's evaluation: separable, one 1920 x 9 by 9 x 9 product per
// component and a 9-term dot product per pixel.
r32 evaluate_monitor_separable(const DomeSurface& surface) {
    constexpr int kSide = kDomeSurfaceDegree + 1;
    r32 sum = 0.0f;
    for (const DomeSurfacePolynomial& p : surface.components) {
        Eigen::MatrixXd pa(static_cast<int>(kWidth), kSide);
        for (int i = 0; i < static_cast<int>(kWidth); ++i) {
            r64 v = 1.0;
            for (int d = 0; d < kSide; ++d, v *= (i - p.a0) / p.sa) {
                pa(i, d) = v;
            }
        }
        Eigen::Matrix<r64, kSide, kSide, Eigen::RowMajor> c;
        for (int n = 0; n < kDomeSurfaceCoefficients; ++n) {
            c(n / kSide, n % kSide) = p.c[static_cast<size_t>(n)];
        }
        const Eigen::MatrixXd columns = pa * c; // width x 9: the a-part of every pixel of a row
        Eigen::VectorXd row(static_cast<int>(kWidth));
        for (int j = 0; j < static_cast<int>(kHeight); ++j) {
            Eigen::Matrix<r64, kSide, 1> pb;
            r64 v = 1.0;
            for (int d = 0; d < kSide; ++d, v *= (j - p.b0) / p.sb) {
                pb(d) = v;
            }
            row.noalias() = columns * pb;
            sum += static_cast<r32>(row(j % static_cast<int>(kWidth)));
        }
    }
    return sum;
}

void BM_DomeFitSolver(benchmark::State& state) {
    const std::atomic<bool> running{true};
    for (auto _ : state) {
        const DomeSurface surface = fit_dome_surface(samples(), &running);
        state.PauseTiming();
        if (!check_fit(state, surface)) {
            break; // the library ends a failed run itself: resuming would abort
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DomeFitSolver)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DomeFitEigenBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const DomeSurface surface = fit_linearly(samples());
        state.PauseTiming();
        if (!check_fit(state, surface)) {
            break; // the library ends a failed run itself: resuming would abort
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DomeFitEigenBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DomeEvaluateMonitor(benchmark::State& state) {
    const std::atomic<bool> running{true};
    const DomeSurface surface = fit_dome_surface(samples(), &running);
    if (!check_fit(state, surface)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate_monitor(surface));
    }
}
BENCHMARK(BM_DomeEvaluateMonitor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DomeEvaluateMonitorRows(benchmark::State& state) {
    const std::atomic<bool> running{true};
    const DomeSurface surface = fit_dome_surface(samples(), &running);
    if (!check_fit(state, surface) || !check_rows(state, surface)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate_monitor_rows(surface));
    }
}
BENCHMARK(BM_DomeEvaluateMonitorRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DomeEvaluateMonitorEigenBaseline(benchmark::State& state) {
    const DomeSurface surface = fit_linearly(samples());
    if (!check_fit(state, surface)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluate_monitor_separable(surface));
    }
}
BENCHMARK(BM_DomeEvaluateMonitorEigenBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace Kavo
