// Without the NDI runtime on the library path: the binding reports it
// missing (one warning) and a requested scan logs the finder error and
// leaves the list empty; the program runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/capture_devices/ndi_device_list.h"
#include "services/capture_devices/ndi_runtime.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

TEST(NdiWithoutRuntimeTest, ScansLogTheFinderErrorAndFindNothing) {
    test::LogLines log;
    EXPECT_FALSE(NdiRuntime::get().isLoaded());
    EXPECT_FALSE(NdiRuntime::get().isLoaded());
    EXPECT_EQ(log.count("NDI runtime Processing.NDI.Lib.x64 not found"), 1);
    NdiDeviceList list;
    list.requestScan();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.count("Error in NDIlib_find_create_v2") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(log.count("Error in NDIlib_find_create_v2"), 1);
    EXPECT_TRUE(list.getDevices().empty());
}

} // namespace
} // namespace Kavo
