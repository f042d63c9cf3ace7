#include "common/cuda/rgb_to_nv12.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Kavo {

namespace {

struct Matrix {
    float y[3], yOff, cb[3], cr[3], yMin, yMax, cMin, cMax;
};

constexpr float k16 = 16.0f / 255.0f;
constexpr float k128 = 128.0f / 255.0f;

const Matrix& matrix_for(ColorFormat format) {
    static const Matrix hdFull{{0.213f, 0.715f, 0.072f}, 0.0f, {-0.115f, -0.385f, 0.5f}, {0.5f, -0.454f, -0.046f},
                               0.0f, 1.0f, 0.0f, 1.0f};
    static const Matrix hdLimited{{0.183f, 0.614f, 0.062f}, k16, {-0.101f, -0.339f, 0.439f},
                                  {0.439f, -0.399f, -0.040f}, k16, 235.0f / 255.0f, k16, 240.0f / 255.0f};
    static const Matrix sdFull{{0.299f, 0.587f, 0.114f}, 0.0f, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.081f},
                               0.0f, 1.0f, 0.0f, 1.0f};
    static const Matrix sdLimited{{0.257f, 0.504f, 0.098f}, k16, {-0.148f, -0.291f, 0.439f},
                                  {0.439f, -0.368f, -0.071f}, k16, 235.0f / 255.0f, k16, 240.0f / 255.0f};
    switch (format) {
    case ColorFormat::y_cb_cr_sd_reduced: return sdLimited;
    case ColorFormat::y_cb_cr_sd_full: return sdFull;
    case ColorFormat::y_cb_cr_hd_full: return hdFull;
    case ColorFormat::y_cb_cr_hd_reduced:
    default: return hdLimited;
    }
}

// The row loops are built twice, for AVX2 and for the baseline, and the loader
// picks the one the CPU runs. AVX2 without FMA keeps every product and sum as it
// is, so both give the same bytes.
// (Not under the sanitizers: their run-time is not ready when the clone is picked.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KAVO_ROW_LOOP_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(KAVO_ROW_LOOP_SANITIZED)
#define KAVO_ROW_LOOP [[gnu::target_clones("avx2", "default")]]
#else
#define KAVO_ROW_LOOP
#endif

// One row of luma: texel row `src` to surface row `dst` (straight loops the
// compiler vectorises).
KAVO_ROW_LOOP void luma_row(const Matrix& m, const u8* src, u8* dst, i32 width) {
    constexpr float kInv = 1.0f / 255.0f;
    for (i32 x = 0; x < width; ++x) {
        const float r = static_cast<float>(src[4 * x]) * kInv;
        const float g = static_cast<float>(src[4 * x + 1]) * kInv;
        const float b = static_cast<float>(src[4 * x + 2]) * kInv;
        float yy = m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOff;
        yy = yy < m.yMin ? m.yMin : (yy > m.yMax ? m.yMax : yy);
        dst[x] = static_cast<u8>(yy * 255.0f);
    }
}

inline float clamp_c(const Matrix& m, float v) { return v < m.cMin ? m.cMin : (v > m.cMax ? m.cMax : v); }

// One chroma row from two texel rows: the mean of each block's four clamped values.
KAVO_ROW_LOOP void chroma_row(const Matrix& m, const u8* row0, const u8* row1, u8* dst, i32 width) {
    constexpr float kInv = 1.0f / 255.0f;
    for (i32 x = 0; x < width; x += 2) {
        const u8* t[4] = {row0 + 4 * x, row0 + 4 * x + 4, row1 + 4 * x, row1 + 4 * x + 4};
        float cb = 0.0f;
        float cr = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const float r = static_cast<float>(t[i][0]) * kInv;
            const float g = static_cast<float>(t[i][1]) * kInv;
            const float b = static_cast<float>(t[i][2]) * kInv;
            cb += clamp_c(m, m.cb[0] * r + m.cb[1] * g + m.cb[2] * b + k128);
            cr += clamp_c(m, m.cr[0] * r + m.cr[1] * g + m.cr[2] * b + k128);
        }
        dst[x] = static_cast<u8>(cb * 0.25f * 255.0f);
        dst[x + 1] = static_cast<u8>(cr * 0.25f * 255.0f);
    }
}


