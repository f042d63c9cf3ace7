#include "common/cuda/rgb_to_nv12.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Two texel rows to their two luma rows and one chroma row: per texel Y
// (stored) and the clamped Cb and Cr (kept), then each 2 x 2 block's mean.
// Every product and sum is the one the per-block formula makes, in the same
// order and without fused multiply-adds, so the AVX2 loop below gives the
// same bytes as this one.
void convert_row_pair_plain(const Matrix& m, const u8* row0, const u8* row1, u8* luma0, u8* luma1, u8* chroma,
                            i32 width) {
    constexpr float kInv = 1.0f / 255.0f;
    for (i32 x = 0; x < width; x += 2) {
        float cb = 0.0f;
        float cr = 0.0f;
        for (i32 i = 0; i < 4; ++i) {
            const u8* t = (i < 2 ? row0 : row1) + 4 * static_cast<i64>(x + (i & 1));
            const float r = static_cast<float>(t[0]) * kInv;
            const float g = static_cast<float>(t[1]) * kInv;
            const float b = static_cast<float>(t[2]) * kInv;
            float yy = m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOff;
            yy = yy < m.yMin ? m.yMin : (yy > m.yMax ? m.yMax : yy);
            (i < 2 ? luma0 : luma1)[x + (i & 1)] = static_cast<u8>(yy * 255.0f);
            const float u = m.cb[0] * r + m.cb[1] * g + m.cb[2] * b + k128;
            const float v = m.cr[0] * r + m.cr[1] * g + m.cr[2] * b + k128;
            cb += u < m.cMin ? m.cMin : (u > m.cMax ? m.cMax : u);
            cr += v < m.cMin ? m.cMin : (v > m.cMax ? m.cMax : v);
        }
        chroma[x] = static_cast<u8>(cb * 0.25f * 255.0f);
        chroma[x + 1] = static_cast<u8>(cr * 0.25f * 255.0f);
    }
}

#if defined(__x86_64__)
#define KAVO_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

struct Avx2Matrix {
    __m256 y0, y1, y2, yOff, yMin, yMax, b0, b1, b2, r0, r1, r2, half, cMin, cMax;
};

KAVO_AVX2 __m256 dot3(__m256 k0, __m256 k1, __m256 k2, __m256 off, __m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k0, r), _mm256_mul_ps(k1, g)), _mm256_mul_ps(k2, b)),
                         off);
}

// Eight texels: luma bytes out, the clamped Cb and Cr kept. Clamps as max then
// min: the same value as the comparisons above for every number (the inputs
// are never NaN).
KAVO_AVX2 void eight_texels(const Avx2Matrix& k, const u8* src, u8* dst, __m256* cb, __m256* cr) {
    const __m256 inv = _mm256_set1_ps(1.0f / 255.0f);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(px, byteMask)), inv);
    const __m256 g = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask)), inv);
    const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask)), inv);
    const __m256 yy = _mm256_min_ps(_mm256_max_ps(dot3(k.y0, k.y1, k.y2, k.yOff, r, g, b), k.yMin), k.yMax);
    const __m256i yi = _mm256_cvttps_epi32(_mm256_mul_ps(yy, _mm256_set1_ps(255.0f)));
    const __m256i y16 = _mm256_packus_epi32(yi, yi);  // lanes: y0..3 twice | y4..7 twice
    const __m256i y8 = _mm256_packus_epi16(y16, y16); // lanes: y0..3 four times | y4..7 four times
    const u32 lo = static_cast<u32>(_mm256_extract_epi32(y8, 0));
    const u32 hi = static_cast<u32>(_mm256_extract_epi32(y8, 4));
    std::memcpy(dst, &lo, 4);
    std::memcpy(dst + 4, &hi, 4);
    *cb = _mm256_min_ps(_mm256_max_ps(dot3(k.b0, k.b1, k.b2, k.half, r, g, b), k.cMin), k.cMax);
    *cr = _mm256_min_ps(_mm256_max_ps(dot3(k.r0, k.r1, k.r2, k.half, r, g, b), k.cMin), k.cMax);
}

