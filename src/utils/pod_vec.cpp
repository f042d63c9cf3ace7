#include "utils/pod_vec.h"

#include <cstdlib>
#include <cstring>

#include "utils/checked_cast.h"

namespace Kavo {

static constexpr i64 kMaxPodVecLen = 2147483647;

void pod_vec_realloc(void* vec, i32 n, i32 elementSize) {
    KAVO_ASSERT(vec != nullptr);
    KAVO_ASSERT(elementSize >= 0);
    KAVO_ASSERT(n >= 1);
    auto* v = static_cast<PodVecRaw*>(vec);
    i64 required = static_cast<i64>(v->len) + n;
    KAVO_ASSERT(required <= kMaxPodVecLen);
    i64 doubled = 2 * static_cast<i64>(v->capacity);
    i64 next = (doubled > required && doubled <= kMaxPodVecLen) ? doubled : required;
    KAVO_ASSERT(next > v->capacity);
    void* data =
        std::realloc(v->data, static_cast<std::size_t>(next) * static_cast<std::size_t>(elementSize));
    KAVO_ASSERT(data != nullptr || next * elementSize == 0);
    v->data = data;
    v->capacity = static_cast<i32>(next);
}

void pod_vec_grow(void* vec, i32 n, i32 elementSize) {
    pod_vec_realloc(vec, n, elementSize);
    auto* v = static_cast<PodVecRaw*>(vec);
    const u64 len = KAVO_CAST(u64, v->len);
    const u64 size = KAVO_CAST(u64, elementSize);
    const u64 count = KAVO_CAST(u64, n);
    if (size > 0) {
        std::memset(static_cast<u8*>(v->data) + len * size, 0, count * size);
    }
}

void pod_vec_free(void* vec) {
    auto* v = static_cast<PodVecRaw*>(vec);
    if (v->data) {
        std::free(v->data);
    }
    v->len = 0;
    v->capacity = 0;
    v->data = nullptr;
}

void pod_vec_copy(const void* source, void* destination, i32 elementSize) {
    KAVO_ASSERT(source != nullptr);
    KAVO_ASSERT(destination != nullptr);
    const auto* s = static_cast<const PodVecRaw*>(source);
    auto* d = static_cast<PodVecRaw*>(destination);
    KAVO_ASSERT(s->len == d->len);
    KAVO_ASSERT(s->capacity >= s->len);
    KAVO_ASSERT(d->capacity >= d->len);
    KAVO_ASSERT(elementSize >= 0);
    if (s->len > 0) {
        KAVO_ASSERT(s->data != nullptr);
        KAVO_ASSERT(d->data != nullptr);
        std::memcpy(d->data, s->data,
                    static_cast<std::size_t>(s->len) * static_cast<std::size_t>(elementSize));
    }
}

} // namespace Kavo
