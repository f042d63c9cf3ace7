// Pictures committed by reference (commitSharedFrame): the upload reads them
// where they lie and fills the same texels a copy into the slot would; each
// reference is let go after its upload, when a newer picture takes its slot,
// or with the transfer; pictures the transfer cannot read in place are
// copied and their reference is not kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "sync/image_transfer_formats.h"
#include "test_host.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

// A picture in memory of its own: random bytes, rows `pad` bytes longer than
// the layout's, bottom-up when asked.
struct Picture {
    std::vector<u8> bytes[3];
    Frame frame;
};

Picture make_picture(F format, i32 w, i32 h, i32 pad, bool bottomUp, u32 seed) {
    Picture p;
    std::mt19937 rng(seed);
    const PlaneLayout l = frame_get_plane_layout(format, w, h);
    i32 strides[3] = {0, 0, 0};
    i32 sizes[3] = {0, 0, 0};
    u8* planes[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < frame_plane_count(format); ++i) {
        const i32 stride = l.rowBytes[i] + pad;
        p.bytes[i].resize(static_cast<size_t>(stride) * std::max(l.rows[i], 1));
        for (u8& b : p.bytes[i]) {
            b = static_cast<u8>(rng());
        }
        sizes[i] = static_cast<i32>(p.bytes[i].size());
        strides[i] = bottomUp ? -stride : stride;
        planes[i] = bottomUp ? p.bytes[i].data() + static_cast<size_t>(stride) * (std::max(l.rows[i], 1) - 1)
                             : p.bytes[i].data();
    }
    p.frame = frame_new_from_external_data(format, w, h, sizes, strides, planes);
    return p;
}

// References handed to the transfer, each an id; records the order in which
// the transfer lets them go.
class Owners {
public:
    std::shared_ptr<const void> make(int id) {
        return std::shared_ptr<const void>(new int(id), [this](const void* p) {
            const int* v = static_cast<const int*>(p);
            std::lock_guard<std::mutex> g(mutex);
            released.push_back(*v);
            delete v;
        });
    }
    std::vector<int> releasedSoFar() {
        std::lock_guard<std::mutex> g(mutex);
        return released;
    }

private:
    std::mutex mutex;
    std::vector<int> released;
};

// The input texture's texels that hold the picture (for planar chroma of an
// odd width the last column holds neither half).
std::vector<u8> picture_texels(ImageTransferConverting& t) {
    Texture input = t.getInputTexture();
    std::vector<u8> all(static_cast<size_t>(input.getWidth()) * input.getHeight());
    input.download({all.data(), static_cast<i32>(all.size())});
    const i32 w = t.getWidth();
    const i32 h = t.getHeight();
    const i32 chromaColumns = t.getFormat() == F::yuv ? 2 * (w / 2) : w;
    std::vector<u8> out;
    for (i32 y = 0; y < input.getHeight(); ++y) {
        const i32 columns = y < h ? w : chromaColumns;
        out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(y) * w,
                   all.begin() + static_cast<std::ptrdiff_t>(y) * w + columns);
    }
    return out;
}

// The same picture copied into a slot of a transfer of its own (the way
// every other producer commits), uploaded.
std::vector<u8> texels_of_copy(test::TestHost& host, const Frame& picture) {
    std::unique_ptr<ImageTransferConverting> t;
    if (picture.format == F::nv12) {
        t = std::make_unique<ImageTransferNv12>(&host, Vec2i{picture.width, picture.height}, TextureFilter::Nearest,
                                                false);
    } else {
        t = std::make_unique<ImageTransferYuv>(&host, Vec2i{picture.width, picture.height}, TextureFilter::Nearest,
                                               false);
    }
    Frame* slot = t->acquireFrame();
    EXPECT_NE(slot, nullptr);
    if (slot == nullptr) {
        return {};
    }
    EXPECT_TRUE(frame_copy_image_data(picture, slot));
    t->commitFrame(OptionalFrameMetadata());
    EXPECT_TRUE(t->swapTextures(ImageTransferSettings(), 0.0));
    return picture_texels(*t);
}

OptionalFrameMetadata tagged(u16 value) {
    FrameMetadata m;
    m.value16 = value;
    return OptionalFrameMetadata(m);
}

struct SharedFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(test::render_thread_with_gl());
        host = std::make_unique<test::TestHost>();
    }
    std::unique_ptr<ImageTransferConverting> transfer(F format, Vec2i size) {
        if (format == F::nv12) {
            return std::make_unique<ImageTransferNv12>(host.get(), size, TextureFilter::Nearest, false);
        }
        return std::make_unique<ImageTransferYuv>(host.get(), size, TextureFilter::Nearest, false);
    }
    std::unique_ptr<test::TestHost> host;
    ImageTransferSettings settings;
    Owners owners;
};

