#include "utils/pod_ringbuf.h"

#include <cstdlib>

#include "utils/checked_cast.h"

namespace Kavo {

void pod_ringbuf_init(void* ring, i32 capacity, i32 elementSize, bool zeroFill) {
    KAVO_ASSERT(capacity >= 0);
    KAVO_ASSERT(elementSize >= 1);
    KAVO_ASSERT(ring != nullptr);
    auto* r = static_cast<PodRingbufRaw*>(ring);
    const i64 bytes = static_cast<i64>(capacity) * elementSize;
    const std::size_t size = KAVO_CAST(u64, KAVO_CAST(i32, bytes));
    void* data = nullptr;
    if (size > 0) {
        data = zeroFill ? std::calloc(size, 1) : std::malloc(size);
        KAVO_ASSERT(data != nullptr);
    }
    r->len = 0;
    r->capacity = capacity;
    r->data = data;
}

void pod_ringbuf_free(void* ring) {
    KAVO_ASSERT(ring != nullptr);
    auto* r = static_cast<PodRingbufRaw*>(ring);
    std::free(r->data);
    r->data = nullptr;
    r->len = 0;
    r->capacity = 0;
}

} // namespace Kavo
