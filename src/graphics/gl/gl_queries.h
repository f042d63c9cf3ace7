#pragma once
// GL timer queries of the statistics service: GPU time per frame through two
// GL_TIME_ELAPSED queries used in alternation, and GPU timestamps.
//
// Thread: the thread whose GL context is current (the render thread).

#include "utils/types.h"

namespace Kavo {

// Query kinds: 0 GL_TIMESTAMP, 1 GL_TIME_ELAPSED; any other kind targets 0
// (GL then reports GL_INVALID_ENUM and records nothing).
inline constexpr i32 kGlQueryTimestamp = 0;
inline constexpr i32 kGlQueryTimeElapsed = 1;

void gl_gen_queries(u32* ids, i32 count);
void gl_delete_queries(u32* ids, i32 count);
void gl_query_begin(u32* id, i32 kind);
void gl_query_end(i32 kind);
void gl_query_counter(u32* id);          // glQueryCounter(*id, GL_TIMESTAMP)
void gl_query_result(u32* id, u64* out); // waits for the result (GL_QUERY_RESULT)
// The GPU's current time in nanoseconds; never negative (a negative answer is 0).
u64 gl_gpu_timestamp();

} // namespace Kavo
