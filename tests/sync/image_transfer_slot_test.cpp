// Slot rotation, size changes, delay ring and its memory budget, frame
// interval and frame group coherence of the raw image transfer.

#include <gtest/gtest.h>

#include <thread>

#include "sync/image_transfer_formats.h"
#include "test_host.h"

namespace Kavo {
namespace {

// Fills an acquired mono8 frame with one value and commits it (value16 carries it).
bool push_value(ImageTransferThreadedApi* t, u8 value) {
    Frame* f = t->acquireFrame();
    if (f == nullptr) {
        return false;
    }
    for (int y = 0; y < f->height; ++y) {
        std::memset(f->planes[0] + static_cast<i64>(y) * f->strides[0], value, static_cast<size_t>(f->width));
    }
    FrameMetadata m;
    m.value16 = value;
    t->commitFrame(OptionalFrameMetadata(m));
    return true;
}

u8 shown_value(ImageTransferMono8& t, const ImageTransferSettings& s) {
    return test::read_rgba(t.getTexture(s, false))[0];
}

struct Mono8Fixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(test::render_thread_with_gl());
        hostStorage = std::make_unique<test::TestHost>(); // needs the GL context
    }
    std::unique_ptr<test::TestHost> hostStorage;
    test::TestHost& host() { return *hostStorage; }
    ImageTransferSettings settings;
};

TEST_F(Mono8Fixture, NewestPictureWinsAndCountsCommits) {
    ImageTransferMono8 t(&host(), {8, 4}, TextureFilter::Nearest, false);
    EXPECT_FALSE(t.swapTextures(settings, 0.0)); // nothing ready
    std::thread capture([&] {
        EXPECT_TRUE(push_value(&t, 10));
        EXPECT_TRUE(push_value(&t, 20));
        EXPECT_TRUE(push_value(&t, 30)); // takes the slot of 10, which is dropped
    });
    capture.join();
    EXPECT_EQ(t.takeNewFrameCount(), 3);
    ASSERT_TRUE(t.swapTextures(settings, 0.0));
    EXPECT_EQ(shown_value(t, settings), 30);
    ASSERT_TRUE(t.getLastUploadedMetadata().has_value());
    EXPECT_EQ(t.getLastUploadedMetadata()->value16, 30);
    EXPECT_FALSE(t.swapTextures(settings, 0.0));
    EXPECT_TRUE(t.getStatistics().receiving);
    // Many frames between two swaps: still the newest.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(push_value(&t, static_cast<u8>(100 + i)));
    }
    ASSERT_TRUE(t.swapTextures(settings, 0.0));
    EXPECT_EQ(shown_value(t, settings), 149);
}

TEST_F(Mono8Fixture, SizeChangeNeverUploadsOldSizedPictures) {
    ImageTransferMono8 t(&host(), {8, 4}, TextureFilter::Nearest, false);
    ASSERT_TRUE(push_value(&t, 1));
    t.requestFrameSize({16, 6});
    ASSERT_TRUE(t.swapTextures(settings, 0.0)); // applies the size; the 8 x 4 picture is not uploaded
    EXPECT_EQ(t.getSize(), (Vec2i{16, 6}));
    EXPECT_EQ(t.getTexture(settings, false).getSize(), (Vec2i{16, 6}));
    // Stale slots come back null once each, travelling through a swap.
    int shownNew = 0;
    for (int round = 0; round < 6 && shownNew == 0; ++round) {
        if (push_value(&t, 77) && t.swapTextures(settings, 0.0)) {
            shownNew = shown_value(t, settings) == 77 ? 1 : 0;
        } else {
            t.swapTextures(settings, 0.0);
        }
    }
    EXPECT_EQ(shownNew, 1);
    const std::vector<u8> all = test::read_rgba(t.getTexture(settings, false));
    for (size_t i = 0; i < all.size(); i += 4) {
        ASSERT_EQ(all[i], 77);
    }
}

TEST_F(Mono8Fixture, DelayShowsTheFrameCommittedEarlier) {
    ImageTransferMono8 t(&host(), {4, 2}, TextureFilter::Nearest, false);
    settings.delay_frames = 3;
    t.swapTextures(settings, 0.0); // takes the delay
    std::vector<int> shown;
    for (int i = 1; i <= 6; ++i) {
        ASSERT_NE(t.acquireFrame(), nullptr);
        t.commitFrame(OptionalFrameMetadata());
        if (i == 1) {
            EXPECT_EQ(t.getStatistics().bufferedFrames, 1);
        }
        if (i == 2) {
            EXPECT_EQ(t.getStatistics().bufferedFrames, 3);
        }
        // Fill happens before commit normally; use metadata to identify the picture.
        (void)shown;
    }
    // Redo with values: the picture shown lags by two commits in steady state.
    ImageTransferMono8 d(&host(), {4, 2}, TextureFilter::Nearest, false);
    d.swapTextures(settings, 0.0);
    std::vector<int> values;
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(push_value(&d, static_cast<u8>(i)));
        ASSERT_TRUE(d.swapTextures(settings, 0.0));
        values.push_back(shown_value(d, settings));
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 1, 2, 3, 4}));
}

TEST_F(Mono8Fixture, DelayIsCappedByTheMemoryBudget) {
    // 20000 frames of 1920 x 1080 RGBA would need about 166 GB.
    ImageTransferRgba t(&host(), {1920, 1080}, TextureFilter::Nearest, false);
    settings.delay_frames = 20000;
    t.swapTextures(settings, 0.0);
    const i32 frameBytes = 1920 * 1080 * 4;
    const i32 delay = t.getStatistics().delayFrames;
    EXPECT_GT(delay, 0);
    EXPECT_LE(static_cast<i64>(delay) * frameBytes, kMaxDelayBufferBytes);
    ASSERT_NE(t.acquireFrame(), nullptr);
    t.commitFrame(OptionalFrameMetadata());
    // Negative delays count as none.
    EXPECT_EQ(image_transfer_delay_frames(-5, 100), 0);
    EXPECT_EQ(image_transfer_delay_frames(3, 100), 3);
}

TEST_F(Mono8Fixture, FrameIntervalAndStall) {
    ImageTransferMono8 t(&host(), {4, 2}, TextureFilter::Nearest, false);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(push_value(&t, 1));
        t.swapTextures(settings, 0.0);
    }
    const r64 last = t.getLastPushTime();
    const r32 i = t.frameIntervalAt(last);
    EXPECT_GE(i, 0.0f);
    EXPECT_EQ(t.frameIntervalAt(last + 10.0 * i + 1.0), -1.0f);
}

TEST_F(Mono8Fixture, CoherenceWithUnknownMasterHoldsUploads) {
    ImageTransferMono8 t(&host(), {4, 2}, TextureFilter::Nearest, false);
    settings.frame_group_coherence_active = true;
    settings.frame_group_coherence_master_uuid = Uuid::fromWords(5, 6);
    ASSERT_TRUE(push_value(&t, 9));
    EXPECT_FALSE(t.swapTextures(settings, 1e9));
    // The master appears: the upload waits until its newest picture is the margin old.
    ImageTransferMono8 master(&host(), {4, 2}, TextureFilter::Nearest, false);
    ASSERT_TRUE(push_value(&master, 1));
    host().captures[5] = &master;
    const r64 m = master.getLastPushTime();
    EXPECT_FALSE(t.swapTextures(settings, m));
    EXPECT_TRUE(t.swapTextures(settings, m + 1.0));
    EXPECT_FALSE(t.swapTextures(settings, m + 2.0)); // once per master push
}

} // namespace
} // namespace Kavo
