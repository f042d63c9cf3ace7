/*
 * Places buffers on 2 MiB boundaries and asks the kernel to back them with huge pages. Mapping and
 * release both work out their length with huge_page_span, so release must be given the same bytes
 * as the mapping was. advise_huge_pages serves memory that is already there and changes only its
 * advice.
 */
#include "platform/memory_advice.h"

#include <cstdint>
#include <sys/mman.h>

namespace Kavo::platform {

namespace {
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// bytes rounded up to whole huge pages; 0 when that overflows.
std::size_t huge_page_span(std::size_t bytes) {
    if (bytes > SIZE_MAX - (kHugePageBytes - 1)) {
        return 0;
    }
    return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}
} // namespace

bool advise_huge_pages(void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || bytes < kHugePageBytes || begin > UINTPTR_MAX - bytes) {
        return false;
    }
    // Rounded inwards, so memory outside the buffer is not advised: 6 MiB at address 3 MiB gives 4
    // to 8 MiB, while 2 MiB at 1 MiB holds no whole huge page.
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
    if (first >= last) {
        return false;
    }
    return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
}

void* map_huge_page_buffer(std::size_t bytes) {
    const std::size_t span = huge_page_span(bytes);
    if (bytes == 0 || span == 0 || span > SIZE_MAX - kHugePageBytes) {
        return nullptr;
    }
    // Map one huge page more than needed and trim both ends to the boundary.
    const std::size_t mapped = span + kHugePageBytes;
    // mmap promises alignment to ordinary pages only. With span 4 MiB and base at 5 MiB, 6 MiB are
    // mapped, aligned is 6 MiB, and 1 MiB goes back at each end.
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (aligned > base) {
        ::munmap(raw, aligned - base);
    }
    const std::uintptr_t end = base + mapped;
    if (end > aligned + span) {
        ::munmap(reinterpret_cast<void*>(aligned + span), end - (aligned + span));
    }
    ::madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE); // advice: ordinary pages without it
    return reinterpret_cast<void*>(aligned);
}

void release_huge_page_buffer(void* data, std::size_t bytes) {
    if (data != nullptr && bytes > 0) {
        ::munmap(data, huge_page_span(bytes));
    }
}

} // namespace Kavo::platform
