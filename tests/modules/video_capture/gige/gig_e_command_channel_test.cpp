// The command channel against a fake camera on port 3956 of a free loopback
// address: control, the GenICam file read from the camera's memory (plain and
// zipped), features applied, stream registers written, acquisition started
// and stopped; access denied; monitor mode; a foreign sender's answers
// ignored. The clock is the
// test's: each update moves it 0.6 s, and the camera's answers are awaited.
#include "modules/video_capture/gige/gig_e_command_channel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gige_camera/fake_gige_camera.h"

namespace Kavo {
namespace {

// Drives a real command channel through its states with a test clock and a fake camera that serves
// registers and memory. The fixture places the file's URL and text in the camera's memory, then
// each step runs one update, waits for the camera's answers and moves the clock. Tests change the
// camera or the settings between steps and then look at the channel's state, the loaded device and
// the registers the camera ended up with. The last test has no camera: it sets the shared state by
// hand and feeds bytes straight into the receive callback.
constexpr u32 kXmlAddress = 0x10000;

// The addresses here are the ones the tests look up in the camera: 0x9000 start, 0x9004 stop,
// 0x9008 Width. The padding is whitespace between elements, so the text stays well-formed XML
// while spanning several reads, and xml_text is later compared with it in full.
const std::string kXml = R"(<RegisterDescription>
  <Command Name="AcquisitionStart"><pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="AcquisitionStartReg"><Address>0x9000</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
  <Command Name="AcquisitionStop"><pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="AcquisitionStopReg"><Address>0x9004</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
  <Integer Name="Width"><pValue>WidthReg</pValue></Integer>
  <IntReg Name="WidthReg"><Address>0x9008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
)" + std::string(1500, ' ') + "</RegisterDescription>"; // longer than two 512-byte chunks

// Builds a one-entry archive in memory: local header, name, compressed body, central directory,
// end record. Method and sizes are left zero in the local header and filled in the central
// directory, so a reader has to take them from the directory.
std::string deflated_zip(const std::string& name, const std::string& data) {
    // Sized for the worst case, so one deflate call with Z_FINISH can write the whole stream and
    // no output loop is needed.
    std::string body(compressBound(data.size()) + 64, '\0');
    z_stream s{};
    // Negative window bits give a raw deflate stream without zlib header or checksum, which is
    // what a zip entry holds.
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(body.data());
    s.avail_out = static_cast<uInt>(body.size());
    deflate(&s, Z_FINISH);
    body.resize(s.total_out);
    deflateEnd(&s);
    std::string z;
    // Zip fields are little-endian: 20 goes out as the bytes 14 00 in hex, and le32 sends the low
    // half first.
    auto le16 = [&](u16 v) { z += static_cast<char>(v & 0xFF); z += static_cast<char>(v >> 8); };
    auto le32 = [&](u32 v) { le16(static_cast<u16>(v)); le16(static_cast<u16>(v >> 16)); };
    le32(0x04034b50);
    for (int i = 0; i < 11; ++i) le16(0);
    le16(static_cast<u16>(name.size()));
    le16(0);
    z += name + body;
    // Taken before the directory is appended, because the end record must give the offset where
    // the directory starts as well as its length.
    const u32 directory = static_cast<u32>(z.size());
    le32(0x02014b50);
    le16(20); le16(20); le16(0); le16(8); le32(0); le32(0);
    le32(static_cast<u32>(body.size()));
    le32(static_cast<u32>(data.size()));
    le16(static_cast<u16>(name.size()));
    for (int i = 0; i < 4; ++i) le16(0);
    le32(0); le32(0);
    z += name;
    const u32 directorySize = static_cast<u32>(z.size()) - directory;
    le32(0x06054b50); le16(0); le16(0); le16(1); le16(1); le32(directorySize); le32(directory); le16(0);
    return z;
}

class GigECommandChannelTest : public ::testing::Test {
protected:
    // Runs before each test body, so a test can still replace the URL, the file or a register
    // before its first step. The channel is created but sends its requests from step.
    void SetUp() override {
        camera = test::FakeGigECamera::onFreeLoopbackAddress();
        ASSERT_NE(camera, nullptr) << "no loopback address with port 3956 free";
        char url[64];
        // The URL has the form name;address;size with both numbers in hex, so the address appears
        // as 10000. The NUL added on the next line ends the string in the camera's memory.
        std::snprintf(url, sizeof url, "Local:Device.xml;%X;%zX", kXmlAddress, kXml.size());
        camera->setMemory(kGevRegFirstUrl, std::string(url) + '\0');
        camera->setMemory(kXmlAddress, kXml);
        // Differs from the 1280 that the first test asks for, so that value can get there through
        // a write alone.
        camera->setRegister(0x9008, 640);
        channel = GigECommandChannel::create([this] { return now.load(); });
    }

