// Frame metadata from coded frames: SEI payloads (emulation prevention,
// sizes of 255 and more, payloads past the end) and viewport blocks
// (padding, counts, lengths past the start).

#include <gtest/gtest.h>

#include "video_bitstream/metadata_utils.h"
#include "video_bitstream/sei_data_search.h"

namespace Kavo {
namespace {

std::vector<u8> sei_frame(const std::vector<u8>& sizeBytes, const std::vector<u8>& payload) {
    std::vector<u8> f = {0, 0, 0, 1, 6, 5};
    f.insert(f.end(), sizeBytes.begin(), sizeBytes.end());
    f.insert(f.end(), sei_data_search::kMetadataSeiUuid, sei_data_search::kMetadataSeiUuid + 16);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(SeiMetadata, PayloadsAndTheirSizes) {
    // Size 16: no user data.
    std::vector<u8> f = sei_frame({16}, {1, 2, 3, 0x80});
    EXPECT_FALSE(extract_sei_metadata(f.data(), static_cast<i32>(f.size()), 5).has_value());
    // Emulation prevention removed after the first two bytes.
    f = sei_frame({16 + 4}, {0, 0, 3, 1, 0x80});
    OptionalFrameMetadata m = extract_sei_metadata(f.data(), static_cast<i32>(f.size()), 77);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->userData, (std::vector<u8>{0, 0, 1, 0x80}));
    EXPECT_EQ(m->timestampNs, 77u);
    EXPECT_EQ(m->value16, 0);
    f = sei_frame({16 + 3}, {0xAA, 0, 0, 3, 2});
    m = extract_sei_metadata(f.data(), static_cast<i32>(f.size()), 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->userData, (std::vector<u8>{0xAA, 0, 0}));
    // A size of 300 is coded as FF 2D and read whole.
    std::vector<u8> big(284);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<u8>(i % 200 + 1);
    f = sei_frame({0xFF, 300 - 255}, big);
    m = extract_sei_metadata(f.data(), static_cast<i32>(f.size()), 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->userData, big);
    // A size past the end of the frame gives nothing (no over-read).
    f = sei_frame({200}, {1, 2, 3});
    EXPECT_FALSE(extract_sei_metadata(f.data(), static_cast<i32>(f.size()), 0).has_value());
    // No identifier, or the identifier at the very start (no size byte).
    const u8 none[] = {0, 0, 1, 0x65, 1, 2};
    EXPECT_FALSE(extract_sei_metadata(none, sizeof(none), 0).has_value());
    EXPECT_FALSE(extract_sei_metadata(sei_data_search::kMetadataSeiUuid, 16, 0).has_value());
}

std::vector<u8> with_viewports(std::vector<u8> frame, int entries, int padding) {
    for (int i = 0; i < entries; ++i) {
        PackedViewport v;
        v.streamIndex = static_cast<u8>(i + 1);
        v.region[2] = static_cast<i16>(100 * (i + 1));
        const u8* b = reinterpret_cast<const u8*>(&v);
        frame.insert(frame.end(), b, b + 18);
    }
    const u16 L = static_cast<u16>(entries * 18);
    frame.insert(frame.end(), {static_cast<u8>(L & 0xFF), static_cast<u8>(L >> 8), 0, 0, 0, 'V', 'J'});
    frame.insert(frame.end(), static_cast<size_t>(padding), 0);
    return frame;
}

TEST(ViewportBlock, TrailersPaddingAndBounds) {
    const std::vector<u8> coded = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    std::vector<u8> f = with_viewports(coded, 2, 2);
    OptionalFrameMetadata m;
    EXPECT_EQ(take_viewport_block(f.data(), static_cast<i32>(f.size()), &m), 2 + 36 + 7);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->hasPackedViewports, 1);
    ASSERT_EQ(m->packedViewports.size(), 2u);
    EXPECT_EQ(m->packedViewports[1].streamIndex, 2);
    EXPECT_EQ(m->packedViewports[1].region[2], 200);
    EXPECT_TRUE(m->userData.empty());
    // Non-zero bytes where the three zeros belong: no block.
    f = with_viewports(coded, 1, 0);
    f[f.size() - 3] = 1;
    OptionalFrameMetadata none;
    EXPECT_EQ(take_viewport_block(f.data(), static_cast<i32>(f.size()), &none), 0);
    EXPECT_FALSE(none.has_value());
    // A length reaching before the data: no block, nothing read before it.
    f = {0x34, 0x12, 0, 0, 0, 'V', 'J'};
    f.insert(f.begin(), 3, 0x11);
    EXPECT_EQ(take_viewport_block(f.data(), static_cast<i32>(f.size()), &none), 0);
    EXPECT_FALSE(none.has_value());
    // Too short.
    EXPECT_EQ(take_viewport_block(f.data(), 7, &none), 0);
}

} // namespace
} // namespace Kavo