struct InPlaceCase {
    F format;
    i32 width, height, pad;
};

class SharedInPlace : public SharedFixture, public ::testing::WithParamInterface<InPlaceCase> {};

// Committed from a capture thread, held until the upload, let go by it; the
// texels equal those of a copy, byte for byte.
TEST_P(SharedInPlace, UploadReadsThePictureWhereItLiesAndLetsItGo) {
    const InPlaceCase c = GetParam();
    const Picture p = make_picture(c.format, c.width, c.height, c.pad, false, 99);
    auto t = transfer(c.format, {c.width, c.height});
    std::thread capture([&] { EXPECT_TRUE(t->commitSharedFrame(p.frame, owners.make(1), tagged(1))); });
    capture.join();
    EXPECT_TRUE(owners.releasedSoFar().empty()) << "let go before its upload";
    ASSERT_TRUE(t->swapTextures(settings, 0.0));
    EXPECT_EQ(owners.releasedSoFar(), std::vector<int>{1});
    ASSERT_TRUE(t->getLastUploadedMetadata().has_value());
    EXPECT_EQ(t->getLastUploadedMetadata()->value16, 1);
    const std::vector<u8> shown = picture_texels(*t);
    EXPECT_TRUE(shown == texels_of_copy(*host, p.frame)) << "the texels differ from a copy's";
    // The converted picture is the copy's as well.
    auto copied = transfer(c.format, {c.width, c.height});
    Frame* slot = copied->acquireFrame();
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(frame_copy_image_data(p.frame, slot));
    copied->commitFrame(OptionalFrameMetadata());
    ASSERT_TRUE(copied->swapTextures(settings, 0.0));
    EXPECT_TRUE(test::read_rgba(t->getTexture(settings, false)) == test::read_rgba(copied->getTexture(settings, false)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SharedInPlace,
                         ::testing::Values(InPlaceCase{F::yuv, 37, 21, 7}, InPlaceCase{F::yuv, 64, 32, 0},
                                           InPlaceCase{F::yuv, 1920, 1080, 64}, InPlaceCase{F::nv12, 37, 21, 5},
                                           InPlaceCase{F::nv12, 64, 1, 32}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) {
                             return std::string(video_capture_format_name(info.param.format)) + "_" +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    "_pad" + std::to_string(info.param.pad);
                         });

// Commits between two swaps, by reference (a positive id) or copied into an
// acquired slot (a negative one); the newest wins. `atLastCommit`: the
// references let go by the time the last commit returns (the slot they held
// was taken); the rest go at the swap, the dropped one before the shown one.
struct SequenceCase {
    const char* name;
    std::vector<int> commits;
    std::vector<int> atLastCommit;
    std::vector<int> atSwap;
};

class SharedSequences : public SharedFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SharedSequences, NewestWinsAndEveryReferenceIsLetGoOnce) {
    const SequenceCase c = GetParam();
    const Vec2i size{16, 8};
    auto t = transfer(F::yuv, size);
    std::vector<Picture> pictures;
    for (size_t i = 0; i < c.commits.size(); ++i) {
        pictures.push_back(make_picture(F::yuv, size.x, size.y, 4, false, static_cast<u32>(i + 1)));
    }
    std::thread capture([&] {
        for (size_t i = 0; i < c.commits.size(); ++i) {
            const int id = c.commits[i];
            if (id > 0) {
                EXPECT_TRUE(t->commitSharedFrame(pictures[i].frame, owners.make(id), tagged(static_cast<u16>(id))));
            } else {
                Frame* slot = t->acquireFrame();
                ASSERT_NE(slot, nullptr);
                ASSERT_TRUE(frame_copy_image_data(pictures[i].frame, slot));
                t->commitFrame(tagged(static_cast<u16>(-id)));
            }
        }
    });
    capture.join();
    EXPECT_EQ(owners.releasedSoFar(), c.atLastCommit);
    ASSERT_TRUE(t->swapTextures(settings, 0.0));
    std::vector<int> all = c.atLastCommit;
    all.insert(all.end(), c.atSwap.begin(), c.atSwap.end());
    EXPECT_EQ(owners.releasedSoFar(), all);
    const int newest = c.commits.back();
    ASSERT_TRUE(t->getLastUploadedMetadata().has_value());
    EXPECT_EQ(t->getLastUploadedMetadata()->value16, std::abs(newest));
    EXPECT_TRUE(picture_texels(*t) == texels_of_copy(*host, pictures.back().frame));
    EXPECT_FALSE(t->swapTextures(settings, 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Commits, SharedSequences,
    ::testing::Values(SequenceCase{"three_shared", {1, 2, 3}, {1}, {2, 3}},
                      SequenceCase{"copy_between", {1, -2, 3}, {1}, {3}},
                      SequenceCase{"copy_last", {1, 2, -3}, {1}, {2}},
                      SequenceCase{"copy_first", {-1, 2}, {}, {2}},
                      SequenceCase{"five_shared", {1, 2, 3, 4, 5}, {1, 2, 3}, {4, 5}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// A picture committed and never uploaded goes with the transfer.
TEST_F(SharedFixture, PendingPicturesAreLetGoWithTheTransfer) {
    const Picture p = make_picture(F::nv12, 32, 16, 0, false, 5);
    auto t = transfer(F::nv12, {32, 16});
    ASSERT_TRUE(t->commitSharedFrame(p.frame, owners.make(1), OptionalFrameMetadata()));
    ASSERT_TRUE(t->commitSharedFrame(p.frame, owners.make(2), OptionalFrameMetadata()));
    EXPECT_TRUE(owners.releasedSoFar().empty());
    t.reset();
    std::vector<int> released = owners.releasedSoFar();
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

// Bottom-up rows, a delay ring, a format without in-place upload, or no
// owner: the picture is copied into a slot (shown the same), and the
// reference is not kept past the commit.
TEST_F(SharedFixture, PicturesNotReadInPlaceAreCopiedAndNotKept) {
    const Vec2i size{20, 10};
    {
        SCOPED_TRACE("bottom-up");
        const Picture p = make_picture(F::yuv, size.x, size.y, 3, true, 7);
        auto t = transfer(F::yuv, size);
        ASSERT_TRUE(t->commitSharedFrame(p.frame, owners.make(1), OptionalFrameMetadata()));
        EXPECT_EQ(owners.releasedSoFar(), std::vector<int>{1});
        ASSERT_TRUE(t->swapTextures(settings, 0.0));
        EXPECT_TRUE(picture_texels(*t) == texels_of_copy(*host, p.frame));
    }
    {
        SCOPED_TRACE("delay ring");
        const Picture p = make_picture(F::yuv, size.x, size.y, 0, false, 8);
        auto t = transfer(F::yuv, size);
        ImageTransferSettings delayed;
        delayed.delay_frames = 2;
        t->swapTextures(delayed, 0.0); // takes the delay
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(t->commitSharedFrame(p.frame, owners.make(2), OptionalFrameMetadata()));
            t->swapTextures(delayed, 0.0);
        }
        EXPECT_EQ(owners.releasedSoFar(), (std::vector<int>{1, 2, 2, 2}));
        EXPECT_TRUE(picture_texels(*t) == texels_of_copy(*host, p.frame));
    }
    {
        SCOPED_TRACE("no owner");
        const Picture p = make_picture(F::nv12, size.x, size.y, 0, false, 9);
        auto t = transfer(F::nv12, size);
        ASSERT_TRUE(t->commitSharedFrame(p.frame, nullptr, OptionalFrameMetadata()));
        ASSERT_TRUE(t->swapTextures(settings, 0.0));
        EXPECT_TRUE(picture_texels(*t) == texels_of_copy(*host, p.frame));
    }
    {
        SCOPED_TRACE("mono8");
        const Picture p = make_picture(F::mono8, size.x, size.y, 2, false, 10);
        ImageTransferMono8 t(host.get(), size, TextureFilter::Nearest, false);
        ASSERT_TRUE(t.commitSharedFrame(p.frame, owners.make(3), OptionalFrameMetadata()));
        EXPECT_EQ(owners.releasedSoFar().back(), 3);
        ASSERT_TRUE(t.swapTextures(settings, 0.0));
        EXPECT_EQ(test::read_rgba(t.getTexture(settings, false))[0], p.frame.planes[0][0]);
    }
}

// A picture of another size or format, or one whose planes do not hold
// their rows, is refused: nothing is committed and the reference not kept.
TEST_F(SharedFixture, MisfitPicturesAreRefused) {
    auto t = transfer(F::yuv, {16, 8});
    const Picture larger = make_picture(F::yuv, 18, 8, 0, false, 1);
    const Picture taller = make_picture(F::yuv, 16, 10, 0, false, 2);
    const Picture nv12 = make_picture(F::nv12, 16, 8, 0, false, 3);
    Picture cut = make_picture(F::yuv, 16, 8, 0, false, 4);
    cut.frame.sizes[2] = 8; // the Cr plane ends early
    int id = 1;
    for (const Frame* f : std::initializer_list<const Frame*>{&larger.frame, &taller.frame, &nv12.frame, &cut.frame}) {
        EXPECT_FALSE(t->commitSharedFrame(*f, owners.make(id), OptionalFrameMetadata())) << "picture " << id;
        EXPECT_EQ(owners.releasedSoFar().size(), static_cast<size_t>(id));
        ++id;
    }
    EXPECT_EQ(t->takeNewFrameCount(), 0);
    EXPECT_FALSE(t->swapTextures(settings, 0.0));
}

} // namespace
} // namespace Kavo