    // One update; the camera's answers to everything it sent are awaited.
    void step(i32 streamPort, Config::GigEAccessMode mode = Config::GigEAccessMode::exclusive) {
        const auto taken = [&] { return channel->sharedState.lock()->answers_taken; };
        const u64 takenBefore = taken();
        // Read before the update, since the camera may take a command while update is still
        // running.
        const int commandsBefore = camera->commands.load();
        const u16 before = channel->sharedState.lock()->request_counter.peek();
        channel->update(nullptr, "127.0.0.1", camera->address, streamPort, settings, nullptr, mode);
        // The cast keeps the difference right when the 16-bit id wraps: 65534 before and 2 after
        // gives 4.
        sent += static_cast<u16>(channel->sharedState.lock()->request_counter.peek() - before);
        // A request id can be taken without a send (the file's completion):
        // what has not reached the camera after a generous bound is taken as
        // never sent. Every command the camera took is answered once, and
        // the step ends when the channel's receive thread has taken each
        // answer, so a loaded machine never lets the clock below pass an
        // answer still on its way (which the channel would then drop as
        // stale, and ask again).
        for (int i = 0; i < 500 && camera->commands.load() < sent; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Falls back to what the camera really took. Otherwise an id used without a send would
        // stay in the total and make later steps wait out the full bound.
        sent = camera->commands.load();
        const u64 answers = static_cast<u64>(sent - commandsBefore);
        // Running out of tries is no failure here; the step goes on and the test's own
        // expectations decide.
        for (int i = 0; i < 10000 && taken() - takenBefore < answers; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        now = now + 0.6;
    }
    // Steps before it looks, so at least one update runs even if the state already matches. Sixty
    // steps are 36 s on the test's clock.
    bool step_until(i32 streamPort, GigEChannelState state, Config::GigEAccessMode mode = Config::GigEAccessMode::exclusive) {
        for (int i = 0; i < 60; ++i) {
            step(streamPort, mode);
            if (channel->getState() == state) {
                return true;
            }
        }
        return false;
    }

    // Declared before the channel and so destroyed after it: the camera is still there while the
    // channel shuts down.
    std::unique_ptr<test::FakeGigECamera> camera;
    std::unique_ptr<GigECommandChannel> channel;
    Config::GenicamSettings settings;
    std::atomic<r64> now{50.0};
    int sent = 0;
};

TEST_F(GigECommandChannelTest, ControlFileFeaturesStreamAndAcquisition) {
    Config::GenicamIntegerConfig width;
    width.name = "Width";
    width.value_a = 1280;
    settings.integer_configs.push_back(width);
    settings.stream_packet_size = 8968;
    std::mutex mutex;
    std::vector<u32> written; // register addresses in the order the camera took them
    camera->onRegisterWrite([&](u32 address, u32) {
        // The lock is there because the camera may report writes from another thread while the
        // test thread reads the list.
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(address);
    });
    ASSERT_TRUE(step_until(50000, GigEChannelState::Acquiring)) << "state " << channel->getState();
    EXPECT_EQ(camera->getRegister(kGevRegControlChannelPrivilege), 1u);
    EXPECT_EQ(camera->getRegister(0x9008), 1280u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Gives the index of the first write, or the list's size if there was none. With writes
        // 0x9004, 0x9008, 0x9000 the stop is 0, Width 1 and the start 2. An absent register would
        // pass as "later" than Width, so the register values checked further down prove that the
        // stream writes happened.
        const auto first = [&](u32 address) {
            return std::find(written.begin(), written.end(), address) - written.begin();
        };
        const auto never = static_cast<std::ptrdiff_t>(written.size());
        ASSERT_NE(first(0x9008), never) << "Width written";
        ASSERT_NE(first(0x9004), never) << "a camera left acquiring is stopped first";
        EXPECT_LT(first(0x9004), first(0x9008)) << "the stop comes before any feature";
        for (u32 stream : {kGevRegStreamChannelDestination0, kGevRegStreamChannelPort0,
                           kGevRegStreamChannelPacketSize0, 0x9000u}) {
            EXPECT_LT(first(0x9008), first(stream))
                << "the feature was applied before the stream (" << stream << ")";
        }
    }
    // The callback refers to locals of this test, while the camera belongs to the fixture and
    // outlives them.
    camera->onRegisterWrite({});
    EXPECT_EQ(camera->getRegister(kGevRegStreamChannelDestination0), 0x7F000001u);
    EXPECT_EQ(camera->getRegister(kGevRegStreamChannelPort0), 50000u);
    EXPECT_EQ(camera->getRegister(kGevRegStreamChannelPacketSize0), 8968u);
    EXPECT_EQ(camera->getRegister(0x9000), 1u) << "AcquisitionStart";
    EXPECT_TRUE(channel->withDevice([](GenicamDevice& d) { EXPECT_EQ(d.xml_text, kXml); }));

    ASSERT_TRUE(step_until(-1, GigEChannelState::Controlled)) << "the stream port went away";
    EXPECT_EQ(camera->getRegister(0x9004), 1u) << "AcquisitionStop";
    // Cleared so that 50001 below has to come from a new write.
    camera->setRegister(kGevRegStreamChannelPort0, 0);
    ASSERT_TRUE(step_until(50001, GigEChannelState::Acquiring));
    EXPECT_EQ(camera->getRegister(kGevRegStreamChannelPort0), 50001u) << "the port written again before the start";
}

TEST_F(GigECommandChannelTest, AZippedFileLoads) {
    const std::string zip = deflated_zip("Device.xml", kXml);
    char url[64];
    // Spelled differently from the fixture's URL, with a lower-case scheme and a 0x prefix, so
    // both forms are covered. The size is the archive's, not that of the text inside.
    std::snprintf(url, sizeof url, "local:Device.zip;0x%X;%zX", kXmlAddress, zip.size());
    camera->setMemory(kGevRegFirstUrl, std::string(url) + '\0');
    camera->setMemory(kXmlAddress, zip);
    ASSERT_TRUE(step_until(50000, GigEChannelState::Acquiring));
    EXPECT_TRUE(channel->withDevice([](GenicamDevice& d) { EXPECT_EQ(d.xml_text, kXml); }));
}

TEST_F(GigECommandChannelTest, RefusedControlAndUnusableFiles) {
    camera->answerWithStatus(kGevStatusAccessDenied);
    EXPECT_TRUE(step_until(50000, GigEChannelState::AccessDenied)) << "access denied";
    for (int i = 0; i < 3; ++i) {
        step(50000);
    }
    EXPECT_EQ(channel->getState(), GigEChannelState::AccessDenied) << "only a new channel leaves it";

    struct Case {
        const char* url;
    };
    // In turn: a scheme other than local, one field too many, an address that is not hex, and a
    // size far above the limit on the file.
    const Case cases[] = {{"http://example/Device.xml;10000;100"}, {"local:a;b;10000;100"}, {"local:x.xml;zz;100"},
                          {"local:x.xml;10000;FFFFFFFF"}};
    for (const Case& c : cases) {
        camera->answerWithStatus(0);
        camera->setMemory(kGevRegFirstUrl, std::string(c.url) + '\0');
        channel = GigECommandChannel::create([this] { return now.load(); });
        sent = camera->commands.load();
        // Twelve updates settle it on an idle machine; a slow one takes more.
        for (int i = 0; i < 60 && (i < 12 || channel->getState() != GigEChannelState::Controlled); ++i) {
            step(50000);
        }
        EXPECT_EQ(channel->getState(), GigEChannelState::Controlled) << c.url << ": controlled, heartbeats, no stream";
        EXPECT_FALSE(channel->withDevice([](GenicamDevice&) {})) << c.url;
        EXPECT_LE(channel->sharedState.lock()->xml_buffer.size(), kGigEMaxXmlBytes) << c.url;
    }
}

TEST_F(GigECommandChannelTest, MonitorModeReadsTheOtherControllersDestination) {
    camera->setRegister(kGevRegStreamChannelDestination0, 0xEF000102); // 239.0.1.2
    camera->setRegister(kGevRegStreamChannelPort0, 0);
    for (int i = 0; i < 8; ++i) {
        step(50000, Config::GigEAccessMode::monitor);
    }
    EXPECT_EQ(channel->getState(), GigEChannelState::Controlled) << "a port of 0 keeps waiting";
    channel = GigECommandChannel::create([this] { return now.load(); });
    // Brings the count level with the camera again, as commands may have reached it outside a step
    // while the channel was replaced.
    sent = camera->commands.load();
    camera->setRegister(kGevRegStreamChannelPort0, 40000);
    ASSERT_TRUE(step_until(50000, GigEChannelState::Acquiring, Config::GigEAccessMode::monitor));
    std::string address;
    i32 port = 0;
    ASSERT_TRUE(channel->getStreamDestination(&address, &port));
    EXPECT_EQ(address, "239.0.1.2");
    EXPECT_EQ(port, 40000);
    EXPECT_EQ(camera->getRegister(kGevRegControlChannelPrivilege), 0u) << "monitor mode never writes";
    // Counts writes to any register, so it also catches one that left the privilege at 0.
    EXPECT_EQ(camera->writes.load(), 0);
}

TEST(GigECommandChannelAnswers, OnlyTheCameraIsHeard) {
    GigECommandChannel channel(nullptr);
    {
        // The inner scope releases the lock before the callbacks below are handed the same shared
        // state.
        auto s = channel.sharedState.lock();
        s->camera_address = "127.0.0.22";
        s->state = GigEChannelState::RequestingControl;
        s->control.id = 9;
        // Stamped with the channel's own clock, so the answer below counts as fresh and is not
        // dropped for its age.
        s->control.sent = s->clock();
    }
    // An 8-byte acknowledge header: status 0, write-register answer, no payload, and id 9 to match
    // the pending request.
    const u8 granted[8] = {0, 0, 0, 0x83, 0, 0, 0, 9};
    // Each of the three rejected calls is wrong in one respect: the sender's address, then its
    // port, then a length one byte short. The fourth differs from them in just that, so it alone
    // may change the state.
    udp_rx_callback(&channel.sharedState, granted, 8, "127.0.0.23", kGvcpPort);
    udp_rx_callback(&channel.sharedState, granted, 8, "127.0.0.22", 4000);
    udp_rx_callback(&channel.sharedState, granted, 7, "127.0.0.22", kGvcpPort);
    EXPECT_EQ(channel.getState(), GigEChannelState::RequestingControl);
    udp_rx_callback(&channel.sharedState, granted, 8, "127.0.0.22", kGvcpPort);
    EXPECT_EQ(channel.getState(), GigEChannelState::Controlled);
}

} // namespace
} // namespace Kavo