struct Job {
    const Matrix* m;
    const u8* rgba;
    i64 rgbaStride;
    u8* surface;
    i32 width, height;
    i64 pitch;
};

// Row pairs [first, last) of the picture.
void convert_pairs(const Job& j, i32 first, i32 last) {
    u8* chromaPlane = j.surface + j.pitch * j.height;
    for (i32 pair = first; pair < last; ++pair) {
        const i32 y = pair * 2;
        const u8* row0 = j.rgba + j.rgbaStride * y;
        const u8* row1 = j.rgba + j.rgbaStride * (y + 1);
        luma_row(*j.m, row0, j.surface + j.pitch * (j.height - 1 - y), j.width);
        luma_row(*j.m, row1, j.surface + j.pitch * (j.height - 2 - y), j.width);
        chroma_row(*j.m, row0, row1, chromaPlane + j.pitch * ((j.height - 1 - y) / 2), j.width);
    }
}

// A few persistent workers that help the caller through the rows in small
// chunks taken from a shared counter. The caller works too and never waits
// for a chunk nobody has taken: on a busy machine a worker that is not
// scheduled in time simply finds no work left (fixed equal shares would make
// the caller wait for the slowest thread).
class RowWorkers {
public:
    using Work = std::function<void(i32 first, i32 last)>;

    explicit RowWorkers(i32 workers) {
        for (i32 i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { loop(); });
        }
    }
    ~RowWorkers() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    i32 workers() const { return static_cast<i32>(threads_.size()); }

    // Runs work over [0, count) in chunks of `chunk`; returns once all are done.
    void run(i32 count, i32 chunk, const Work& work) {
        next_.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> g(mutex_);
            job_ = &work;
            count_ = count;
            chunk_ = chunk;
            ++generation_;
        }
        wake_.notify_all();
        drain(work, count, chunk);
        std::unique_lock<std::mutex> g(mutex_);
        job_ = nullptr; // a worker waking from now on takes nothing
        done_.wait(g, [this] { return active_ == 0; });
    }

    std::mutex callers; // one picture at a time; others convert on their own thread

private:
    void drain(const Work& work, i32 count, i32 chunk) {
        for (;;) {
            const i32 first = next_.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= count) {
                return;
            }
            work(first, std::min(first + chunk, count));
        }
    }

    void loop() {
        u64 seen = 0;
        for (;;) {
            const Work* work = nullptr;
            i32 count = 0;
            i32 chunk = 0;
            {
                std::unique_lock<std::mutex> g(mutex_);
                wake_.wait(g, [&] { return stop_ || generation_ != seen; });
                if (stop_) {
                    return;
                }
                seen = generation_;
                if (job_ == nullptr) {
                    continue; // woke after the caller finished
                }
                work = job_;
                count = count_;
                chunk = chunk_;
                ++active_;
            }
            drain(*work, count, chunk);
            {
                std::lock_guard<std::mutex> g(mutex_);
                --active_;
            }
            done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<i32> next_{0};
    const Work* job_ = nullptr;
    i32 count_ = 0;
    i32 chunk_ = 0;
    i32 active_ = 0;
    u64 generation_ = 0;
    bool stop_ = false;
};

RowWorkers& row_workers() {
    static RowWorkers workers(std::clamp(static_cast<i32>(std::thread::hardware_concurrency()) - 1, 0, 7));
    return workers;
}

} // namespace

void rgb_to_nv12(const u8* rgba, i64 rgbaStride, u8* surface, i32 width, i32 height, i64 pitch,
                 ColorFormat format) {
    const Job job{&matrix_for(format), rgba, rgbaStride, surface, width, height, pitch};
    const i32 pairs = height / 2;
    RowWorkers& workers = row_workers();
    std::unique_lock<std::mutex> mine(workers.callers, std::try_to_lock);
    if (pairs < 64 || workers.workers() == 0 || !mine.owns_lock()) {
        convert_pairs(job, 0, pairs);
        return;
    }
    // Chunks of 8 row pairs (16 rows): small enough that the work evens out
    // among whoever runs, large enough that taking one costs nothing.
    workers.run(pairs, 8, [&](i32 first, i32 last) { convert_pairs(job, first, last); });
}

} // namespace Kavo