// The means of eight blocks from the values of sixteen texels of two rows (a
// and c: texels 0..7 and 8..15), each ((row 0 left + right) + row 1 left) +
// right. Lanes hold blocks 0 1 4 5 | 2 3 6 7.
KAVO_AVX2 __m256i block_means(__m256 a0, __m256 a1, __m256 c0, __m256 c1) {
    const __m256 l0 = _mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r0 = _mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 l1 = _mm256_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r1 = _mm256_shuffle_ps(c0, c1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(l0, r0), l1), r1);
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(sum, _mm256_set1_ps(0.25f)), _mm256_set1_ps(255.0f)));
}

// Sixteen texels of each row a step; the rest by the plain loop.
[[gnu::target("avx2")]] void convert_row_pair_avx2(const Matrix& m, const u8* row0, const u8* row1, u8* luma0,
                                                   u8* luma1, u8* chroma, i32 width) {
    const Avx2Matrix k{_mm256_set1_ps(m.y[0]),  _mm256_set1_ps(m.y[1]),  _mm256_set1_ps(m.y[2]),
                       _mm256_set1_ps(m.yOff),  _mm256_set1_ps(m.yMin),  _mm256_set1_ps(m.yMax),
                       _mm256_set1_ps(m.cb[0]), _mm256_set1_ps(m.cb[1]), _mm256_set1_ps(m.cb[2]),
                       _mm256_set1_ps(m.cr[0]), _mm256_set1_ps(m.cr[1]), _mm256_set1_ps(m.cr[2]),
                       _mm256_set1_ps(k128),    _mm256_set1_ps(m.cMin),  _mm256_set1_ps(m.cMax)};
    i32 x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256 cb0a, cr0a, cb0b, cr0b, cb1a, cr1a, cb1b, cr1b;
        eight_texels(k, row0 + 4 * static_cast<i64>(x), luma0 + x, &cb0a, &cr0a);
        eight_texels(k, row0 + 4 * static_cast<i64>(x + 8), luma0 + x + 8, &cb0b, &cr0b);
        eight_texels(k, row1 + 4 * static_cast<i64>(x), luma1 + x, &cb1a, &cr1a);
        eight_texels(k, row1 + 4 * static_cast<i64>(x + 8), luma1 + x + 8, &cb1b, &cr1b);
        const __m256i cbi = block_means(cb0a, cb0b, cb1a, cb1b);
        const __m256i cri = block_means(cr0a, cr0b, cr1a, cr1b);
        // Cb | Cr << 8 per block, put in block order, then narrowed to 16 bits:
        // the interleaved chroma bytes of the eight blocks.
        const __m256i pairs = _mm256_or_si256(cbi, _mm256_slli_epi32(cri, 8));
        const __m256i ordered = _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const __m256i w16 = _mm256_packus_epi32(ordered, ordered); // lanes: blocks 0..3 twice | 4..7 twice
        alignas(32) u16 blocks[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(blocks), w16);
        std::memcpy(chroma + x, blocks, 8);
        std::memcpy(chroma + x + 8, blocks + 8, 8);
    }
    if (x < width) {
        convert_row_pair_plain(m, row0 + 4 * static_cast<i64>(x), row1 + 4 * static_cast<i64>(x), luma0 + x,
                               luma1 + x, chroma + x, width - x);
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void convert_row_pair(const Matrix& m, const u8* row0, const u8* row1, u8* luma0, u8* luma1, u8* chroma,
                      i32 width) {
#if defined(__x86_64__)
    if (has_avx2()) {
        convert_row_pair_avx2(m, row0, row1, luma0, luma1, chroma, width);
        return;
    }
#endif
    convert_row_pair_plain(m, row0, row1, luma0, luma1, chroma, width);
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
        convert_row_pair(*j.m, row0, row1, j.surface + j.pitch * (j.height - 1 - y),
                         j.surface + j.pitch * (j.height - 2 - y), chromaPlane + j.pitch * ((j.height - 1 - y) / 2),
                         j.width);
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
            threads_.emplace_back([this] {
                platform::set_current_thread_os_name("RGB to NV12 Row");
                loop();
            });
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
    // Guards job_, count_, chunk_, active_, generation_ and stop_; wake_ and done_ wait on it.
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
