// Numeric values of the realtime audio link, the image transfers and the
// auto packer as a project file may hold them (negative, zero, huge): each
// is read as the nearest value of its range, with a warning naming the field,
// and never reaches the code that uses it out of range.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/audio_encoder_settings.h"
#include "config/panorama_video_settings.h"
#include "config/realtime_audio_settings.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

struct RangeCase {
    const char* field;    // as written in the file, inside its record
    const char* written;  // the value in the file
    r64 expected;         // the value read
    std::function<r64(const std::string& text)> read;
};

template <typename T> std::function<r64(const std::string&)> reader(std::function<r64(const T&)> get) {
    return [get](const std::string& text) {
        auto loaded = T::New::loadFromMemory(text.c_str());
        EXPECT_TRUE(loaded.has_value()) << text;
        return loaded.has_value() ? get(loaded.value) : -12345.0;
    };
}

std::string text_of(const char* field, const char* value) {
    // "a.b" nests b in group a.
    std::string path = field;
    std::string open, close;
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.')) {
        open += path.substr(0, dot) + " : { ";
        close += " };";
        path = path.substr(dot + 1);
    }
    return "config : { " + open + path + " = " + value + ";" + close + " };";
}

TEST(SettingRanges, ValuesOutsideTheirRangesAreClampedWithAWarning) {
    const auto audio = [](std::function<r64(const RealtimeAudioSettings&)> get) {
        return reader<RealtimeAudioSettings>(std::move(get));
    };
    const auto transfer = [](std::function<r64(const ImageTransferSettings&)> get) {
        return reader<ImageTransferSettings>(std::move(get));
    };
    const auto flat = [](std::function<r64(const PanoramaVideoFlatVideoConfig&)> get) { return reader<PanoramaVideoFlatVideoConfig>(std::move(get)); };
    const auto focus = [](std::function<r64(const PanoramaVideoStreamCaptureFocusRegion&)> get) {
        return reader<PanoramaVideoStreamCaptureFocusRegion>(std::move(get));
    };
    const auto reorder = audio([](const RealtimeAudioSettings& a) { return a.reorder_buffer_packets; });
    const auto maxInvalid = audio([](const RealtimeAudioSettings& a) { return a.max_invalid_packets_in_a_row; });
    const auto bufferLimit = audio([](const RealtimeAudioSettings& a) { return a.buffer_limit_ms; });
    const auto volume = audio([](const RealtimeAudioSettings& a) { return a.outputVolume; });
    const auto gain =
        audio([](const RealtimeAudioSettings& a) { return a.audio_processor_settings.gain_control_compression_db; });
    const auto bitrate = audio([](const RealtimeAudioSettings& a) { return a.encoder_settings.bitrate; });
    const auto delay = transfer([](const ImageTransferSettings& t) { return t.delay_frames; });
    const auto skip = transfer([](const ImageTransferSettings& t) { return t.skip_frames; });
    const auto passes = transfer([](const ImageTransferSettings& t) { return t.filter.passes; });
    const auto sharpen = transfer([](const ImageTransferSettings& t) { return t.filter.sharpen_amount; });
    const auto cutoff = transfer([](const ImageTransferSettings& t) { return t.filter.edge_cutoff; });
    const auto gamma = transfer([](const ImageTransferSettings& t) { return t.gamma; });
    const auto lowCut = transfer([](const ImageTransferSettings& t) { return t.low_cut; });
    const auto highCut = transfer([](const ImageTransferSettings& t) { return t.high_cut; });
    const auto range = transfer([](const ImageTransferSettings& t) { return t.raw10_range_repeat; });
    const auto maxL = transfer([](const ImageTransferSettings& t) { return t.raw10_einhart_max_l; });
    const auto scale = transfer([](const ImageTransferSettings& t) { return t.scale; });
    const auto timeout = transfer([](const ImageTransferSettings& t) { return t.black_frame_timeout_ms; });
    const auto margin = transfer([](const ImageTransferSettings& t) { return t.frame_group_coherence_margin_s; });
    const auto downscale = flat([](const PanoramaVideoFlatVideoConfig& f) { return f.auto_packer_downscale; });
    const auto baseScale = focus([](const PanoramaVideoStreamCaptureFocusRegion& f) { return f.base_scale_down; });

    const RangeCase cases[] = {
        // realtime audio link
        {"reorder_buffer_packets", "-1", 0, reorder},
        {"reorder_buffer_packets", "0", 0, reorder},
        {"reorder_buffer_packets", "2147483647", 4096, reorder},
        {"max_invalid_packets_in_a_row", "-1", 1, maxInvalid},
        {"max_invalid_packets_in_a_row", "0", 1, maxInvalid},
        {"max_invalid_packets_in_a_row", "2147483647", 1073741823, maxInvalid},
        {"buffer_limit_ms", "-40", 5, bufferLimit},
        {"buffer_limit_ms", "0", 5, bufferLimit},
        {"buffer_limit_ms", "1000000", 2000, bufferLimit},
        {"outputVolume", "-0.5", 0, volume},
        {"outputVolume", "30.0", 1, volume},
        {"audio_processor_settings.gain_control_compression_db", "-3", 0, gain},
        {"audio_processor_settings.gain_control_compression_db", "1000", 90, gain},
        {"encoder_settings.bitrate", "-64000", 6000, bitrate},
        {"encoder_settings.bitrate", "0", 6000, bitrate},
        {"encoder_settings.bitrate", "2000000000", 510000, bitrate},
        // image transfers
        {"delay_frames", "-3", 0, delay},
        {"delay_frames", "2147483647", 1000, delay},
        {"skip_frames", "-1", 0, skip},
        {"skip_frames", "100000", 120, skip},
        {"filter.passes", "0", 1, passes},
        {"filter.passes", "-5", 1, passes},
        {"filter.passes", "1000000000", 10, passes},
        {"filter.sharpen_amount", "-2.0", 0, sharpen},
        {"filter.edge_cutoff", "7.0", 0.5, cutoff},
        {"gamma", "0.0", 1, gamma},
        {"gamma", "-1.0", 1, gamma},
        {"gamma", "1e30", 2.5, gamma},
        {"low_cut", "-1.0", 0, lowCut},
        {"high_cut", "9.0", 1, highCut},
        {"raw10_range_repeat", "0", 256, range},
        {"raw10_range_repeat", "-2048", 256, range},
        {"raw10_range_repeat", "2147483647", 16384, range},
        {"raw10_einhart_max_l", "-1.0", 0, maxL},
        {"scale", "-16.0", 0, scale},
        {"scale", "1e30", 65536, scale},
        {"black_frame_timeout_ms", "-100.0", -1, timeout}, // still off
        {"black_frame_timeout_ms", "1e9", 1000, timeout},
        {"frame_group_coherence_margin_s", "-0.5", 0, margin},
        {"frame_group_coherence_margin_s", "60.0", 0.1, margin},
        // auto packer
        {"auto_packer_downscale", "-1.0", 0, downscale},
        {"auto_packer_downscale", "1e9", 1, downscale},
        {"base_scale_down", "-0.2", 0, baseScale},
        {"base_scale_down", "50.0", 1, baseScale},
    };
    for (const RangeCase& c : cases) {
        const std::string text = text_of(c.field, c.written);
        SCOPED_TRACE(text);
        r64 value = 0;
        const std::string log = stderr_of([&] { value = c.read(text); });
        EXPECT_NEAR(value, c.expected, 1e-6);
        const std::string leaf = std::string(c.field).substr(std::string(c.field).rfind('.') + 1);
        if (c.expected != std::stod(c.written)) {
            EXPECT_NE(log.find("Field " + leaf + " = "), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(SettingRanges, ValuesInsideTheirRangesAreKeptSilently) {
    Option<RealtimeAudioSettings> a;
    const std::string log = stderr_of([&] {
        a = RealtimeAudioSettings::New::loadFromMemory(
            "config : { reorder_buffer_packets = 4096; max_invalid_packets_in_a_row = 1; buffer_limit_ms = 5; "
            "outputVolume = 0.0; };");
    });
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a.value.reorder_buffer_packets, 4096);
    EXPECT_EQ(a.value.max_invalid_packets_in_a_row, 1);
    EXPECT_EQ(a.value.buffer_limit_ms, 5);
    EXPECT_EQ(a.value.outputVolume, 0.0f);
    EXPECT_EQ(log, "");
}

} // namespace
} // namespace Kavo::Config
