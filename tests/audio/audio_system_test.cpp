// The audio system against a private PulseAudio daemon: device lists and
// defaults, devices plugged and removed with pactl, a back-end that goes away
// and comes back on the reconnection timer.
#include "audio/audio_system.h"

#include <soundio/soundio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/private_pulse.h"
#include "modules/realtime_audio/audio_probe.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// Device events arrive on the audio system's own thread: checks poll for
// them (eventually: 10 s, far above the few milliseconds the daemon needs).
using test::eventually;
using test::on_render_thread;

bool has_id(const std::vector<Config::RealtimeAudioDevice>& list, const std::string& id) {
    for (const auto& d : list) {
        if (d.id == id) {
            return true;
        }
    }
    return false;
}

using AudioSystemTest = test::PulseTest;

TEST_F(AudioSystemTest, ListsTheSinkItsMonitorAndTheDefaults) {
    AudioSystem system = AudioSystem::create({SoundIoBackendPulseAudio});
    AudioSystemThreadedApi* api = system.getThreadedApi();
    EXPECT_FALSE(api->isInitialized());
    on_render_thread([&] { system.initializeOnRenderThread(); });
    ASSERT_TRUE(api->isInitialized());
    EXPECT_EQ(api->backend(), SoundIoBackendPulseAudio);

    ASSERT_TRUE(eventually([&] { return has_id(api->getOutputDevices(), "kavo_out"); }));
    ASSERT_TRUE(eventually([&] { return has_id(api->getCaptureDevices(), "kavo_out.monitor"); }));
    ASSERT_TRUE(eventually([&] { return api->getDefaultOutputDevice().id == "kavo_out"; }));
    const auto out = api->getDefaultOutputDevice();
    EXPECT_FALSE(out.description.empty());
    EXPECT_EQ(out.short_desc, out.description.substr(0, 30));
    Config::RealtimeAudioDevice probe;
    probe.id = "kavo_out";
    EXPECT_TRUE(api->hasOutputDevice(probe));
    EXPECT_FALSE(api->hasCaptureDevice(probe));
    EXPECT_FALSE(api->outputDevicesChanged(api->getOutputDevices()));
}

TEST_F(AudioSystemTest, DevicesPluggedAndRemovedReachTheListsAndOutdateSnapshots) {
    AudioSystem system = AudioSystem::create({SoundIoBackendPulseAudio});
    AudioSystemThreadedApi* api = system.getThreadedApi();
    on_render_thread([&] { system.initializeOnRenderThread(); });
    ASSERT_TRUE(eventually([&] { return has_id(api->getCaptureDevices(), "kavo_out.monitor"); }));
    const auto before = api->getCaptureDevices();

    const i32 module = pulse.loadModule("module-sine-source", {"source_name=kavo_tone", "rate=48000"});
    ASSERT_GE(module, 0);
    ASSERT_TRUE(eventually([&] { return has_id(api->getCaptureDevices(), "kavo_tone"); }));
    EXPECT_TRUE(api->captureDevicesChanged(before));
    const auto withTone = api->getCaptureDevices();
    EXPECT_FALSE(api->captureDevicesChanged(withTone));

    ASSERT_TRUE(pulse.pactl({"set-default-source", "kavo_tone"}));
    EXPECT_TRUE(eventually([&] { return api->getDefaultCaptureDevice().id == "kavo_tone"; }));

    ASSERT_TRUE(pulse.unloadModule(module));
    ASSERT_TRUE(eventually([&] { return !has_id(api->getCaptureDevices(), "kavo_tone"); }));
    EXPECT_TRUE(api->captureDevicesChanged(withTone));
}

