// GigE Vision discovery over real sockets in a private network namespace:
// the search broadcasts on every adapter there, a fake camera on port 3956
// answers as scripted, and the clock of the 3 s expiry is the test's.
#include "services/device_discover/gige_discover.h"
#include "support/requirement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "network/net_namespace.h"
#include "network/threaded_udp_interface.h"
#include "services/device_discover/device_discover.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// Builds a 256-byte reply: an 8-byte header whose length field is 0xF8 (248), then 248 bytes of
// payload. Text fields end at the zeros the buffer starts with. The serial is copied unchecked to
// offset 224, so it must fit in the 32 bytes left. Different macLow values make different cameras
// to the search.
Bytes discovery_ack(const std::string& serial, const u8 (&ip)[4], u8 macLow = 0x8a) {
    Bytes d(256, 0);
    d[3] = 0x03;
    d[5] = 0xF8;
    const u8 mac[6] = {0x00, 0x11, 0x1c, 0xf5, 0x24, macLow};
    std::memcpy(&d[18], mac, 6);
    std::memcpy(&d[44], ip, 4);
    std::memcpy(&d[80], "Maker", 5);
    std::memcpy(&d[112], "Model", 5);
    std::memcpy(&d[224], serial.data(), serial.size());
    return d;
}

// Answers every DISCOVERY_CMD on port 3956 with the scripted datagrams.
class FakeCamera {
public:
    FakeCamera() {
        UdpPortOptions options;
        options.broadcast = true;
        // A short receive timeout, in milliseconds.
        options.receive_timeout_ms = 10;
        options.name = "fake GigE camera";
        opened = udp_open_port(&udp, kGvcpPort, &FakeCamera::onCommand, this, nullptr, options);
    }
    ~FakeCamera() { udp_close_port(udp); }
    // Replaces the whole script, so an empty list makes the camera silent while it still counts
    // commands.
    void answer(std::vector<Bytes> datagrams) { *replies.lock() = std::move(datagrams); }

    bool opened = false;
    std::atomic<int> commands{0};
    std::atomic<int> repliesSent{0};

private:
    // Runs for each datagram on the port, with the fake passed through the user pointer. The
    // length is compared first, so memcmp never reads past the expected command; anything else is
    // refused and not counted.
    static bool onCommand(void* user, const u8* data, u32 length, const char* address, u16 port) {
        auto* self = static_cast<FakeCamera*>(user);
        const auto command = build_discovery_cmd();
        if (length != command.size() || std::memcmp(data, command.data(), length) != 0) {
            return false;
        }
        // Counted before the replies are copied, so a command counted after answer() returned is
        // served from the new script.
        ++self->commands;
        // Iterates over a copy, so the test can replace the script while replies are being sent.
        for (const Bytes& reply : self->replies.copy()) {
            // Only successful sends count, since a test waits until the search has taken in as
            // many replies as were sent.
            if (udp_send_to(self->udp, address, port, reply.data(), static_cast<i32>(reply.size()))) {
                ++self->repliesSent;
            }
        }
        return true;
    }

    UdpHandle* udp = nullptr;
    Mutex<std::vector<Bytes>> replies{"FakeCamera::replies"};
};

// Gives each test its own fake camera and a clock that moves only when the test changes it. The
// network namespace is entered once for the suite.
class GigEDiscoverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { skipReason = new std::string(test::NetNamespace::enter()); }
    void SetUp() override {
        // An empty string means the namespace was entered; otherwise it holds the reason the tests
        // cannot run here.
        if (!skipReason->empty()) {
            KAVO_MISSING(*skipReason);
        }
        camera = std::make_unique<FakeCamera>();
        ASSERT_TRUE(camera->opened);
    }

    // The search reads the clock on its own threads once for each valid
    // reply it takes in (stamping the camera's last reply): those reads are
    // counted.
    GigEDiscover::Options options() {
        GigEDiscover::Options o;
        // Reads from the thread that called options() are left out of the count. The lambda holds
        // the fixture, so a search made with these options must be gone before the fixture is.
        o.clock = [this, caller = std::this_thread::get_id()] {
            if (std::this_thread::get_id() != caller) {
                ++repliesTaken;
            }
            return now.load();
        };
        return o;
    }

    // Passes (20 ms apart, a real wait for the replies' round trip) until the
    // result satisfies done; false after 10 s.
    static bool pass_until(const std::function<std::pair<GigEDeviceList, GigEDeviceList>()>& pass,
                           const std::function<bool(const GigEDeviceList& free, const GigEDeviceList& all)>& done) {
        // 500 rounds of 20 ms make up the 10 s. The pass runs before the first wait, and its
        // result is handed on as free cameras first, then all.
        for (int i = 0; i < 500; ++i) {
            const auto lists = pass();
            if (done(lists.first, lists.second)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static std::string* skipReason;
    // Atomic because the search's threads read the time while the test steps it.
    std::atomic<r64> now{100.0};
    std::atomic<int> repliesTaken{0};
    std::unique_ptr<FakeCamera> camera;
};
std::string* GigEDiscoverTest::skipReason = nullptr;

const u8 kIp[4] = {192, 0, 2, 77};

TEST_F(GigEDiscoverTest, FindsTheCameraFromEveryAdapterAndForgetsItAfterThreeSilentSeconds) {
    GigEDiscover search(options());
    // The same reply goes back for each command, whichever adapter it came from.
    camera->answer({discovery_ack("SN1", kIp)});
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [](const GigEDeviceList& free, const GigEDeviceList& all) {
                               return all.size() == 1 && free.size() == 1;
                           }));
    EXPECT_EQ(search.adapterCount(), 2u) << "one socket per adapter of the namespace";
    const GigEDeviceInfo info = search.discover().second.at(0);
    // These values trace back to the reply's bytes: the MAC from offset 18 with the default last
    // byte 0x8a, the address from offset 44, and the display name from the address plus the texts
    // at 80 and 112.
    EXPECT_EQ(info.macAddress, "00-11-1C-F5-24-8A");
    EXPECT_EQ(info.ipAddress, "192.0.2.77");
    EXPECT_EQ(info.serialNumber, "SN1");
    EXPECT_EQ(info.displayName, "192.0.2.77 Maker Model");
    EXPECT_TRUE(info.adapterAddress == test::NetNamespace::kAddressA ||
                info.adapterAddress == test::NetNamespace::kAddressB)
        << info.adapterAddress;

    // Two adapters hear the same camera: one entry, keyed by MAC.
    EXPECT_EQ(search.discover().second.size(), 1u);

    // The script is emptied before the counter is read, so the three or more commands awaited next
    // all go unanswered.
    camera->answer({});
    const int before = camera->commands.load();
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [&](const GigEDeviceList&, const GigEDeviceList&) { return camera->commands > before + 2; }));
    // A reply the camera sent before it fell silent may still be on its way
    // or wait for the search's receive thread (on a busy machine, long
    // after the camera sent it): every reply sent is taken at the same
    // clock time before the clock steps.
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [&](const GigEDeviceList&, const GigEDeviceList&) {
                               return repliesTaken.load() >= camera->repliesSent.load();
                           }))
        << repliesTaken.load() << " of " << camera->repliesSent.load() << " replies taken";
    search.discover();
    // The last reply was stamped at 100.0, so 102.9 is 2.9 s later and the camera stays; the next
    // step to about 103.1 passes the 3 s limit and drops it from both lists.
    now = now + 2.9;
    EXPECT_EQ(search.discover().second.size(), 1u) << "still within 3 s of its last reply";
    now = now + 0.2;
    const auto lists = search.discover();
    EXPECT_TRUE(lists.first.empty());
    EXPECT_TRUE(lists.second.empty());
}

