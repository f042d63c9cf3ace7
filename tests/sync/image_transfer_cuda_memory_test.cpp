// The CUDA-memory image transfer over the CUDA stand-in on real GL: the
// newest pushed picture reaches the texture, overtaken pictures are released
// unseen, each buffer is released exactly once, and a release never overlaps
// the render thread's copy of that buffer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/cuda/cuda_device.h"
#include "sync/image_transfer_cuda_memory.h"
#include "test_host.h"

namespace Kavo {
namespace {

// Solid-colour RGBA buffers standing in for a producer's device memory; a
// released buffer is painted with the poison colour and counted.
class BufferPool {
public:
    static constexpr u8 kPoison = 0xEE;

    BufferPool(i32 count, i32 width, i32 height, i32 pitch) : width(width), height(height), pitch(pitch) {
        for (i32 i = 0; i < count; ++i) {
            buffers.emplace_back(static_cast<size_t>(pitch) * height, static_cast<u8>(i * 16 + 1));
        }
        releases.assign(static_cast<size_t>(count), 0);
    }
    bool push(ImageTransferCudaMemory& t, i32 index) {
        std::fill(buffers[index].begin(), buffers[index].end(), static_cast<u8>(index * 16 + 1));
        return t.pushCudaFrame(reinterpret_cast<CUdeviceptr>(buffers[index].data()), width, height, pitch, [this, index] {
            std::fill(buffers[index].begin(), buffers[index].end(), kPoison);
            std::lock_guard<std::mutex> g(mutex);
            releases[static_cast<size_t>(index)] += 1;
        });
    }
    i32 released(i32 index) {
        std::lock_guard<std::mutex> g(mutex);
        return releases[static_cast<size_t>(index)];
    }

    i32 width, height, pitch;
    std::vector<std::vector<u8>> buffers;
    std::mutex mutex;
    std::vector<i32> releases;
};

struct CudaHost : test::TestHost {
    CudaHost() {
        static CudaDevice device = CudaDevice::create(0);
        cuda = device.isValid() ? &device : nullptr;
    }
};

TEST(ImageTransferCudaMemory, NewestPictureShowsAndOvertakenOnesAreReleased) {
    ASSERT_TRUE(test::render_thread_with_gl());
    CudaHost host;
    ASSERT_NE(host.cuda, nullptr);
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = -1.0f; // pictures stay still between checks: no card wanted
    BufferPool pool(4, 6, 4, 32); // pitch wider than a row
    BufferPool wide(1, 10, 2, 40);
    ImageTransferCudaMemory t = ImageTransferCudaMemory::create(&host);
    ASSERT_TRUE(t.isValid());
    EXPECT_STREQ(t.getFormatName(), "CUDAMemory");
    EXPECT_FALSE(t.swapTextures(settings, 0.0)); // nothing pushed
    ASSERT_TRUE(pool.push(t, 0));
    ASSERT_TRUE(pool.push(t, 1));
    EXPECT_EQ(t.takeNewFrameCount(), 2);
    ASSERT_TRUE(t.swapTextures(settings, 0.0));
    EXPECT_EQ(t.getSize(), (Vec2i{6, 4}));
    const std::vector<u8> shown = test::read_rgba(t.getTexture(settings, false));
    EXPECT_EQ(shown, std::vector<u8>(6 * 4 * 4, 1 * 16 + 1)); // B, not A
    EXPECT_FALSE(t.swapTextures(settings, 0.0));               // no push since
    EXPECT_EQ(pool.released(0), 0);
    ASSERT_TRUE(pool.push(t, 2)); // reuses A's slot: A goes now, unseen
    EXPECT_EQ(pool.released(0), 1);
    EXPECT_EQ(pool.released(1), 0); // B is in the read slot, still held
    t.releaseHeldBuffers();
    EXPECT_EQ(pool.released(1), 1);
    EXPECT_EQ(pool.released(2), 1);
    EXPECT_FALSE(t.swapTextures(settings, 0.0));

    // A new size makes a new texture.
    ASSERT_TRUE(wide.push(t, 0));
    ASSERT_TRUE(t.swapTextures(settings, 0.0));
    EXPECT_EQ(t.getSize(), (Vec2i{10, 2}));
    EXPECT_EQ(test::read_rgba(t.getTexture(settings, false)), std::vector<u8>(10 * 2 * 4, 1));

    // Destruction releases what is held; an empty transfer releases at once.
    ImageTransferCudaMemory moved = std::move(t);
    moved = ImageTransferCudaMemory();
    EXPECT_EQ(wide.released(0), 1);
    BufferPool late(1, 2, 2, 8);
    EXPECT_FALSE(late.push(t, 0));
    EXPECT_EQ(late.released(0), 1);
}

TEST(ImageTransferCudaMemory, WithoutCudaDevicePushesAreTakenAndNothingIsUploaded) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host; // no CUDA device
    ImageTransferSettings settings;
    BufferPool pool(2, 4, 4, 16); // outlives the transfer, which releases into it
    ImageTransferCudaMemory t = ImageTransferCudaMemory::create(&host);
    EXPECT_TRUE(pool.push(t, 0));
    EXPECT_FALSE(t.swapTextures(settings, 0.0));
    EXPECT_EQ(t.getSize(), (Vec2i{0, 0}));
}

// What the capture and render threads of the overlap case tell each other,
// by push numbers (from 1), under one mutex.
class Handshake {
public:
    // However starved the machine, an event this late is a thread that stopped.
    static constexpr auto kBound = std::chrono::minutes(3);

