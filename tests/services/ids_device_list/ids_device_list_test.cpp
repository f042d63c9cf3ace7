/*
 * Runs the camera list against a fake runtime whose cameras and failures are set by text commands.
 * requestScan() only asks for a scan, so the tests poll getDevices() with a time limit before they
 * compare. A scan makes two calls, one for the number of cameras and one for their records, and
 * the tests let either fail or the two disagree. The parser for the records is also called
 * directly, with counts that do not fit the buffer.
 */
#include "services/ids_device_list/ids_device_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "utils/log_lines.h"
#include "modules/video_capture/ids_fake.h"

namespace Kavo {
namespace {

// Waits until done() holds; false after 20 s.
bool ids_list_wait(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(IdsDeviceList, WithoutTheRuntimeTheListStaysEmptyAndSilent) {
    test::LogLines log;
    {
        // The inner block destroys the list before the log is counted, so a line written during
        // shutdown would be noticed too.
        IdsDeviceList list(nullptr);
        list.requestScan();
        list.requestScan();
        EXPECT_TRUE(list.getDevices().empty());
    }
    EXPECT_EQ(log.size(), 0u);
}

TEST(IdsDeviceList, ListsTheCamerasInTheRuntimesOrder) {
    IdsFake fake;
    fake("camera serial=4102 model=UI-3080CP full=UI-3080CP-C-HQ_Rev.2 camera_id=7 device=3 sensor=538");
    fake("camera serial=ABCDEFGHIJKLMNOP model=GV-5280 device=4 in_use=1");
    IdsDeviceList list(fake.table);
    EXPECT_TRUE(list.getDevices().empty());
    list.requestScan();
    ASSERT_TRUE(ids_list_wait([&] { return list.getDevices().size() == 2; })) << "no scan within 20 s";
    const std::vector<IdsCameraInfo> cameras = list.getDevices();
    EXPECT_EQ(cameras[0].cameraId, 7);
    EXPECT_EQ(cameras[0].deviceId, 3);
    EXPECT_EQ(cameras[0].sensorId, 538);
    EXPECT_FALSE(cameras[0].inUse);
    EXPECT_EQ(cameras[0].serial, "4102");
    EXPECT_EQ(cameras[0].model, "UI-3080CP");
    EXPECT_EQ(cameras[0].fullModelName, "UI-3080CP-C-HQ_Rev.2");
    // A serial filling its 16 bytes is taken whole without running into the model.
    EXPECT_EQ(cameras[1].serial, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(cameras[1].model, "GV-5280");
    EXPECT_TRUE(cameras[1].inUse);
}

TEST(IdsDeviceList, CamerasGoneBetweenTheTwoCallsGiveEmptyEntries) {
    IdsFake fake;
    fake("camera serial=1");
    fake("camera serial=2");
    // The count call still reports 2 cameras while the list call fills in only 1. The result keeps
    // the size from the first call, and the entry that was not filled reads as an empty serial and
    // zeros.
    fake("list_limit value=1");
    IdsDeviceList list(fake.table);
    list.requestScan();
    ASSERT_TRUE(ids_list_wait([&] { return list.getDevices().size() == 2; })) << "no scan within 20 s";
    const std::vector<IdsCameraInfo> cameras = list.getDevices();
    EXPECT_EQ(cameras[0].serial, "1");
    EXPECT_EQ(cameras[1].serial, "");
    EXPECT_EQ(cameras[1].deviceId, 0);
}

TEST(IdsDeviceList, AFailingRuntimeIsAskedAgainAfterAPauseAndTheLastListStays) {
    IdsFake fake;
    fake("camera serial=4102");
    IdsDeviceList list(fake.table);
    list.requestScan();
    ASSERT_TRUE(ids_list_wait([&] { return list.getDevices().size() == 1; })) << "no scan within 20 s";

    // One row for each of the two calls of a scan; the text in brackets in the message comes from
    // the status that the fake returns.
    const struct {
        const char* function;
        const char* script;
        const char* message;
    } cases[] = {
        {"is_GetNumberOfCameras", "fail function=is_GetNumberOfCameras status=2",
         "IDS Device Update: Failed to get the number of cameras (Io request failed)"},
        {"is_GetCameraList", "fail function=is_GetCameraList status=-1",
         "IDS Device Update: Failed to get camera list (No success)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        test::LogLines log;
        // A second camera appears along with the failure: a size of 1 then means that the old list
        // was kept, and 2 that a scan has succeeded again.
        fake("camera serial=5000");
        fake(c.script);
        // Counted from here, so that calls of earlier scans are not taken for retries. A single
        // requestScan() has to lead to all 3 tries.
        const long long before = fake.count(c.function);
        const auto start = std::chrono::steady_clock::now();
        list.requestScan();
        ASSERT_TRUE(ids_list_wait([&] { return fake.count(c.function) >= before + 3; }))
            << "fewer than 3 tries within 20 s";
        // Three tries hold at least two pauses of 300 ms between them.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
        EXPECT_TRUE(log.has(c.message));
        EXPECT_EQ(list.getDevices().size(), 1u);
        // Ends the failure without another requestScan(): the recovery must come from the retries
        // that are already running.
        fake(std::string("fail status=0 count=0 function=") + c.function);
        ASSERT_TRUE(ids_list_wait([&] { return list.getDevices().size() == 2; })) << "no recovery within 20 s";
        // Back to one camera, the state in which the next row expects to start.
        fake("reset");
        fake("camera serial=4102");
        list.requestScan();
        ASSERT_TRUE(ids_list_wait([&] { return list.getDevices().size() == 1; })) << "no scan within 20 s";
    }
}

TEST(IdsDeviceList, RecordsPastTheBufferAreNotRead) {
    // A 4-byte head followed by one record of 112 bytes, with the serial at offset 16 of the
    // record.
    std::vector<unsigned char> record(4 + 112, 0);
    std::memcpy(record.data() + 4 + 16, "77", 2);
    EXPECT_EQ(ids_parse_camera_list(record.data(), record.size(), 1).size(), 1u);
    // The size limits the count: 5 records are claimed but 1 fits. In the next check one byte is
    // missing and the cut record is left out whole; a negative count gives no records.
    EXPECT_EQ(ids_parse_camera_list(record.data(), record.size(), 5).size(), 1u);
    EXPECT_EQ(ids_parse_camera_list(record.data(), record.size() - 1, 1).size(), 0u);
    EXPECT_TRUE(ids_parse_camera_list(record.data(), record.size(), -3).empty());
}

} // namespace
} // namespace Kavo