TEST(AudioSystemNoBackendTest, StaysUninitializedWithEmptyListsAndNoDevice) {
    test::PrivatePulse pulse; // started and ended: PULSE_SERVER names a dead socket
    ASSERT_TRUE(pulse.start());
    pulse.kill();
    AudioSystem system = AudioSystem::create({SoundIoBackendPulseAudio, SoundIoBackendAlsa});
    AudioSystemThreadedApi* api = system.getThreadedApi();
    ::testing::internal::CaptureStderr();
    on_render_thread([&] {
        system.initializeOnRenderThread();
        system.update();
    });
    // The line names each back-end's cause and what follows.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to initialize audio system: no sound system answered (PulseAudio: "),
              std::string::npos)
        << log;
    if (!audio_backend_usable(SoundIoBackendAlsa)) {
        EXPECT_NE(log.find("; ALSA: not tried, no /dev/snd)"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("received audio is still recorded); trying again every 2 s"), std::string::npos) << log;
    EXPECT_FALSE(api->isInitialized());
    EXPECT_EQ(api->backend(), 0);
    EXPECT_TRUE(api->getCaptureDevices().empty());
    EXPECT_TRUE(api->getOutputDevices().empty());
    EXPECT_EQ(api->getDefaultOutputDevice().id, "");
    EXPECT_EQ(api->getDefaultOutputDevice().description, "None");
    EXPECT_EQ(api->getDefaultCaptureDevice().short_desc, "None");
}

// Failed connections, retried every 2 s, leave the files the program holds
// alone: on a system without ALSA devices, the ALSA back-end's failed connect
// would close descriptor 0, here a file of the test.
TEST(AudioSystemNoBackendTest, FailedConnectionsAndRetriesLeaveTheProgramsFilesOpen) {
    test::PrivatePulse pulse; // PULSE_SERVER names a dead socket
    ASSERT_TRUE(pulse.start());
    pulse.kill();
    const test::ScopedTempFolder folder("audio_fd");
    const std::string path = folder.path("stdin");
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    const int savedStdin = dup(0);
    ASSERT_EQ(dup2(file, 0), 0);
    struct stat before {};
    ASSERT_EQ(fstat(0, &before), 0);

    std::atomic<r64> now{0.0};
    {
        AudioSystem system =
            AudioSystem::create({SoundIoBackendPulseAudio, SoundIoBackendAlsa}, [&] { return now.load(); });
        on_render_thread([&] {
            system.initializeOnRenderThread();
            for (int retry = 0; retry < 3; ++retry) {
                now = now + 2.5;
                system.update();
            }
        });
    }

    struct stat after {};
    const bool open = fstat(0, &after) == 0;
    const bool same = open && after.st_ino == before.st_ino && after.st_dev == before.st_dev;
    if (savedStdin >= 0) {
        dup2(savedStdin, 0);
        close(savedStdin);
    }
    close(file);
    EXPECT_TRUE(same) << "descriptor 0 was closed or replaced by a failed connection";
    EXPECT_EQ(audio_backend_usable(SoundIoBackendAlsa), access(alsa_device_folder, F_OK) == 0);
    EXPECT_TRUE(audio_backend_usable(SoundIoBackendPulseAudio));
}

TEST_F(AudioSystemTest, ReconnectsAfterTheBackendReturnsNoSoonerThanTwoSeconds) {
    std::atomic<r64> now{100.0};
    AudioSystem system = AudioSystem::create({SoundIoBackendPulseAudio}, [&] { return now.load(); });
    AudioSystemThreadedApi* api = system.getThreadedApi();
    on_render_thread([&] { system.initializeOnRenderThread(); });
    ASSERT_TRUE(api->isInitialized());

    ::testing::internal::CaptureStderr();
    pulse.kill();
    // update() (once per frame) also wakes the event thread: a disconnect
    // that libsoundio saw between two waits is handled then.
    ASSERT_TRUE(eventually([&] {
        test::on_render_thread([&] { system.update(); });
        return !api->isInitialized();
    })) << "no disconnect seen";
    ASSERT_TRUE(pulse.start()) << pulse.error();

    now = 101.9; // 1.9 s after the last attempt: not yet
    on_render_thread([&] { system.update(); });
    EXPECT_FALSE(api->isInitialized());
    now = 102.1;
    on_render_thread([&] { system.update(); });
    EXPECT_TRUE(api->isInitialized());
    // The loss names what follows; the return is named.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Audio system backend disconnected: "), std::string::npos) << log;
    EXPECT_NE(log.find("trying again every 2 s"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio system connected to PulseAudio: sound is captured and played again"),
              std::string::npos)
        << log;
    EXPECT_TRUE(eventually([&] { return has_id(api->getOutputDevices(), "kavo_out"); }));
}

TEST(AudioSystemDeathTest, RenderThreadOperationsElsewhereEndTheProcess) {
    AudioSystem system = AudioSystem::create({SoundIoBackendDummy});
    EXPECT_DEATH(system.initializeOnRenderThread(), "Assertion failed: .*audio_system");
    EXPECT_DEATH(system.update(), "Assertion failed: .*audio_system");
}

} // namespace
} // namespace Kavo
