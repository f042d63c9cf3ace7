// Peer feedback into the regulator: whatever the bytes, accepting them and
// running regulator steps over them never stops the process, and the factor
// handed to the encoder stays a number in its range.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "utils/chrono.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Kavo;
    static NetworkManagerThreadedApi network = NetworkManagerThreadedApi::create(true);
    static r64 clock = 0.0;
    static std::unique_ptr<ZirodavaBandwidthControl> regulator =
        ZirodavaBandwidthControl::New::create(&network, nullptr, [] { return clock; });
    static Config::ZirodavaBandwidthControlSettings settings = [] {
        Config::ZirodavaBandwidthControlSettings s;
        s.enable_auto_mode_switch = true;
        return s;
    }();
    static std::vector<Config::LinkSettings> links(3);
    static u64 sendTime = time_now_nanos();
    static i32 frame = 0;

    regulator->acceptFeedback(data, static_cast<i32>(std::min<std::size_t>(size, 4096)));
    clock += 0.01;
    PodVec<FrameSendRecord> stats;
    for (int i = 0; i < 3; ++i) {
        sendTime += 1000000;
        frame = (frame + 1) & 0xFFFF;
        stats.push({sendTime, 1000 + static_cast<i32>(size), frame});
    }
    regulator->update(settings, 10000000, links, std::move(stats));
    const r32 factor = regulator->getBitrateFactor(settings);
    if (!(factor >= 0.00001f && factor <= 1.0f)) {
        std::abort();
    }
    return 0;
}