TEST_F(GigEDiscoverTest, MalformedRepliesAreIgnoredAndANewAddressReplacesTheOld) {
    GigEDiscover search(options());
    // Each bad reply differs from a good one in one respect: 255 bytes, 257 bytes, a nonzero
    // status, another answer code, or an empty serial.
    Bytes shorter = discovery_ack("SN2", kIp);
    shorter.pop_back();
    Bytes longer = discovery_ack("SN2", kIp);
    longer.push_back(0);
    Bytes failed = discovery_ack("SN2", kIp);
    failed[0] = 0x80;
    failed[1] = 0x01;
    Bytes otherAnswer = discovery_ack("SN2", kIp);
    otherAnswer[3] = 0x05;
    const Bytes noSerial = discovery_ack("", kIp);
    camera->answer({shorter, longer, failed, otherAnswer, noSerial});
    const int before = camera->commands.load();
    // At least five more commands must arrive, each answered with all five bad replies, before the
    // empty list is checked.
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [&](const GigEDeviceList&, const GigEDeviceList&) { return camera->commands > before + 4; }));
    EXPECT_TRUE(search.discover().second.empty());

    // The unaltered reply is accepted, which shows that the alterations alone kept the camera out.
    camera->answer({discovery_ack("SN2", kIp)});
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [](const GigEDeviceList&, const GigEDeviceList& all) { return all.size() == 1; }));
    // Same MAC and serial, but the address now ends in 78 instead of 77: the entry is updated, and
    // the list stays at one.
    const u8 moved[4] = {192, 0, 2, 78};
    camera->answer({discovery_ack("SN2", moved)});
    ASSERT_TRUE(pass_until([&] { return search.discover(); },
                           [](const GigEDeviceList&, const GigEDeviceList& all) {
                               return all.size() == 1 && all[0].ipAddress == "192.0.2.78";
                           }));
}

// The two replies share an address and differ in MAC and serial, so they count as two cameras.
TEST_F(GigEDiscoverTest, ACameraClaimedByOneCaptureLeavesTheOthersList) {
    DeviceDiscover discover(nullptr, [this] { return GigEDiscover::create(options()); });
    camera->answer({discovery_ack("A", kIp, 0x01), discovery_ack("B", kIp, 0x02)});
    // Interest is registered on every pass to keep the search going. The pair follows the order
    // pass_until expects: free cameras, then all.
    auto pass = [&] {
        discover.registerInterest(discovery_kind_gig_e);
        return std::make_pair(discover.getDeviceList(true), discover.getDeviceList(false));
    };
    ASSERT_TRUE(pass_until(pass, [](const GigEDeviceList& free, const GigEDeviceList&) { return free.size() == 2; }));

    std::unique_ptr<GigERegisteredCamera> first = discover.registerGigECameraUser(discover.getDeviceList(true)[0]);
    ASSERT_NE(first, nullptr);
    // The claimed serial is read back, so the test does not depend on whether A or B is listed
    // first.
    const std::string claimed = first->camera().serialNumber;
    // Claiming removes the camera from the free list only: one free, two in all.
    ASSERT_TRUE(pass_until(pass, [&](const GigEDeviceList& free, const GigEDeviceList& all) {
        return free.size() == 1 && free[0].serialNumber != claimed && all.size() == 2;
    }));

    // Destroying the registration gives up the claim, and the camera returns to the free list.
    first.reset();
    EXPECT_TRUE(pass_until(pass, [](const GigEDeviceList& free, const GigEDeviceList&) { return free.size() == 2; }));
}

} // namespace
} // namespace Kavo
