// The CUDA-memory image transfer over the CUDA stand-in on real GL: the
// newest pushed picture reaches the texture, overtaken pictures are released
// unseen, each buffer is released exactly once, and a release never overlaps
// the render thread's copy of that buffer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A capture thread pushes and releases everything it gave while the render
// thread swaps: no copy ever reads a released buffer (its poison would show),
// and every push is released exactly once by the end.
// The wait for the copies ends too when no new picture came for this long.
constexpr auto kNoPictureBound = std::chrono::seconds(60);

TEST(ImageTransferCudaMemory, ReleasesNeverOverlapACopy) {
    ASSERT_TRUE(test::render_thread_with_gl());
    CudaHost host;
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = -1.0f; // the drop detector is not what is measured here
    const i32 buffers = 6;
    BufferPool pool(buffers, 2048, 1024, 8192); // copies long enough to be overlapped
    std::vector<i32> pushes(buffers, 0);
    {
        ImageTransferCudaMemory t = ImageTransferCudaMemory::create(&host);
        std::atomic<bool> done{false};
        std::atomic<bool> captureEnded{false};
        std::atomic<i32> pushed{0};
        std::thread capture([&] {
            for (i32 round = 0; !done.load(); ++round) {
                const i32 index = round % buffers;
                // A buffer goes back to the pool only after its release.
                while (pool.released(index) < pushes[index] && !done.load()) {
                    t.releaseHeldBuffers();
                    std::this_thread::yield();
                }
                if (pool.push(t, index)) {
                    pushes[index] += 1;
                    pushed.fetch_add(1);
                }
                t.releaseHeldBuffers(); // often while the render thread copies
            }
            captureEnded.store(true);
        });
        // 40 copies, however long a loaded machine takes to deliver them (each
        // copy and read-back is 8 MB on the CPU): the count is the event. A
        // capture thread that stops ends the wait with what it had pushed, as
        // does a minute without a new picture to copy.
        i32 poisoned = 0;
        i32 copies = 0;
        auto lastCopy = std::chrono::steady_clock::now();
        std::string stalled;
        while (copies < 40) {
            const bool ended = captureEnded.load(); // before the swap: its last push is seen
            if (!t.swapTextures(settings, 0.0)) {
                if (ended) {
                    stalled = "the capture thread stopped";
                    break;
                }
                if (std::chrono::steady_clock::now() - lastCopy > kNoPictureBound) {
                    stalled = "no new picture for a minute";
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            lastCopy = std::chrono::steady_clock::now();
            ++copies;
            const std::vector<u8> shown = test::read_rgba(t.getTexture(settings, false));
            for (u8 b : shown) {
                poisoned += b == BufferPool::kPoison ? 1 : 0;
            }
        }
        done.store(true);
        capture.join();
        EXPECT_EQ(stalled, "") << "after " << copies << " of 40 copies and " << pushed.load() << " pushes";
        EXPECT_EQ(poisoned, 0) << "a buffer was released while it was copied";
    }
    for (i32 i = 0; i < buffers; ++i) {
        EXPECT_EQ(pool.released(i), pushes[i]) << "buffer " << i;
    }
}

} // namespace
} // namespace Kavo