    template <typename F> void update(F f) {
        {
            std::lock_guard<std::mutex> g(mutex);
            f();
        }
        changed.notify_all();
    }
    // False when kBound passed first; true too once done.
    template <typename P> bool await(P ready) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, kBound, [&] { return done || ready(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    i32 pushed = 0;     // the last push the transfer took
    i32 swapAfter = 0;  // the last push a swap began after
    i32 swapEnded = 0;  // the last push a swap that has ended began after
    i32 copies = 0;
    bool done = false;
    std::string stalled;
};

// A capture thread pushes a buffer at a time and releases everything the
// transfer holds while the render thread swaps: every other push as soon as
// the render thread has begun a swap after it (the release then falls in
// the copy, or just before it and the swap finds nothing to copy), the
// pushes between once a swap begun after them has ended. Such a swap, or one
// still running when the push came, takes the push, which nothing released:
// a copy in each of those rounds, however the threads are scheduled. No copy ever reads a released buffer
// (its poison would show), and every push is released exactly once by the
// end. Released right after each push instead, a picture was only copied
// when the render thread took it within the few hundred nanoseconds before
// the release: a minute could pass without one on a loaded machine.
TEST(ImageTransferCudaMemory, ReleasesNeverOverlapACopy) {
    ASSERT_TRUE(test::render_thread_with_gl());
    CudaHost host;
    ASSERT_NE(host.cuda, nullptr);
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = -1.0f; // the drop detector is not what is measured here
    const i32 buffers = 6;
    const i32 wantedCopies = 40;
    BufferPool pool(buffers, 2048, 1024, 8192); // copies long enough to be overlapped (8 MB each)
    std::vector<i32> pushes(buffers, 0);
    Handshake hs;
    i32 poisoned = 0;
    i32 copiesReleasedAtSwap = 0; // copies by swaps begun after a push released as they began
    {
        ImageTransferCudaMemory t = ImageTransferCudaMemory::create(&host);
        std::thread capture([&] {
            for (i32 n = 1;; ++n) {
                const i32 index = n % buffers;
                if (!pool.push(t, index)) {
                    hs.update([&] {
                        hs.stalled = "the transfer refused push " + std::to_string(n);
                        hs.done = true;
                    });
                    return;
                }
                pushes[index] += 1;
                hs.update([&] { hs.pushed = n; });
                const bool atSwap = n % 2 == 0;
                const bool came = atSwap ? hs.await([&] { return hs.swapAfter >= n; })
                                         : hs.await([&] { return hs.swapEnded >= n; });
                t.releaseHeldBuffers();
                std::lock_guard<std::mutex> g(hs.mutex);
                if (!came && !hs.done) {
                    hs.stalled = (atSwap ? "no swap began after push " : "no swap ended after push ") +
                                 std::to_string(n);
                    hs.done = true;
                }
                if (hs.done) {
                    return;
                }
            }
        });
        while (true) {
            i32 after = 0;
            const bool came = hs.await([&] { return hs.pushed > hs.swapAfter; });
            {
                std::lock_guard<std::mutex> g(hs.mutex);
                if (!came && !hs.done) {
                    hs.stalled = "no push after push " + std::to_string(hs.pushed);
                    hs.done = true;
                }
                if (hs.done) {
                    break;
                }
                hs.swapAfter = hs.pushed;
                after = hs.swapAfter;
            }
            hs.changed.notify_all();
            // False when the release came before the swap took the push.
            const bool copied = t.swapTextures(settings, 0.0);
            if (copied) {
                const std::vector<u8> shown = test::read_rgba(t.getTexture(settings, false));
                for (u8 b : shown) {
                    poisoned += b == BufferPool::kPoison ? 1 : 0;
                }
                copiesReleasedAtSwap += after % 2 == 0 ? 1 : 0;
            }
            hs.update([&] {
                hs.swapEnded = after;
                hs.copies += copied ? 1 : 0;
                hs.done = hs.copies >= wantedCopies;
            });
        }
        capture.join();
        EXPECT_EQ(hs.stalled, "") << "after " << hs.copies << " of " << wantedCopies << " copies and "
                                  << hs.pushed << " pushes";
        EXPECT_EQ(poisoned, 0) << "a buffer was released while it was copied";
        std::printf("%d copies of %d pushes, %d of them by swaps begun after a push released as they began\n", hs.copies,
                    hs.pushed, copiesReleasedAtSwap);
    }
    for (i32 i = 0; i < buffers; ++i) {
        EXPECT_EQ(pool.released(i), pushes[i]) << "buffer " << i;
    }
}

} // namespace
} // namespace Kavo
