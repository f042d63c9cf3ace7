#pragma once
// What the parts of the CPU stand-in for the CUDA driver share: the export
// of a driver entry point, the RGBA arrays that mapped GL textures become
// (copied by the memory calls, sampled by texture objects), device pointers
// as host memory, kernel parameters, and the stream order every queued copy,
// set and kernel runs in. Internal to the stand-in's library; see
// cuda_standin.cpp for what the stand-in is and where each part lives.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "utils/types.h"

#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace Kavo::cuda_standin {

// An 8-bit RGBA array (the mapped level of a GL texture).
struct StandinArray {
    std::vector<u8> data;
    i32 width = 0;
    i32 height = 0;
    i64 pitch() const { return static_cast<i64>(width) * 4; }
};

inline u8* host(CUdeviceptr p) { return reinterpret_cast<u8*>(static_cast<uintptr_t>(p)); }

// Kernel parameter i as a T (the caller's params array holds pointers to the values).
template <typename T> T param(void** params, int i) {
    T v;
    std::memcpy(&v, params[i], sizeof v);
    return v;
}

// The work in stream order: queued on a worker stream, done now otherwise.
void run_on(CUstream stream, std::function<void()> work);
// Waits for the stream's queued work (none on the default and plain streams).
void drain_stream(CUstream stream);
// Waits for the queued work of every worker stream.
void drain_all_streams();

} // namespace Kavo::cuda_standin
