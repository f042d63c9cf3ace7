// Capture devices over the scripted V4L2 devices: listing (capture nodes
// only, by-path links as paths), capabilities, format and rate, streaming
// into the callback, and a device that goes away and comes back. A real
// device, where the machine has one, is listed and opened.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "fake_capture_device.h"
#include "platform/capture_device.h"
#include "utils/temp_folder.h"

namespace Kavo::platform {
namespace {

using test::FakeCaptureDevices;
using test::FakeCaptureFormat;
using test::FakeCaptureNode;
using test::FakeCaptureSize;

// A camera that covers three ways of giving frame intervals: 64x32 lists separate ones, 32x16
// gives a range from its two ends (the flag true), and the H264 size gives none. Intervals are
// fractions of a second, so {1, 30} is 30 fps. The capabilities test expects four entries from it,
// in this order, so a change here must be made in its table too.
FakeCaptureNode capture_test_camera(const char* card) {
    FakeCaptureNode node;
    node.card = card;
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_YUYV,
                                             {FakeCaptureSize{64, 32, {{1, 30}, {1, 15}}, false},
                                              FakeCaptureSize{32, 16, {{1, 60}, {1, 5}}, true}}});
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_H264, {FakeCaptureSize{1920, 1080, {}, false}}});
    return node;
}

class CaptureDeviceTest : public ::testing::Test {
protected:
    // Declared before links, which is initialized from it.
    Kavo::test::ScopedTempFolder folder{"capture_links"};
    std::string links = folder.root();
};

// Waits until `frames` samples arrived (bound far above the fake's 200 per second).
struct SampleWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    int samples = 0;
    // A copy of the newest sample, so that a test can look at the bytes after the callback has
    // returned.
    std::vector<uint8_t> last;
    void add(const uint8_t* data, int32_t size) {
        std::lock_guard lock(mutex);
        last.assign(data, data + size);
        ++samples;
        changed.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex);
        // The count is checked under the lock before waiting, so samples that came before the call
        // count as well. False means the time ran out.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return samples >= count; });
    }
};

