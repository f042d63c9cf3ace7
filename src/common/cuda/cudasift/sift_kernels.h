#pragma once
// The seven SIFT kernels in plain C++, one call per launch over the whole
// grid: the CPU stand-in of the CUDA driver runs these for the module images
// named low_pass_block, scale_down, laplace_multi_mem, find_points_multi,
// compute_orientations, extract_sift_descriptors and find_max_corr, and the
// tests use them (and the coefficient tables below) as references.
//
// Records shared with the host side (cudasift.h) and laid out word by word
// as the device code addresses them:
//   SiftFeature                 144 x 32-bit words (see the field comments)
//   point counters              17 x u32; for octave o: 2o - 1 start,
//                               2o after the point search, 2o + 1 after the
//                               orientation step
//   DescriptorNormalizerData    24-byte header {i32 steps, i32 values,
//                               u64 steps pointer, u64 values pointer}
//   scale-kernel table          8 octave blocks x 8 kernels x 16 floats

#include <cstddef>

#include "utils/types.h"

namespace Kavo {

struct SiftFeature {
    float x;           // column; octave pixels until the descriptor is written, then full-resolution pixels
    float y;           // row, same units as x
    float scale;       // same units as x
    float sharpness;   // interpolated difference-of-Gaussian value at the extremum
    float edgeness;    // trace^2 / determinant of the spatial Hessian
    float orientation; // degrees, [0, 360)
    float score;       // best descriptor correlation found by matching
    float ambiguity;   // second best / (best + 1e-6)
    i32 match;         // index in the other set, -1 when none scored above 0
    float match_x;
    float match_y;
    float reserved0;
    float subsampling; // 2^level the feature was found on
    float reserved1[3];
    float descriptor[128]; // (cell row * 4 + cell column) * 8 + bin
};
static_assert(sizeof(SiftFeature) == 144 * 4, "SiftFeature is 144 words");
static_assert(offsetof(SiftFeature, match) == 8 * 4 && offsetof(SiftFeature, subsampling) == 12 * 4 &&
                  offsetof(SiftFeature, descriptor) == 16 * 4,
              "SiftFeature word layout");

struct DescriptorNormalizerData {
    i32 stepCount = 0;
    i32 valueCount = 0;
    u64 steps = 0;  // device pointer to stepCount i32
    u64 values = 0; // device pointer to valueCount f32
};
static_assert(sizeof(DescriptorNormalizerData) == 24, "normaliser header is 24 bytes");

namespace sift_kernels {

constexpr i32 kCounterCount = 17;
constexpr i32 kMaxOctaves = 7;
constexpr i32 kScaleKernelFloats = 1536;
constexpr i32 kCandidatesPerTile = 32;

// Launch geometry: blocks of the grid; a kernel works on what its grid covers.
struct Grid {
    u32 x = 1;
    u32 y = 1;
};

// A one-channel float image read like a CUDA texture over pitched memory:
// unnormalised coordinates (pixel centres at +0.5), clamped addressing,
// bilinear filtering.
struct FloatTexture {
    const float* data = nullptr;
    i32 width = 0;
    i32 height = 0;
    i64 pitch = 0; // floats from one row to the next
};
float tex_linear(const FloatTexture& texture, float u, float v);

// Coefficient tables of the extraction context.
void low_pass_weights(float initialBlur, float out[9]);
void scale_down_weights(float out[5]);
// computeScaleKernels(octaves, 0.0) into a zero-filled table of 1536 floats.
void compute_scale_kernels(i32 octaves, float out[kScaleKernelFloats]);

// Expected launch shapes (grid from the sizes, block fixed), for the host
// side and the stand-in's checks.
Grid low_pass_grid(i32 width, i32 height);
Grid scale_down_grid(i32 width, i32 height);
Grid laplace_grid(i32 width, i32 height);
Grid find_points_grid(i32 width, i32 height);
constexpr u32 kFeatureBlocks = 512; // compute_orientations, extract_sift_descriptors
Grid find_max_corr_grid(i32 count1);

void low_pass_block(const float* table, const float* src, float* dst, i32 width, i32 pitch, i32 height, Grid grid);
void scale_down(const float* table, float* dst, const float* src, i32 width, i32 pitch, i32 height, i32 dstPitch,
                Grid grid);
void laplace_multi_mem(const float* image, float* scratch, i32 width, i32 pitch, i32 height, i32 octave,
                       const float* scaleKernels, Grid grid);
// Candidates beyond the capacity are counted but not written.
void find_points_multi(const float* scratch, SiftFeature* features, u32* counters, i32 width, i32 pitch, i32 height,
                       float subsampling, float lowestScale, float threshold, float factor, float edgeLimit,
                       i32 octave, i32 capacity, Grid grid);
void compute_orientations(const FloatTexture& texture, SiftFeature* features, u32* counters, i32 octave,
                          i32 capacity, Grid grid);
void extract_sift_descriptors(const FloatTexture& texture, SiftFeature* features,
                              const DescriptorNormalizerData* normalizer, u32* counters, float subsampling,
                              i32 octave, i32 capacity, Grid grid);
// Every feature of set 1 below count1 gets its best match among the count2
// features of set 2 (a partial last chunk of set 2 included).
void find_max_corr(SiftFeature* set1, const SiftFeature* set2, i32 count1, i32 count2, Grid grid);

} // namespace sift_kernels
} // namespace Kavo
