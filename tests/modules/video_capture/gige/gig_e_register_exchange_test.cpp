// The register exchange against a fake camera on loopback: features read,
// differing values written and read back until the exchange settles; polled
// settings follow the camera; fired commands never hold back settling.
#include "modules/video_capture/gige/gig_e_register_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gige_camera/fake_gige_camera.h"
#include "modules/video_capture/genicam/genicam_xml_parser.h"
#include "network/threaded_udp_interface.h"

namespace Kavo {
namespace {

const char* const kModel = R"(<RegisterDescription>
  <Integer Name="ExposureTime"><pValue>ExposureReg</pValue></Integer>
  <IntReg Name="ExposureReg"><Address>0x8000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Gain"><pValue>GainReg</pValue></Integer>
  <IntReg Name="GainReg"><Address>0x8004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="TriggerSoftware"><pValue>TriggerReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="TriggerReg"><Address>0x8008</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>)";

// A command channel reduced to what the exchange needs: its UDP port, its
// lock, its lists, a clock the test steps.
struct Channel {
    // Opens the port last, when the device and the members that onAck uses are ready. The port
    // keeps a pointer to this object, so a Channel must stay where it was built.
    Channel() {
        const std::string xml = kModel;
        device = create_genicam_device(nullptr, reinterpret_cast<const u8*>(xml.data()), static_cast<i32>(xml.size()),
                                       false);
        const u32 loopback = 0x0100007F;
        UdpPortOptions options;
        options.receive_timeout_ms = 10;
        udp_open_port(&udp, 0, &Channel::onAck, this, &loopback, options);
    }
    // The destructor body runs before the members are destroyed, so the port is closed while the
    // mutex and exchange its callback uses still exist.
    ~Channel() { udp_close_port(udp); }

    static bool onAck(void* user, const u8* data, u32 size, const char*, u16) {
        auto* self = static_cast<Channel*>(user);
        // The same mutex is held while update builds its requests, so an answer cannot change the
        // exchange halfway through an update.
        std::lock_guard<std::mutex> lock(self->mutex);
        on_register_ack(self->exchange, data, size, self->now);
        // Counted after the answer is handled, so once update sees the number, the exchange
        // already holds the result. Answers that the handler drops count too.
        ++self->acks;
        return true;
    }

    // One update, then the camera's answers to what it sent; the clock
    // moves 0.6 s so that anything unanswered is due again.
    bool update(Config::GenicamSettings& settings) {
        bool settled = false;
        const u16 firstId = ids.peek();
        {
            // Held for the call alone. If the lock lasted into the wait below, onAck could not get
            // in and the wait would run to its end.
            std::lock_guard<std::mutex> lock(mutex);
            settled = update_genicam_xml(*device, cameraAddress.c_str(), settings, nullptr, now, exchange, udp, ids);
        }
        // Answers are awaited: every command sent (one request id each) is
        // answered and the answer handled before the clock moves on.
        sent += static_cast<u16>(ids.peek() - firstId);
        // Both totals run over the channel's whole life and are never reset. The wait gives up
        // after about 10 s and lets the test's expectations report the failure.
        for (int i = 0; i < 5000 && acks.load() < sent; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        now = now + 0.6;
        return settled;
    }

    std::string cameraAddress; // the fake camera's loopback address (its port 3956 is ours alone)
    std::unique_ptr<GenicamDevice> device;
    UdpHandle* udp = nullptr;
    std::mutex mutex;
    GvcpRegisterExchange exchange;
    GvcpRequestIds ids;
    std::atomic<r64> now{10.0};
    std::atomic<int> acks{0};
    int sent = 0;
};

class GigERegisterExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Channel constructor cannot report failure, so its device and port are checked here
        // before a test uses them.
        ASSERT_NE(channel.device, nullptr);
        ASSERT_NE(channel.udp, nullptr);
        camera = test::FakeGigECamera::onFreeLoopbackAddress();
        ASSERT_NE(camera, nullptr) << "no loopback address with port 3956 free";
        channel.cameraAddress = camera->address;
        // These starting values differ from what the tests ask for, so a match later shows a real
        // transfer in one direction or the other.
        camera->setRegister(0x8000, 5000);
        camera->setRegister(0x8004, 3);
    }
    // Updates until settled; the count of updates, or -1 after 40.
    int settle(Config::GenicamSettings& settings) {
        for (int i = 1; i <= 40; ++i) {
            if (channel.update(settings)) {
                return i;
            }
        }
        return -1;
    }
    Channel channel;
    std::unique_ptr<test::FakeGigECamera> camera;
};

Config::GenicamIntegerConfig integer(const char* name, i32 value, Config::GenicamSyncMethod sync) {
    Config::GenicamIntegerConfig c;
    c.name = name;
    c.value_a = value;
    c.sync = sync;
    return c;
}

