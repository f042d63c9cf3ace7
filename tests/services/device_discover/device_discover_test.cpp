// The device discovery service: Spinnaker listings through the fake wrapper
// (loaded by the library manager from the tests' library path), and what
// happens without users or without the wrapper (GigE discovery over real
// sockets: gige_discover_test). Results are awaited, never timed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_runtime_script.h"
#include "services/device_discover/device_discover.h"
#include "services/library_manager/library_manager.h"

namespace Kavo {
namespace {

// Polls until `done`, registering interest each round as a user would each
// frame; false after 20 s (far above the 100 ms turns).
bool discover_until(DeviceDiscover& d, std::vector<i32> kinds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        for (i32 kind : kinds) {
            d.registerInterest(kind);
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> serials(const std::vector<SpinnakerCameraInfo>& cameras) {
    std::vector<std::string> out;
    for (const SpinnakerCameraInfo& c : cameras) {
        out.emplace_back(c.serial);
    }
    return out;
}

class DeviceDiscoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded()) << "the fake wrapper is not on the library path";
        manager = LibraryManager::create();
        table = manager->getSpinnakerInterface();
        ASSERT_NE(table, nullptr);
    }
    test::FakeRuntimeScript fake = test::fake_spinnaker_script();
    std::unique_ptr<LibraryManager> manager;
    SpinnakerInterface* table = nullptr;
};

TEST_F(DeviceDiscoverTest, SpinnakerListFollowsTheWrapperWhileInterestLasts) {
    fake.run("camera serial=111 model=BFS-U3-51S5C link=5000");
    fake.run("camera serial=222 model=BFS-U3-16S2M link=480 width=1440 height=1080");
    DeviceDiscover discover(table, {});
    EXPECT_FALSE(discover.isRunning()) << "no thread before the first interest";
    EXPECT_TRUE(discover.getSpinnakerCameraList().empty());

    ASSERT_TRUE(discover_until(discover, {discovery_kind_spinnaker},
                               [&] { return discover.getSpinnakerCameraList().size() == 2; }));
    const std::vector<SpinnakerCameraInfo> list = discover.getSpinnakerCameraList();
    EXPECT_EQ(serials(list), (std::vector<std::string>{"111", "222"}));
    EXPECT_STREQ(list[1].model, "BFS-U3-16S2M");
    EXPECT_EQ(list[1].linkSpeedMbps, 480);
    EXPECT_EQ(list[1].maxWidth, 1440);

    // A rescan asks the wrapper with the flag set.
    fake.run("unlist serial=111");
    ASSERT_TRUE(discover_until(discover, {discovery_kind_spinnaker_rescan}, [&] {
        return serials(discover.getSpinnakerCameraList()) == std::vector<std::string>{"222"};
    }));
    EXPECT_NE(fake.log().find("get_cameras rescan"), std::string::npos);

    // Without interest the list freezes: a camera added once the last
    // registration was served is not seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake.run("camera serial=333");
    const std::string before = fake.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.log(), before) << "the wrapper was asked without interest";
    EXPECT_EQ(serials(discover.getSpinnakerCameraList()), (std::vector<std::string>{"222"}));
}

TEST_F(DeviceDiscoverTest, FailedOrImpossibleListingsGiveAnEmptyList) {
    fake.run("camera serial=111");
    DeviceDiscover discover(table, {});
    ASSERT_TRUE(discover_until(discover, {discovery_kind_spinnaker},
                               [&] { return discover.getSpinnakerCameraList().size() == 1; }));
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"the wrapper fails", "fail call=get_cameras count=-1"},
        {"a negative count", "count value=-3"},
        {"more cameras than fit", "count value=33"},
    };
    for (const Case& c : cases) {
        fake.run("reset");
        fake.run("camera serial=111");
        ASSERT_TRUE(discover_until(discover, {discovery_kind_spinnaker}, [&] {
            return discover.getSpinnakerCameraList().size() == 1;
        })) << c.name;
        fake.run(c.script);
        EXPECT_TRUE(discover_until(discover, {discovery_kind_spinnaker}, [&] {
            return discover.getSpinnakerCameraList().empty();
        })) << c.name;
    }
}

TEST(DeviceDiscoverWithoutWrapper, SpinnakerInterestIsIgnored) {
    DeviceDiscover discover(nullptr, {});
    discover.registerInterest(discovery_kind_spinnaker);
    discover.registerInterest(7); // no such kind
    EXPECT_TRUE(discover.isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(discover.getSpinnakerCameraList().empty());
    EXPECT_TRUE(discover.getDeviceList(true).empty());
    EXPECT_EQ(discover.registerGigECameraUser(GigEDeviceInfo{}), nullptr) << "no GigE search was made";
}

} // namespace
} // namespace Kavo
