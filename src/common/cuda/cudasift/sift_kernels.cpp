/*
 * Computes SIFT features with plain loops on the calling thread, from blurring and halving images
 * through 128-float descriptors to brute-force matching. Each octave goes through
 * laplace_multi_mem, find_points_multi, compute_orientations and extract_sift_descriptors in that
 * order, since each reads what the one before wrote. The last three share one feature array and
 * one counter array: for octave o, counter 2o-1 is where its features begin, 2o where the found
 * points end and 2o+1 where the added second orientations end. Slot 2o+1 is also the start of
 * octave o+1, so octaves go upwards from 1. Counters may pass the capacity, so readers clamp them.
 */
#include "common/cuda/cudasift/sift_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Kavo::sift_kernels {

namespace {

// Border reads go through this, which repeats the edge sample. It needs lo <= hi, so callers turn
// away empty images first.
inline i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounds up so that a partly filled last block still counts: 50 pixels in blocks of 24 give (50 +
// 23) / 24 = 3. A negative size gives 0 blocks.
inline u32 blocks(i32 size, i32 per) { return static_cast<u32>((std::max(size, 0) + per - 1) / per); }

// out[x] = sum over d in -r..r of taps[d + r] * in[clamp(x + d)], x < width.
void filter_row(const float* in, float* out, i32 width, const float* taps, i32 r) {
    // Only columns inner0 to inner1 - 1 can skip the clamp. The outer max keeps the three ranges
    // disjoint on narrow rows: width 6 with r 4 gives inner0 = inner1 = 4, so all six columns take
    // the clamped path once.
    const i32 inner0 = std::min(r, width);
    const i32 inner1 = std::max(inner0, width - r);
    const auto edge = [&](i32 x) {
        float sum = 0.0f;
        for (i32 d = -r; d <= r; ++d) {
            sum += taps[d + r] * in[clampi(x + d, 0, width - 1)];
        }
        out[x] = sum;
    };
    for (i32 x = 0; x < inner0; ++x) {
        edge(x);
    }
    for (i32 x = inner0; x < inner1; ++x) {
        float sum = 0.0f;
        for (i32 d = -r; d <= r; ++d) {
            sum += taps[d + r] * in[x + d];
        }
        out[x] = sum;
    }
    for (i32 x = inner1; x < width; ++x) {
        edge(x);
    }
}

// Row y of the column filter: out[x] = sum over d of taps[d + r] * image(x, clamp(y + d)), x < width.
void filter_column(const float* image, i64 pitch, i32 height, i32 y, float* out, i32 width, const float* taps,
                   i32 r) {
    // The sum builds up one tap at a time over whole rows, which reads memory in order. out must
    // not overlap image, because it is cleared before the rows are read.
    std::fill(out, out + width, 0.0f);
    for (i32 d = -r; d <= r; ++d) {
        const float* row = image + static_cast<i64>(clampi(y + d, 0, height - 1)) * pitch;
        const float k = taps[d + r];
        for (i32 x = 0; x < width; ++x) {
            out[x] += k * row[x];
        }
    }
}

// Eight partial sums are added in a fixed pairwise order. Float addition is not associative, so
// another lane count or order would change the low bits of norms and match scores.
inline float dot128(const float* a, const float* b) {
    float acc[8] = {};
    for (i32 k = 0; k < 128; k += 8) {
        for (i32 m = 0; m < 8; ++m) {
            acc[m] += a[k + m] * b[k + m];
        }
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

inline float l2_norm(const float* v) { return std::sqrt(dot128(v, v)); }

// Fits a parabola through bin k and its two circular neighbours and returns degrees, at 360 / 32 =
// 11.25 per bin. With neighbours 2 and 3 around a peak of 4 at k = 8, the denominator is 3, the
// shift 1 / 2 / 3 = 0.167 and the result 8.167 * 11.25 = 91.9. A peak at bin 0 leaning left goes
// negative and wraps by 32 bins.
float interpolate_peak(const float* h, i32 k) {
    const float left = h[(k + 31) % 32];
    const float right = h[(k + 1) % 32];
    const float denominator = 2.0f * h[k] - right - left;
    float position = static_cast<float>(k);
    if (denominator > 0.0f) {
        position += (right - left) / 2.0f / denominator;
    }
    if (position < 0.0f) {
        position += 32.0f;
    }
    return 11.25f * position;
}

// Interprets a small program over v. n carries the latest norm from steps 0, 1 and 2 to steps 3
// and 4, and cursor moves through the value list as steps 4, 5 and 6 consume 1, 128 and 16384
// floats. The list must be long enough, as cursor is not checked. For example, steps 1, 4, 1, 3, 0
// with the value 0.2 clip at a fifth of the L2 norm, renormalise and write.
void run_normalizer(const DescriptorNormalizerData* normalizer, float v[128], float* descriptor) {
    const auto* steps = reinterpret_cast<const i32*>(static_cast<uintptr_t>(normalizer->steps));
    const auto* data = reinterpret_cast<const float*>(static_cast<uintptr_t>(normalizer->values));
    float n = -1.0f;
    i32 cursor = 0;
    for (i32 i = 0; i < normalizer->stepCount; ++i) {
        switch (steps[i]) {
        // Writes v as it stands now, so later steps reach the descriptor only through another step
        // 0. A program with no step 0 leaves the descriptor as it was.
        case 0:
            std::memcpy(descriptor, v, 128 * sizeof(float));
            n = l2_norm(v);
            break;
        case 1: n = l2_norm(v); break;
        case 2: {
            float sum = 0.0f;
            for (i32 k = 0; k < 128; ++k) {
                sum += std::fabs(v[k]);
            }
            n = sum;
            break;
        }
        case 3:
            // A descriptor without any gradient keeps its zeros.
            if (n > 0.0f) {
                for (i32 k = 0; k < 128; ++k) {
                    v[k] /= n;
                }
            }
            break;
        case 4: {
            // The limit is relative to the latest norm: 0.2 with n = 5 clamps to -1..1. A norm
            // step must come first, since the starting n of -1 would reverse the bounds. n is not
            // updated here, so renormalising afterwards needs a fresh norm step.
            const float limit = data[cursor++] * n;
            for (i32 k = 0; k < 128; ++k) {
                v[k] = std::clamp(v[k], -limit, limit);
            }
            break;
        }
        case 5:
            for (i32 k = 0; k < 128; ++k) {
                v[k] += data[cursor + k];
            }
            cursor += 128;
            break;
        // Multiplies v by a 128 x 128 matrix stored row by row. The separate buffer is needed
        // because each output reads the whole of the old v.
        case 6: {
            float out[128];
            for (i32 r = 0; r < 128; ++r) {
                out[r] = dot128(data + cursor + r * 128, v);
            }
            std::memcpy(v, out, sizeof out);
            cursor += 128 * 128;
            break;
        }
        case 7:
            for (i32 k = 0; k < 128; ++k) {
                // Square root of the magnitude with the sign kept, so negative components stay
                // valid.
                v[k] = std::copysign(std::sqrt(std::fabs(v[k])), v[k]);
            }
            break;
        default: break;
        }
    }
}

} // namespace

float tex_linear(const FloatTexture& t, float u, float v) {
    const float xb = u - 0.5f;
    const float yb = v - 0.5f;
    const float fx = std::floor(xb);
    const float fy = std::floor(yb);
    const float a = xb - fx;
    const float b = yb - fy;
    // Clamping before the cast keeps far-off coordinates within what an i32 can hold. The limits
    // -1 and width are enough, because there both neighbours already clamp to the same edge pixel.
    const i32 x0 = static_cast<i32>(std::clamp(fx, -1.0f, static_cast<float>(t.width)));
    const i32 y0 = static_cast<i32>(std::clamp(fy, -1.0f, static_cast<float>(t.height)));
    const i32 xa = clampi(x0, 0, t.width - 1);
    const i32 xc = clampi(x0 + 1, 0, t.width - 1);
    const float* r0 = t.data + static_cast<i64>(clampi(y0, 0, t.height - 1)) * t.pitch;
    const float* r1 = t.data + static_cast<i64>(clampi(y0 + 1, 0, t.height - 1)) * t.pitch;
    return (1.0f - b) * ((1.0f - a) * r0[xa] + a * r0[xc]) + b * ((1.0f - a) * r1[xa] + a * r1[xc]);
}

void low_pass_weights(float initialBlur, float out[9]) {
    const float s = std::max(initialBlur, 0.001f);
    const float c = 1.0f / (2.0f * s * s);
    float sum = 0.0f;
    for (i32 i = -4; i <= 4; ++i) {
        out[i + 4] = std::exp(-static_cast<float>(i * i) * c);
        sum += out[i + 4];
    }
    for (i32 i = 0; i < 9; ++i) {
        out[i] /= sum;
    }
}

// Taps exp(-i * i) over their sum of about 1.772, that is 0.010, 0.208, 0.564, 0.208, 0.010.
// Summing to 1 keeps the brightness the same from level to level.
void scale_down_weights(float out[5]) {
    float sum = 0.0f;
    for (i32 i = -2; i <= 2; ++i) {
        out[i + 2] = std::exp(-static_cast<float>(i * i));
        sum += out[i + 2];
    }
    for (i32 i = 0; i < 5; ++i) {
        out[i] /= sum;
    }
}

namespace {
// Fills this octave's eight blur kernels after recursing to the smaller octaves. Each halving
// turns a blur b into sqrt(b * b + 0.25) / 2, so from 0 the next octaves start at 0.25 and about
// 0.28.
void scale_kernels_of(i32 octave, float initialBlur, float* out) {
    if (octave > 1) {
        scale_kernels_of(octave - 1, std::sqrt(initialBlur * initialBlur + 0.25f) / 2.0f, out);
    }
    for (i32 s = 0; s < 8; ++s) {
        const float sigma = std::pow(2.0f, -0.2f) * std::pow(std::pow(2.0f, 0.2f), static_cast<float>(s));
        // Gaussian variances add, so the taps supply only the blur the level still lacks. Starting
        // from 0, initialBlur stays below 0.29 while the smallest sigma is 2^-0.2 = 0.87, which
        // keeps var positive.
        const float var = sigma * sigma - initialBlur * initialBlur;
        float k[5];
        for (i32 j = 0; j < 5; ++j) {
            k[j] = std::exp(-static_cast<float>(j * j) / (2.0f * var));
        }
        const float sum = k[0] + 2.0f * (k[1] + k[2] + k[3] + k[4]);
        for (i32 j = 0; j < 5; ++j) {
            // Each octave owns 192 floats and each blur 16 of them, of which only the first five
            // are written: the centre tap, then one side. laplace_multi_mem indexes the table by
            // the same formula, so both must change together.
            out[192 * octave + 16 * s + j] = k[j] / sum;
        }
    }
}
} // namespace

// The largest octave counts as unblurred, so the table depends on the octave count: octave 2
// starts at blur 0 in a two-octave table but at 0.25 in a three-octave one. A count out of range
// leaves out untouched.
void compute_scale_kernels(i32 octaves, float out[kScaleKernelFloats]) {
    if (octaves >= 1 && octaves <= kMaxOctaves) {
        scale_kernels_of(octaves, 0.0f, out);
    }
}

// These block sizes must agree with the factors the kernels multiply the grid by, or part of the
// image is left uncovered. A 100 x 50 image takes 5 x 2 blocks here.
Grid low_pass_grid(i32 width, i32 height) { return {blocks(width, 24), blocks(height, 32)}; }
// Blocks are counted in source pixels, 64 x 16, while scale_down multiplies by the 32 x 8 output
// pixels each one makes.
Grid scale_down_grid(i32 width, i32 height) { return {blocks(width, 64), blocks(height, 16)}; }
Grid laplace_grid(i32 width, i32 height) { return {blocks(width, 128), static_cast<u32>(std::max(height, 0))}; }
// Five blocks per 30-column tile, one for each scale searched: a width of 100 needs 4 tiles, so 20
// blocks. find_points_multi splits bx back into scale and tile.
Grid find_points_grid(i32 width, i32 height) { return {5 * blocks(width, 30), blocks(height, 8)}; }
Grid find_max_corr_grid(i32 count1) { return {blocks(count1, 32), 1}; }

void low_pass_block(const float* table, const float* src, float* dst, i32 width, i32 pitch, i32 height, Grid grid) {
    // The grid can only shrink the written area, and dst beyond cw x ch stays untouched. The
    // product is taken in 64 bits so that a large grid cannot overflow.
    const i32 cw = std::min<i64>(width, static_cast<i64>(grid.x) * 24);
    const i32 ch = std::min<i64>(height, static_cast<i64>(grid.y) * 32);
    if (width <= 0 || height <= 0 || cw <= 0 || ch <= 0) {
        return;
    }
    // Rows first (every source row a covered row may reach), then columns.
    std::vector<float> rows(static_cast<size_t>(height) * static_cast<size_t>(width));
    // src is read completely here before the first write to dst, so both may be the same image.
    // They share one pitch.
    for (i32 y = 0; y < height; ++y) {
        filter_row(src + static_cast<i64>(y) * pitch, rows.data() + static_cast<i64>(y) * width, width, table, 4);
    }
    std::vector<float> line(static_cast<size_t>(width));
    for (i32 y = 0; y < ch; ++y) {
        filter_column(rows.data(), width, height, y, line.data(), width, table, 4);
        std::memcpy(dst + static_cast<i64>(y) * pitch, line.data(), static_cast<size_t>(cw) * sizeof(float));
    }
}

void scale_down(const float* table, float* dst, const float* src, i32 width, i32 pitch, i32 height, i32 dstPitch,
                Grid grid) {
    // An odd last column or row gets no output of its own: width 101 gives 50 columns, the last
    // centred on source column 98 and reading up to 100. Output x is centred on source 2x, so
    // positions map back by doubling, without a half-pixel shift.
    const i32 dw = std::min<i64>(width / 2, static_cast<i64>(grid.x) * 32);
    const i32 dh = std::min<i64>(height / 2, static_cast<i64>(grid.y) * 8);
    if (dw <= 0 || dh <= 0) {
        return;
    }
    // Rows: tmp(r, x) = sum_i e_i src(clamp(2x + i), r); then dst(x, y) = sum_j e_j tmp(x, clamp(2y + j)).
    std::vector<float> tmp(static_cast<size_t>(height) * static_cast<size_t>(dw));
    // Filters all source rows, as the column pass reaches two rows beyond the last one it centres
    // on.
    for (i32 r = 0; r < height; ++r) {
        const float* in = src + static_cast<i64>(r) * pitch;
        float* out = tmp.data() + static_cast<i64>(r) * dw;
        for (i32 x = 0; x < dw; ++x) {
            float sum = 0.0f;
            for (i32 i = -2; i <= 2; ++i) {
                sum += table[i + 2] * in[clampi(2 * x + i, 0, width - 1)];
            }
            out[x] = sum;
        }
    }
    for (i32 y = 0; y < dh; ++y) {
        float* out = dst + static_cast<i64>(y) * dstPitch;
        std::fill(out, out + dw, 0.0f);
        for (i32 j = -2; j <= 2; ++j) {
            const float* in = tmp.data() + static_cast<i64>(clampi(2 * y + j, 0, height - 1)) * dw;
            for (i32 x = 0; x < dw; ++x) {
                out[x] += table[j + 2] * in[x];
            }
        }
    }
}

// Blurs the level eight times and stores the seven differences of neighbouring blurs, blur s minus
// blur s - 1 in plane s - 1. A plane takes height * pitch floats, so scratch must hold seven of
// them, and find_points_multi must be given the same height and pitch.
void laplace_multi_mem(const float* image, float* scratch, i32 width, i32 pitch, i32 height, i32 octave,
                       const float* scaleKernels, Grid grid) {
    const i32 cw = std::min<i64>(width, static_cast<i64>(grid.x) * 128);
    const i32 ch = std::min<i64>(height, grid.y);
    if (cw <= 0 || ch <= 0 || octave < 0 || octave > kMaxOctaves) {
        return;
    }
    const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(pitch);
    std::vector<float> previous(static_cast<size_t>(ch) * static_cast<size_t>(cw));
    std::vector<float> current(previous.size());
    std::vector<float> column(static_cast<size_t>(width));
    for (i32 s = 0; s < 8; ++s) {
        const float* k = scaleKernels + 192 * octave + 16 * s;
        // The table holds one half of a symmetric filter; mirroring it gives the nine taps from -4
        // to 4.
        const float taps[9] = {k[4], k[3], k[2], k[1], k[0], k[1], k[2], k[3], k[4]};
        // Columns first, then rows.
        std::vector<float> row(static_cast<size_t>(width));
        for (i32 y = 0; y < ch; ++y) {
            // The column pass covers the full width even when the grid covers less, because the
            // row pass reads up to four columns past cw.
            filter_column(image, pitch, height, y, column.data(), width, taps, 4);
            filter_row(column.data(), row.data(), width, taps, 4);
            std::memcpy(current.data() + static_cast<i64>(y) * cw, row.data(), static_cast<size_t>(cw) * sizeof(float));
        }
        if (s > 0) {
            float* d = scratch + static_cast<size_t>(s - 1) * plane;
            for (i32 y = 0; y < ch; ++y) {
                const float* b1 = current.data() + static_cast<i64>(y) * cw;
                const float* b0 = previous.data() + static_cast<i64>(y) * cw;
                float* out = d + static_cast<i64>(y) * pitch;
                for (i32 x = 0; x < cw; ++x) {
                    out[x] = b1[x] - b0[x];
                }
            }
        }
        // Only the preceding blur is needed for the next difference, so two buffers take turns.
        // Blur 0 has no predecessor and makes no plane.
        std::swap(previous, current);
    }
}

void find_points_multi(const float* scratch, SiftFeature* features, u32* counters, i32 width, i32 pitch, i32 height,
                       float subsampling, float lowestScale, float threshold, float factor, float edgeLimit,
                       i32 octave, i32 capacity, Grid grid) {
    if (octave < 1 || octave > kMaxOctaves || width <= 0 || height <= 0) {
        return;
    }
    // This is the end counter of the octave before: octave 2 starts at counter 3 and advances 4
    // and 5. Both are raised to the start, so an octave without points yields an empty range. max
    // keeps a larger value already there, so the counters must be cleared before a new extraction.
    const i32 start = 2 * octave - 1;
    counters[2 * octave] = std::max(counters[2 * octave], counters[start]);
    counters[2 * octave + 1] = std::max(counters[2 * octave + 1], counters[start]);
    const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(pitch);
    // x and y clamp to the image but s does not. The search uses s from 1 to 5, so s - 1 and s + 1
    // stay within planes 0 to 6.
    const auto at = [&](i32 s, i32 x, i32 y) {
        return scratch[static_cast<size_t>(s) * plane + static_cast<size_t>(clampi(y, 0, height - 1)) * pitch +
                       clampi(x, 0, width - 1)];
    };
    const float t = threshold;
    for (u32 by = 0; by < grid.y; ++by) {
        const i32 row0 = static_cast<i32>(by) * 8;
        const i32 rowEnd = std::min(row0 + 8, height);
        for (u32 bx = 0; bx < grid.x; ++bx) {
            const i32 s = static_cast<i32>(bx % 5) + 1;
            const i32 tile = 30 * static_cast<i32>(bx / 5);
            // The warp's columns: thread k looks at tile + k - 1 (clamped).
            bool anyLoud = false;
            // Cheap rejection of quiet tiles before the 26-neighbour test. The extra column on
            // either side can only let a tile through; candidates still come from its own 30
            // columns.
            for (i32 y = row0; y < rowEnd && !anyLoud; ++y) {
                for (i32 k = 0; k < 32 && !anyLoud; ++k) {
                    anyLoud = std::fabs(at(s, tile + k - 1, y)) > t;
                }
            }
            if (!anyLoud) {
                continue;
            }
            struct Candidate {
                i32 x, y;
            };
            Candidate candidates[kCandidatesPerTile];
            i32 count = 0;
            // Scans column by column. Once the candidate array is full the rest of the tile is
            // skipped, so the order decides which points are kept.
            for (i32 k = 1; k <= 30 && count < kCandidatesPerTile; ++k) {
                const i32 x = tile + k - 1;
                if (x >= width) {
                    break;
                }
                for (i32 y = row0; y < rowEnd && count < kCandidatesPerTile; ++y) {
                    const float v = at(s, x, y);
                    if (std::fabs(v) <= t) {
                        continue;
                    }
                    float lo = v;
                    float hi = v;
                    bool first = true;
                    for (i32 ds = -1; ds <= 1; ++ds) {
                        for (i32 dy = -1; dy <= 1; ++dy) {
                            for (i32 dx = -1; dx <= 1; ++dx) {
                                if (ds == 0 && dy == 0 && dx == 0) {
                                    continue;
                                }
                                const float n = at(s + ds, x + dx, y + dy);
                                if (first) {
                                    lo = hi = n;
                                    first = false;
                                } else {
                                    lo = std::min(lo, n);
                                    hi = std::max(hi, n);
                                }
                            }
                        }
                    }
                    // The comparison is strict, so equal neighbours rule a point out. That also
                    // excludes the image border: at x = 0 the clamped left neighbour is the point
                    // itself, and v cannot be beyond its own value.
                    if (v < std::min(-t, lo) || v > std::max(t, hi)) {
                        candidates[count++] = {x, y};
                    }
                }
            }
            for (i32 c = 0; c < count; ++c) {
                const i32 x = candidates[c].x;
                const i32 y = candidates[c].y;
                const float v = at(s, x, y);
                // The sign is chosen so that dxx is positive at a peak and negative at a valley,
                // which makes gx / dxx point towards the extremum in both cases.
                const float dxx = 2.0f * v - at(s, x - 1, y) - at(s, x + 1, y);
                const float dyy = 2.0f * v - at(s, x, y - 1) - at(s, x, y + 1);
                const float dss = 2.0f * v - at(s - 1, x, y) - at(s + 1, x, y);
                const float dxy =
                    (at(s, x - 1, y - 1) + at(s, x + 1, y + 1) - at(s, x + 1, y - 1) - at(s, x - 1, y + 1)) / 4.0f;
                const float dxs =
                    (at(s - 1, x - 1, y) + at(s + 1, x + 1, y) - at(s - 1, x + 1, y) - at(s + 1, x - 1, y)) / 4.0f;
                const float dys =
                    (at(s - 1, x, y - 1) + at(s + 1, x, y + 1) - at(s + 1, x, y - 1) - at(s - 1, x, y + 1)) / 4.0f;
                const float tr = dxx + dyy;
                const float det = dxx * dyy - dxy * dxy;
                // Rejects edge-like points without dividing. With a limit of 10, curvatures 4 and
                // 1 pass (25 < 40) while 10 and 1 fail (121 against 100). The negated form also
                // drops NaN. For a positive limit, survivors have det > 0, so dxx, dyy and the
                // later edgeness divisor are nonzero.
                if (!(tr * tr < edgeLimit * det)) {
                    continue;
                }
                const float gx = (at(s, x + 1, y) - at(s, x - 1, y)) / 2.0f;
                const float gy = (at(s, x, y + 1) - at(s, x, y - 1)) / 2.0f;
                const float gs = (at(s - 1, x, y) - at(s + 1, x, y)) / 2.0f;
                // H^-1 g through the adjugate of the symmetric Hessian.
                const float a00 = dyy * dss - dys * dys;
                const float a01 = dxs * dys - dxy * dss;
                const float a02 = dxy * dys - dxs * dyy;
                const float a11 = dxx * dss - dxs * dxs;
                const float a12 = dxy * dxs - dxx * dys;
                const float a22 = dxx * dyy - dxy * dxy;
                const float hdet = dxx * a00 + dxy * a01 + dxs * a02;
                float ox = (a00 * gx + a01 * gy + a02 * gs) / hdet;
                float oy = (a01 * gx + a11 * gy + a12 * gs) / hdet;
                float os = (a02 * gx + a12 * gy + a22 * gs) / hdet;
                // A solution more than half a sample away is not trusted, and the negated test
                // also catches NaN from a zero hdet. The fallback solves each axis alone. It stays
                // within half a sample because v lies strictly beyond both neighbours: 2, 4, 3
                // give 0.5 / 3 = 0.17.
                if (!(std::fabs(ox) <= 0.5f && std::fabs(oy) <= 0.5f && std::fabs(os) <= 0.5f)) {
                    ox = gx / dxx;
                    oy = gy / dyy;
                    os = gs / dss;
                }
                const float sharpness = v + (gx * ox + gy * oy + gs * os) / 2.0f;
                // Scale doubles every five planes: s = 1 gives 1 and s = 4 gives 2^0.6 = 1.52
                // before the sub-sample factor. The comparison with lowestScale is in this level's
                // pixels, as subsampling is not applied yet.
                const float scale =
                    std::pow(2.0f, static_cast<float>(s - 1) / 5.0f) * std::pow(2.0f, factor * os);
                if (scale < lowestScale) {
                    continue;
                }
                const u32 slot = counters[2 * octave]++;
                if (static_cast<i64>(slot) >= capacity) {
                    continue; // counted, not stored: the reader clamps the count
                }
                SiftFeature& f = features[slot];
                // Position and scale stay in level pixels because the next two stages sample this
                // level's texture with them. extract_sift_descriptors converts them at the end.
                f.x = static_cast<float>(x) + ox;
                f.y = static_cast<float>(y) + oy;
                f.scale = scale;
                f.sharpness = sharpness;
                f.edgeness = tr * tr / det;
                f.subsampling = subsampling;
            }
        }
    }
}

void compute_orientations(const FloatTexture& texture, SiftFeature* features, u32* counters, i32 octave,
                          i32 capacity, Grid grid) {
    if (octave < 1 || octave > kMaxOctaves || grid.x == 0 || texture.data == nullptr) {
        return;
    }
    const u32 cap = static_cast<u32>(std::max(capacity, 0));
    // The range is fixed before the loop, so second orientations appended during it are not
    // processed again. Raising counter 2o+1 to 2o first makes those copies land behind the found
    // points.
    const u32 begin = std::min(counters[2 * octave - 1], cap);
    const u32 end = std::min(counters[2 * octave], cap);
    counters[2 * octave + 1] = std::max(counters[2 * octave + 1], counters[2 * octave]);
    for (u32 i = begin; i < end; ++i) {
        SiftFeature& f = features[i];
        float g[11];
        for (i32 k = 0; k < 11; ++k) {
            // Gaussian window with a sigma of 1.5 times the feature scale: 2 * 1.5 * 1.5 = 4.5.
            g[k] = std::exp(-static_cast<float>((k - 5) * (k - 5)) / (4.5f * f.scale * f.scale));
        }
        float h[32] = {};
        for (i32 j = 0; j < 11; ++j) {
            // The middle sample, j = 5, lands on f.y + 0.5, which is the feature's own position in
            // tex_linear's coordinates.
            const float v = f.y - 4.5f + static_cast<float>(j);
            for (i32 k = 0; k < 11; ++k) {
                const float u = f.x - 4.5f + static_cast<float>(k);
                const float gx = tex_linear(texture, u + 1.0f, v) - tex_linear(texture, u - 1.0f, v);
                const float gy = tex_linear(texture, u, v + 1.0f) - tex_linear(texture, u, v - 1.0f);
                const float a = std::atan2(gy, gx);
                // Rounds the angle to one of 32 bins, with angle 0 in bin 16. An angle of pi gives
                // about 32.5, so bin 32, which wraps to 0, the bin that -pi falls into as well.
                i32 bin = static_cast<i32>(16.0f * a / 3.1416f + 16.5f);
                bin = bin >= 32 ? bin - 32 : (bin < 0 ? 0 : bin);
                h[bin] += std::sqrt(gx * gx + gy * gy) * g[k] * g[j];
            }
        }
        float hs[32];
        for (i32 k = 0; k < 32; ++k) {
            // Circular 1-4-6-4-1 smoothing. It is left unnormalised because a common factor
            // changes neither the peak comparison nor the interpolation.
            hs[k] = 6.0f * h[k] + 4.0f * (h[(k + 31) % 32] + h[(k + 1) % 32]) + h[(k + 30) % 32] + h[(k + 2) % 32];
        }
        float p1 = 0.0f, p2 = 0.0f;
        i32 k1 = -1, k2 = -1;
        for (i32 k = 0; k < 32; ++k) {
            // Strict on the left and not on the right, so two equal neighbouring bins count as one
            // peak, and a completely flat histogram has none.
            const float p = (hs[k] > hs[(k + 31) % 32] && hs[k] >= hs[(k + 1) % 32]) ? hs[k] : 0.0f;
            if (p > p1) {
                p2 = p1;
                k2 = k1;
                p1 = p;
                k1 = k;
            } else if (p > p2) {
                p2 = p;
                k2 = k;
            }
        }
        // No gradient at all: no peak to interpolate; the feature keeps angle 0.
        f.orientation = k1 < 0 ? 0.0f : interpolate_peak(hs, k1);
        // A second direction above 80 percent of the strongest becomes a feature of its own, so
        // either can match. The copy carries no descriptor; the next stage computes it, as its
        // range runs to counter 2o+1.
        if (k2 >= 0 && p2 > 0.8f * p1) {
            const u32 slot = counters[2 * octave + 1]++;
            if (slot < cap) {
                SiftFeature& second = features[slot];
                second.x = f.x;
                second.y = f.y;
                second.scale = f.scale;
                second.sharpness = f.sharpness;
                second.edgeness = f.edgeness;
                second.subsampling = f.subsampling;
                second.orientation = interpolate_peak(hs, k2);
            }
        }
    }
}

// Samples a 16 x 16 grid turned to the feature's orientation and spreads each gradient over 4 x 4
// cells of 8 directions. It must run once per octave, after compute_orientations, because it
// rescales the features in place and a second run would scale them again.
void extract_sift_descriptors(const FloatTexture& texture, SiftFeature* features,
                              const DescriptorNormalizerData* normalizer, u32* counters, float subsampling,
                              i32 octave, i32 capacity, Grid grid) {
    if (octave < 1 || octave > kMaxOctaves || grid.x == 0 || texture.data == nullptr || normalizer == nullptr) {
        return;
    }
    const u32 cap = static_cast<u32>(std::max(capacity, 0));
    const u32 begin = std::min(counters[2 * octave - 1], cap);
    const u32 end = std::min(counters[2 * octave + 1], cap);
    float w[16];
    for (i32 i = 0; i < 16; ++i) {
        // Gaussian weight around the grid centre at 7.5 with a sigma of 8 samples (2 * 64 = 128),
        // so outer gradients count less.
        w[i] = std::exp(-(static_cast<float>(i) - 7.5f) * (static_cast<float>(i) - 7.5f) / 128.0f);
    }
    for (u32 n = begin; n < end; ++n) {
        SiftFeature& f = features[n];
        const float angle = f.orientation * 3.1415f / 180.0f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float step = 0.75f * f.scale;
        float v[128] = {};
        for (i32 j = 0; j < 16; ++j) {
            const float dj = (static_cast<float>(j) - 7.5f) * step;
            // Finds the cell row before the sample and how far it lies towards the next one. j = 5
            // gives cy = 0 and fy = 0.875, so row 1 gets most of the weight; j = 0 gives cy = -1
            // and fy = 0.625, and the share of row -1 is dropped by add.
            i32 cy = static_cast<i32>(std::floor(static_cast<float>(j + 2) / 4.0f)) - 1;
            const float fy = (static_cast<float>(j) - 1.5f) / 4.0f - static_cast<float>(cy);
            for (i32 i = 0; i < 16; ++i) {
                const float di = (static_cast<float>(i) - 7.5f) * step;
                const float u = f.x + di * c - dj * s + 0.5f;
                const float vv = f.y + di * s + dj * c + 0.5f;
                // Differences are taken along the turned axes as well, so gradient directions are
                // relative to the feature and the descriptor does not change with image rotation.
                const float gx = tex_linear(texture, u + c, vv + s) - tex_linear(texture, u - c, vv - s);
                const float gy = tex_linear(texture, u - s, vv + c) - tex_linear(texture, u + s, vv - c);
                const float m = std::sqrt(gx * gx + gy * gy) * w[i] * w[j];
                // Maps the angle to 0..8. Since 3.1415 is slightly below pi, the ends fall just
                // outside, and the clamp keeps ob within 0 to 7 and inside the cell.
                const float q = std::clamp(4.0f * std::atan2(gy, gx) / 3.1415f + 4.0f, 0.0f, 7.99999f);
                const i32 ob = static_cast<i32>(q);
                const float fq = q - static_cast<float>(ob);
                const i32 nb = (ob + 1) % 8;
                const i32 cx = static_cast<i32>(std::floor(static_cast<float>(i + 2) / 4.0f)) - 1;
                const float fx = (static_cast<float>(i) - 1.5f) / 4.0f - static_cast<float>(cx);
                const auto add = [&](i32 col, i32 row, float weight) {
                    if (col < 0 || col > 3 || row < 0 || row > 3) {
                        return;
                    }
                    float* cell = v + (row * 4 + col) * 8;
                    // Splits the weight between the two nearest directions, bin 7 wrapping to 0.
                    // With the four cells this makes the histogram change smoothly as a feature
                    // shifts or turns a little.
                    cell[ob] += weight * (1.0f - fq);
                    cell[nb] += weight * fq;
                };
                add(cx, cy, m * (1.0f - fx) * (1.0f - fy));
                add(cx + 1, cy, m * fx * (1.0f - fy));
                add(cx, cy + 1, m * (1.0f - fx) * fy);
                add(cx + 1, cy + 1, m * fx * fy);
            }
        }
        run_normalizer(normalizer, v, f.descriptor);
        // Converts to the coordinates of the unreduced image only now, after the sampling above
        // has used level pixels.
        f.x *= subsampling;
        f.y *= subsampling;
        f.scale *= subsampling;
    }
}

// Compares each covered feature of set 1 with all of set 2 by descriptor dot product and writes
// only the match fields. Features beyond grid.x * 32 keep their old match.
void find_max_corr(SiftFeature* set1, const SiftFeature* set2, i32 count1, i32 count2, Grid grid) {
    if (count1 <= 0 || count2 <= 0) {
        return;
    }
    const i32 limit1 = std::min<i64>(count1, static_cast<i64>(grid.x) * 32);
    struct Groups {
        float best[8];
        i32 index[8];
        float second0;
        i32 second0Index;
    };
    for (i32 block = 0; block < limit1; block += 32) {
        const i32 n = std::min(32, limit1 - block);
        Groups groups[32];
        for (i32 i = 0; i < n; ++i) {
            std::fill(groups[i].best, groups[i].best + 8, 0.0f);
            std::fill(groups[i].index, groups[i].index + 8, -1);
            groups[i].second0 = 0.0f;
            groups[i].second0Index = -1;
        }
        // Every feature of set 2 is a candidate, also those of a partial last chunk.
        for (i32 j = 0; j < count2; ++j) {
            const float* d2 = set2[j].descriptor;
            // Candidates fall into eight groups by position within each run of 32: indices 0 to 3
            // and 32 to 35 share group 0, 4 to 7 are in group 1. Each group keeps its best, and
            // group 0 also its runner-up.
            const i32 g = (j % 32) / 4;
            for (i32 i = 0; i < n; ++i) {
                const float score = dot128(set1[block + i].descriptor, d2);
                Groups& gr = groups[i];
                // Bests start at 0 and the test is strict, so a score of zero or less is never
                // recorded and a tie within a group keeps the lower index.
                if (score > gr.best[g]) {
                    if (g == 0) {
                        gr.second0 = gr.best[0];
                        gr.second0Index = gr.index[0];
                    }
                    gr.best[g] = score;
                    gr.index[g] = j;
                } else if (g == 0 && score > gr.second0) {
                    gr.second0 = score;
                    gr.second0Index = j;
                }
            }
        }
        for (i32 i = 0; i < n; ++i) {
            const Groups& gr = groups[i];
            float best = 0.0f;
            i32 bestIndex = -1;
            i32 bestGroup = -1;
            for (i32 g = 0; g < 8; ++g) {
                if (gr.index[g] == bestIndex) {
                    continue;
                }
                // Ties between groups go to the lower group. An untouched group has best 0 and
                // cannot win.
                if (gr.best[g] > best) {
                    best = gr.best[g];
                    bestIndex = gr.index[g];
                    bestGroup = g;
                }
            }
            // The runner-up is the largest of group 0's second and the bests of the groups that
            // did not win.
            float second = gr.second0;
            for (i32 g = 0; g < 8; ++g) {
                if (g != bestGroup && gr.best[g] > second) {
                    second = gr.best[g];
                }
            }
            SiftFeature& f = set1[block + i];
            // No positive score at all. match_x and match_y keep their old values here, so readers
            // must check match first.
            if (bestIndex < 0) {
                f.score = 0.0f;
                f.ambiguity = 0.0f;
                f.match = -1;
                continue;
            }
            f.score = best;
            // Close to 1 means two candidates fit almost equally well: a best of 0.9 and a second
            // of 0.6 give 0.67. The small term keeps the division finite for tiny scores.
            f.ambiguity = second / (best + 1e-6f);
            f.match = bestIndex;
            f.match_x = set2[bestIndex].x;
            f.match_y = set2[bestIndex].y;
        }
    }
}

} // namespace Kavo::sift_kernels
