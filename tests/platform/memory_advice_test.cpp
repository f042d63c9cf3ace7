// Huge-page advice: only whole 2 MiB pages inside a buffer are advised, so a
// buffer without one is left alone; advised memory stays ordinary memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/memory_advice.h"

namespace {

bool kernel_offers_huge_pages() {
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

TEST(MemoryAdvice, OnlyBuffersHoldingAWholeHugePageAreAdvised) {
    constexpr size_t kHuge = size_t{2} << 20;
    char* block = static_cast<char*>(std::aligned_alloc(kHuge, 4 * kHuge));
    ASSERT_NE(block, nullptr);
    struct Case {
        size_t offset;
        size_t bytes;
        bool advised;
    };
    const Case cases[] = {
        {0, 4 * kHuge, true},          // four whole pages
        {1, 2 * kHuge, true},          // unaligned, still holds one whole page
        {1, kHuge + 16, false},        // straddles a boundary without a whole page
        {0, kHuge - 1, false},         // smaller than a page
        {0, 0, false},
    };
    const bool offered = kernel_offers_huge_pages();
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::platform::advise_huge_pages(block + c.offset, c.bytes), c.advised && offered)
            << "offset " << c.offset << ", " << c.bytes << " bytes";
    }
    EXPECT_FALSE(Kavo::platform::advise_huge_pages(nullptr, 4 * kHuge));
    // The advised memory is written and read as usual.
    std::memset(block, 0x5a, 4 * kHuge);
    EXPECT_EQ(block[3 * kHuge + 17], 0x5a);
    std::free(block);
}

} // namespace

namespace {

// Huge-page buffers: fresh, zeroed, on a 2 MiB boundary and usable to their
// last byte, whatever their length.
TEST(MemoryAdvice, HugePageBuffersStartOnABoundaryAndHoldTheirLength) {
    constexpr size_t kHuge = size_t{2} << 20;
    for (const size_t bytes : {size_t{1}, kHuge - 1, kHuge, 3 * kHuge + 17}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(Kavo::platform::map_huge_page_buffer(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[bytes - 1], 0);
        std::memset(p, 0xa5, bytes);
        EXPECT_EQ(p[bytes / 2], 0xa5);
        Kavo::platform::release_huge_page_buffer(p, bytes);
    }
    EXPECT_EQ(Kavo::platform::map_huge_page_buffer(0), nullptr);
    EXPECT_EQ(Kavo::platform::map_huge_page_buffer(SIZE_MAX), nullptr);
    EXPECT_EQ(Kavo::platform::map_huge_page_buffer(SIZE_MAX - kHuge), nullptr);
    Kavo::platform::release_huge_page_buffer(nullptr, 100); // nothing to release
}

} // namespace
