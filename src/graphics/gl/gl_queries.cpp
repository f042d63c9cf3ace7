/*
 * Thin wrappers that send timer-query calls to GL, turning the kind numbers into GL targets
 * through query_target.
 */
#include "graphics/gl/gl_queries.h"

#include "graphics/gl/gl_api.h"

namespace Kavo {

namespace {

GLenum query_target(i32 kind) {
    switch (kind) {
    case kGlQueryTimestamp:
        return GL_TIMESTAMP;
    case kGlQueryTimeElapsed:
        return GL_TIME_ELAPSED;
    default:
        return 0;
    }
}

} // namespace

void gl_gen_queries(u32* ids, i32 count) {
    glGenQueries(count, ids);
}

void gl_delete_queries(u32* ids, i32 count) {
    glDeleteQueries(count, ids);
}

void gl_query_begin(u32* id, i32 kind) {
    glBeginQuery(query_target(kind), *id);
}

void gl_query_end(i32 kind) {
    glEndQuery(query_target(kind));
}

void gl_query_counter(u32* id) {
    glQueryCounter(*id, GL_TIMESTAMP);
}

void gl_query_result(u32* id, u64* out) {
    GLuint64 value = 0;
    // The wait stalls the calling thread until the GPU has reached the query's end, so reading an
    // older query costs less.
    glGetQueryObjectui64v(*id, GL_QUERY_RESULT, &value);
    *out = value;
}

u64 gl_gpu_timestamp() {
    GLint64 value = 0;
    glGetInteger64v(GL_TIMESTAMP, &value);
    // Clamped before the cast, since -1 would become 18446744073709551615.
    return value < 0 ? 0 : static_cast<u64>(value);
}

} // namespace Kavo