TEST_F(GigERegisterExchangeTest, ADifferingFeatureIsWrittenReadBackAndThenSettles) {
    Config::GenicamSettings settings;
    settings.integer_configs.push_back(integer("ExposureTime", 10000, Config::GenicamSyncMethod::none));
    // With no value read from the camera yet there is nothing to compare, hence no write and no
    // settling.
    EXPECT_FALSE(channel.update(settings)) << "the first update only reads";
    EXPECT_EQ(camera->getRegister(0x8000), 5000u);
    EXPECT_GT(settle(settings), 0);
    EXPECT_EQ(camera->getRegister(0x8000), 10000u);
    const auto& cached = channel.device->read_requests.at(0).data;
    // The cache holds the register's bytes in big-endian order: 10000 is 0x2710, so 00 00 27 10.
    EXPECT_EQ(cached, (std::vector<u8>{0x00, 0x00, 0x27, 0x10})) << "settled only once the camera reported 10000";
    const int writes = camera->writes.load();
    EXPECT_GE(writes, 1);
    EXPECT_TRUE(channel.update(settings)) << "stays settled";
    EXPECT_EQ(camera->writes.load(), writes) << "nothing more is written";
}

TEST_F(GigERegisterExchangeTest, APolledSettingFollowsTheCamera) {
    Config::GenicamSettings settings;
    // 99 is a value the camera never holds. With polling the direction is reversed, so the setting
    // must become 3 and the register must not become 99.
    settings.integer_configs.push_back(integer("Gain", 99, Config::GenicamSyncMethod::poll_from_device));
    EXPECT_GT(settle(settings), 0);
    EXPECT_EQ(settings.integer_configs[0].value_a, 3);
    EXPECT_EQ(camera->getRegister(0x8004), 3u) << "nothing written";
    camera->setRegister(0x8004, 4);
    // Allows several updates because the next poll need not fall on the first one; ten of them
    // move the clock 6 s.
    for (int i = 0; i < 10 && settings.integer_configs[0].value_a != 4; ++i) {
        channel.update(settings);
    }
    EXPECT_EQ(settings.integer_configs[0].value_a, 4) << "polled again";
}

TEST_F(GigERegisterExchangeTest, ACommandFiredOnEveryRunDoesNotHoldBackSettling) {
    Config::GenicamSettings settings;
    settings.integer_configs.push_back(integer("ExposureTime", 7000, Config::GenicamSyncMethod::none));
    Config::GenicamCommandConfig fire;
    fire.name = "TriggerSoftware";
    fire.fire_command_on_every_x_update = true;
    // An interval of 1 makes the command due on each update, so some command is always fresh. If
    // settling waited for commands, settle would return -1.
    fire.fire_command_on_every_x_update_x = 1;
    settings.command_configs.push_back(fire);
    Config::GenicamCommandConfig never = fire;
    never.fire_command_on_every_x_update_x = 0; // from a damaged file: ignored, no division
    settings.command_configs.push_back(never);
    EXPECT_GT(settle(settings), 0);
    EXPECT_EQ(camera->getRegister(0x8000), 7000u);
    EXPECT_EQ(camera->getRegister(0x8008), 1u) << "the command went out";
}

TEST_F(GigERegisterExchangeTest, FailedAnswersKeepTheExchangeUnsettled) {
    camera->answerWithStatus(kGevStatusAccessDenied);
    Config::GenicamSettings settings;
    settings.integer_configs.push_back(integer("ExposureTime", 7000, Config::GenicamSyncMethod::none));
    // Refused requests are still answered, so these updates need not wait out the bound. Nothing
    // usable is stored, and the exchange must not take that for agreement.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(channel.update(settings));
    }
    camera->answerWithStatus(0);
    // The same exchange recovers once the camera accepts requests again; nothing is reset in
    // between.
    EXPECT_GT(settle(settings), 0);
}

TEST(GigERegisterAcks, WrongSizesAndLateAnswersAreDropped) {
    GvcpRegisterExchange exchange;
    GvcpRegisterRead read;
    read.request_id = 7;
    read.sent = 1.0;
    read.length = 4;
    read.address = 0x100;
    // The list holds its own copy, so the checks below look at exchange.reads[0] and not at the
    // local read.
    exchange.reads.push_back(read);
    // Bytes 4 and 5 give the payload length, 6 and 7 the request id, and the payload starts at
    // byte 8. Id 7 and the time fit the pending read, so the size is the one thing wrong.
    const u8 eightBytes[16] = {0, 0, 0, 0x81, 0, 8, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8};
    on_register_ack(exchange, eightBytes, 16, 1.1);
    EXPECT_TRUE(exchange.reads[0].data.empty()) << "8 bytes for a 4-byte read";
    const u8 late[12] = {0, 0, 0, 0x81, 0, 4, 0, 7, 1, 2, 3, 4};
    // Same bytes as the accepted call at the end; the time alone differs. At 2.0 the answer is 1.0
    // s old and dropped, at 1.2 it is 0.2 s old and stored.
    on_register_ack(exchange, late, 12, 2.0);
    EXPECT_TRUE(exchange.reads[0].data.empty()) << "1 s after the send";
    const u8 otherId[12] = {0, 0, 0, 0x81, 0, 4, 0, 8, 1, 2, 3, 4};
    on_register_ack(exchange, otherId, 12, 1.2);
    EXPECT_TRUE(exchange.reads[0].data.empty());
    on_register_ack(exchange, late, 12, 1.2);
    EXPECT_EQ(exchange.reads[0].data, (std::vector<u8>{1, 2, 3, 4}));
}

} // namespace
} // namespace Kavo