TEST_F(CaptureDeviceTest, ListsCaptureNodesWithTheirLinkAsPath) {
    FakeCaptureDevices fake(links);
    fake.setNode(0, capture_test_camera("Cam A"));
    FakeCaptureNode metadata = capture_test_camera("Cam A");
    // The card name is the same as node 0's, so only this flag can keep node 1 out of the list.
    metadata.capturesVideo = false;
    fake.setNode(1, metadata);
    // Number 2 stays unused: a gap in the numbering must not end the listing.
    fake.setNode(3, capture_test_camera("Cam B"));
    const std::string link = links + "/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
    // The target is relative, as in the system's own by-path folder, where two levels up is /dev.
    // Creating a symlink does not need the target to exist.
    std::filesystem::create_symlink("../../video3", link);

    const std::vector<CaptureDeviceInfo> devices = capture_device_list();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Cam A");
    // No link names node 0, so its path is the node itself.
    EXPECT_EQ(devices[0].path, "/dev/video0");
    EXPECT_EQ(devices[1].name, "Cam B");
    EXPECT_EQ(devices[1].path, link);
    EXPECT_EQ(devices[1].node, "/dev/video3");
    EXPECT_EQ(fake.calls("open"), fake.calls("close")); // nothing left open

    // Opening by the link reaches the node; a metadata node is refused.
    int error = 0;
    auto device = CaptureDevice::open(link, &error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "Cam B");
    EXPECT_EQ(CaptureDevice::open("/dev/video1", &error), nullptr);
    // Node 1 is there but does not capture, whereas number 7 below was never set up: the two
    // failures must stay distinguishable.
    EXPECT_EQ(error, ENOTTY);
    EXPECT_EQ(CaptureDevice::open("/dev/video7", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(CaptureDeviceTest, CapabilitiesGiveIntervalsIn100NanosecondUnits) {
    FakeCaptureDevices fake;
    fake.setNode(0, capture_test_camera("Cam"));
    int error = 0;
    auto device = CaptureDevice::open("/dev/video0", &error);
    ASSERT_NE(device, nullptr);
    std::vector<CaptureDeviceCapability> caps;
    ASSERT_EQ(device->capabilities(&caps), 0);
    struct Expected {
        uint32_t fourcc;
        int32_t width, height;
        int64_t minInterval, maxInterval, defaultInterval;
    };
    // One second is 10,000,000 units and fractions are cut off: 1/30 s gives 333333, 1/60 s gives
    // 166666, 1/5 s gives 2000000. Separate intervals make an entry each, with all three values
    // equal; a range makes a single entry whose default is its shortest interval.
    const Expected expected[] = {
        {V4L2_PIX_FMT_YUYV, 64, 32, 333333, 333333, 333333},   // discrete 1/30
        {V4L2_PIX_FMT_YUYV, 64, 32, 666666, 666666, 666666},   // discrete 1/15
        {V4L2_PIX_FMT_YUYV, 32, 16, 166666, 2000000, 166666},  // a range from 60 to 5 fps
        {V4L2_PIX_FMT_H264, 1920, 1080, 0, 0, 0},              // no intervals given
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the size of caps.
    ASSERT_EQ(caps.size(), std::size(expected));
    for (size_t i = 0; i < caps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(caps[i].fourcc, expected[i].fourcc);
        EXPECT_EQ(caps[i].width, expected[i].width);
        EXPECT_EQ(caps[i].height, expected[i].height);
        EXPECT_EQ(caps[i].minInterval, expected[i].minInterval);
        EXPECT_EQ(caps[i].maxInterval, expected[i].maxInterval);
        EXPECT_EQ(caps[i].defaultInterval, expected[i].defaultInterval);
    }
    // A size the device does not offer is refused rather than silently changed.
    EXPECT_EQ(device->setFormat(V4L2_PIX_FMT_YUYV, 640, 480, 0), EINVAL);
    EXPECT_EQ(device->setFormat(V4L2_PIX_FMT_YUYV, -1, 480, 0), EINVAL);
    EXPECT_EQ(device->setFormat(V4L2_PIX_FMT_YUYV, 64, 32, 333333), 0);
    // The interval asked for reached the device, not just the caller's side.
    EXPECT_EQ(fake.lastInterval(), 333333);
}

TEST_F(CaptureDeviceTest, StreamsFilledBuffersAndReportsAnUnpluggedDevice) {
    FakeCaptureDevices fake;
    FakeCaptureNode node = capture_test_camera("Cam");
    // Every byte of a frame holds the low byte of its number, so a sample pieced together from two
    // neighbouring frames would differ between its ends.
    node.pattern = [](uint32_t, uint32_t, uint32_t, uint64_t frame, uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            data[i] = static_cast<uint8_t>(frame);
        }
    };
    fake.setNode(0, node);
    int error = 0;
    auto device = CaptureDevice::open("/dev/video0", &error);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->setFormat(V4L2_PIX_FMT_YUYV, 64, 32, 0), 0);
    SampleWaiter waiter;
    ASSERT_EQ(device->start("capture test", [&](const uint8_t* data, int32_t size) { waiter.add(data, size); }), 0);
    EXPECT_TRUE(device->isStreaming());
    ASSERT_TRUE(waiter.waitFor(5)) << "waited 30 s for five samples";
    {
        // Streaming goes on, so the callback may replace the sample meanwhile. The block ends the
        // lock before the unplugging.
        std::lock_guard lock(waiter.mutex);
        // YUYV takes two bytes a pixel: 4096 bytes here.
        EXPECT_EQ(waiter.last.size(), 64u * 32u * 2u);
        EXPECT_EQ(waiter.last.front(), waiter.last.back()); // one whole frame per sample
    }
    EXPECT_FALSE(device->takeDeviceLost());

    fake.unplug(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool lost = false;
    while (!lost && std::chrono::steady_clock::now() < deadline) {
        // Asking also clears the report, so the answer is kept in lost and the loop stops at the
        // first true.
        lost = device->takeDeviceLost();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(lost) << "waited 30 s for the device to be reported lost";
    EXPECT_FALSE(device->takeDeviceLost()); // reported once
    // The lost device is destroyed first; after the return a new one is opened from the same path.
    device.reset();
    EXPECT_TRUE(capture_device_list().empty());
    fake.plugIn(0);
    EXPECT_EQ(capture_device_list().size(), 1u);
    EXPECT_NE(CaptureDevice::open("/dev/video0", &error), nullptr);
}

// No fake is set up here, so the machine's own devices are listed. What they offer varies, so only
// the success of the calls is checked.
TEST(CaptureDeviceRealTest, ListedDevicesOpen) {
    const std::vector<CaptureDeviceInfo> devices = capture_device_list();
    if (devices.empty()) {
        GTEST_SKIP() << "no video capture device on this machine";
    }
    int error = 0;
    auto device = CaptureDevice::open(devices[0].path, &error);
    ASSERT_NE(device, nullptr) << "error " << error;
    std::vector<CaptureDeviceCapability> caps;
    EXPECT_EQ(device->capabilities(&caps), 0);
}

} // namespace
} // namespace Kavo::platform
