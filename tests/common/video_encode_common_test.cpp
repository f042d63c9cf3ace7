// The realtime output helpers: encoder size, aspect, bitrate and packet-size
// rules as tables, the preset encoder record, the frame metadata trailer
// byte by byte, the link statistics store filled on the render thread, and
// the rate graphs and "Link Stats" node in headless Dear ImGui frames (text
// read back through Dear ImGui's log buffer, every node opened by it).
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/encoder_settings_utils.h"
#include "common/gui_common.h"
#include "common/video_encode_common.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

// Sizes are clamped to 160..8192 and then fall on the encoder's size grid: 1935 becomes 1920,
// while 1920, already on it, stays. A negative size ends at the lower bound like one that is
// merely too small.
TEST(EncoderSizeRules, SanitizeFitToAspectAndIntraRefreshCount) {
    const std::pair<i32, i32> sizes[] = {{100, 160}, {1935, 1920}, {10000, 8192}, {1920, 1920}, {-64, 160}};
    for (const auto& [in, out] : sizes) {
        i32 v = in;
        // The sanitised size comes back both as the return value and through the pointer, and
        // callers may use either, so both are compared.
        EXPECT_EQ(sanitize_encoder_size(&v), out) << in;
        EXPECT_EQ(v, out) << in;
    }
    // The aspect here is height over width, the reverse of the usual convention: 1088 / 1920 =
    // 0.5667.
    struct Fit {
        i32 w, h;
        r64 aspect;
        i32 wantW, wantH;
    };
    // The first three rows already agree with their aspect and must come back unchanged. In the
    // fourth, 1930 drops to 1920 and the height follows from the new width: 1920 x 0.55959 =
    // 1074.4, stored as 1074. So the height answers to the aspect and not to the grid that the
    // width is held to.
    const Fit fits[] = {
        {1472, 896, 0.6086956521739131, 1472, 896},
        {1920, 1088, 0.5666666666666667, 1920, 1088},
        {3840, 1088, 0.2833333333333333, 3840, 1088},
        {1930, 1080, 0.5595854922279793, 1920, 1074},
        // A very wide aspect: the width grows until the height reaches 160.
        {320, 100, 0.1, 1600, 160},
    };
    for (const Fit& f : fits) {
        i32 w = f.w;
        i32 h = f.h;
        fit_encoder_resolution_to_aspect(&w, &h, f.aspect);
        EXPECT_EQ(w, f.wantW) << f.w << "x" << f.h;
        EXPECT_EQ(h, f.wantH) << f.w << "x" << f.h;
    }
    // One refresh row per 32 lines of height, in whole rows: 1088 / 32 = 34, and 31 lines do not
    // fill one. The result is unsigned, so a negative height has to be caught before the division
    // result is converted.
    EXPECT_EQ(auto_intra_refresh_count(1088), 34u);
    EXPECT_EQ(auto_intra_refresh_count(31), 0u);
    EXPECT_EQ(auto_intra_refresh_count(-32), 0u); // a bad height gives no refresh rows, not an abort
}

// Starts from the preset record and turns on the size-dependent bitrate. The preset brings its own
// cap of 6, so the uncapped variant must clear it explicitly. An fps of -1 leaves the rate to the
// enum, and a positive fps overrides it.
Config::VideoEncoderSettings per_megapixel(r32 mbps, Config::FrameRate rate, r32 fps, bool capped, r32 cap) {
    Config::VideoEncoderSettings s = make_video_encoder_settings();
    s.bitrate_per_pixel = Option<r32>(mbps);
    s.frame_rate = rate;
    s.fps = fps;
    s.bitrate_per_pixel_cap = capped ? Option<r32>(cap) : Option<r32>();
    return s;
}

TEST(TargetBitrate, PerMegapixelScaledToTheFrameRateFlooredAndCapped) {
    using Rate = Config::FrameRate;
    struct Case {
        const char* name;
        Config::VideoEncoderSettings settings;
        Vec2i size;
        i64 bits;
    };
    // The preset has no bitrate_per_pixel value, and that is what makes the plain bitrate field
    // count; the picture size then plays no part.
    Config::VideoEncoderSettings fixed = make_video_encoder_settings();
    fixed.bitrate = 7500000;
    // At 30 fps, 1 Mbps per megapixel is one bit per second for each pixel: 1920 x 1080 = 2073600.
    // The cap is a total in Mbps and is not multiplied by the picture size, so a cap of 1 gives
    // 1000000 here. The 1 x 1 picture would get a single bit per second and is raised to the floor
    // of 100000.
    const Case cases[] = {
        {"fixed bitrate", fixed, {1920, 1080}, 7500000},
        {"1 Mbps/MP at 30 fps", per_megapixel(1.0f, Rate::f_r_30, -1.0f, false, 0.0f), {1920, 1080}, 2073600},
        {"at 60 fps twice that", per_megapixel(1.0f, Rate::f_r_60, -1.0f, false, 0.0f), {1920, 1080}, 4147200},
        {"custom 60 fps", per_megapixel(1.0f, Rate::f_r_30, 60.0f, false, 0.0f), {1920, 1080}, 4147200},
        // Below 30 fps: half the bits times 1.471 - 0.01438 x 15 - 0.0000514 x 225.
        {"15 fps eased", per_megapixel(1.0f, Rate::f_r_15, -1.0f, false, 0.0f), {1920, 1080}, 1289504},
        {"cap of 1 Mbps", per_megapixel(1.0f, Rate::f_r_30, -1.0f, true, 1.0f), {1920, 1080}, 1000000},
        {"1 x 1 floored", per_megapixel(1.0f, Rate::f_r_30, -1.0f, true, 6.0f), {1, 1}, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(target_bitrate(c.settings, c.size), c.bits);
        // The Mbps form must be the same number divided by a million, with floor, cap and low-rate
        // easing already applied.
        EXPECT_DOUBLE_EQ(target_bitrate_mbps(c.settings, c.size), static_cast<r64>(c.bits) / 1e6);
    }
}

// Modes 0, 1 and 2 pick the high, medium and low preset. Any other mode, -1 included, falls back
// to the packet size of the realtime settings, as does every mode while bandwidth control is off.
TEST(EffectiveMaxPacketSize, PresetOfTheModeOnlyWithBandwidthControl) {
    Config::RealtimeZirodavaSettings rt;
    rt.packet_size = 1300;
    Config::ZirodavaBandwidthControlSettings bw;
    bw.high.max_packets_size = 1400;
    bw.medium.max_packets_size = 1000;
    bw.low.max_packets_size = 600;
    const std::tuple<bool, i32, i32> cases[] = {
        {false, 0, 1300}, {false, 2, 1300}, {true, 0, 1400}, {true, 1, 1000},
        {true, 2, 600},   {true, 3, 1300},  {true, -1, 1300},
    };
    for (const auto& [enable, mode, want] : cases) {
        bw.enable = enable;
        EXPECT_EQ(effective_max_packet_size(rt, bw, mode), want) << enable << " mode " << mode;
    }
}

TEST(MakeVideoEncoderSettings, ThePresetRecord) {
    const Config::VideoEncoderSettings s = make_video_encoder_settings();
    EXPECT_TRUE(s.use_custom_resolution);
    EXPECT_FALSE(s.use_scene_specific_resolution);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1088);
    EXPECT_TRUE(s.scene_resolution.empty());
    EXPECT_EQ(s.frame_rate, Config::FrameRate::f_r_30);
    // No custom rate: a negative fps leaves f_r_30 in charge.
    EXPECT_EQ(s.fps, -1.0f);
    EXPECT_EQ(s.bitrate, 4000000);
    EXPECT_FALSE(s.bitrate_per_pixel.has_value());
    // The value behind an empty option is pinned too, since Option exposes it without a check.
    EXPECT_EQ(s.bitrate_per_pixel.value, 0.0f);
    ASSERT_TRUE(s.bitrate_per_pixel_cap.has_value());
    EXPECT_EQ(s.bitrate_per_pixel_cap.value, 6.0f);
    EXPECT_EQ(s.color_format, ColorFormat::y_cb_cr_hd_full);
    EXPECT_TRUE(s.intra_refresh);
    EXPECT_EQ(s.intra_refresh_period, 30);
    // The preset stores its own count; it is not the 34 that auto_intra_refresh_count gives for a
    // height of 1088.
    EXPECT_EQ(s.intra_refresh_count, 29);
    EXPECT_EQ(s.codec, Config::VideoCodec::hevc);
    EXPECT_EQ(s.max_bitrate, 40000000);
    EXPECT_EQ(s.preset, Config::NvencPreset::low_latency_high_performance);
    EXPECT_EQ(s.rate_control_mode, Config::NvencRateControlMode::cbr);
    EXPECT_EQ(s.tuning_info, Config::NvencTuningInfo::ultra_low_latency);
    EXPECT_EQ(static_cast<i32>(s.profile_h265), 0);
    EXPECT_EQ(static_cast<i32>(s.tegra_encoder_settings.tegra_hw_preset), 1);
    EXPECT_TRUE(s.nvmedia_encoder_settings.ultra_fast_encode);
    // It survives the settings file.
    std::string text;
    // The round trip is judged by diff, which lists changed fields, so a field lost or altered by
    // saving or loading shows up as a change.
    ASSERT_TRUE(s.saveToMemory(&text, false));
    const Option<Config::VideoEncoderSettings> back = Config::VideoEncoderSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(back.has_value()) << text;
    std::vector<Config::Change> changes;
    back.value.diff(s, &changes);
    EXPECT_TRUE(changes.empty()) << text;
}

std::vector<u8> bytes_of(const PodVec<u8>& v) {
    return std::vector<u8>(v.data, v.data + v.len);
}

// Builds whole items with a pattern in which neighbouring bytes differ: the factor 7 is odd, so no
// value repeats within 256 bytes. Items that were shifted, swapped or cut would therefore not
// compare equal.
std::vector<u8> item_bytes(i32 count) {
    std::vector<u8> items(static_cast<size_t>(count) * kFrameMetadataItemSize);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = static_cast<u8>(i * 7 + 1);
    }
    return items;
}

TEST(FrameMetadataTrailer, ItemsLengthZerosAndMarker) {
    struct Case {
        const char* name;
        i32 coded; // bytes of coded frame before
        bool present;
        std::vector<u8> items;
        i32 appended;
    };
    // One byte short of a whole item, so the length is no multiple of the item size.
    std::vector<u8> partial = item_bytes(1);
    partial.pop_back();
    // An item takes 18 bytes and the trailer after the items 7, so two items add 2 x 18 + 7 = 43.
    // The length field holds at most 65535: 3640 items are 65520 bytes and fit, 3641 are 65538 and
    // do not. Present but without items still writes the 7 bytes, unlike absent, which writes
    // nothing.
    const Case cases[] = {
        {"two items", 5, true, item_bytes(2), 43},
        {"no items", 5, true, {}, 7},
        {"absent", 5, false, item_bytes(2), 0},
        {"empty bitstream", 0, true, item_bytes(2), 0},
        {"a partial item is refused", 5, true, partial, 0},
        {"largest length", 5, true, item_bytes(3640), 3640 * 18 + 7},
        {"too long for the u16 length", 5, true, item_bytes(3641), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PodVec<u8> frame;
        const std::vector<u8> coded(static_cast<size_t>(c.coded), 0xAB);
        // The empty bitstream case leaves the frame untouched; metadata is never appended to a
        // frame without coded bytes.
        if (c.coded > 0) {
            frame.append(coded.data(), c.coded);
        }
        FrameMetadataItems metadata;
        metadata.present = c.present;
        metadata.items = c.items;
        ASSERT_EQ(append_frame_metadata(metadata, &frame), c.appended);
        const std::vector<u8> all = bytes_of(frame);
        // Fatal on purpose: the comparisons below index from the start and the end of this buffer
        // and would leave it if the size were wrong. For a refused trailer it also shows that
        // nothing was written.
        ASSERT_EQ(all.size(), static_cast<size_t>(c.coded + c.appended));
        EXPECT_TRUE(std::equal(coded.begin(), coded.end(), all.begin())) << "the coded frame is kept";
        // The absent and refused cases still carry items in the table, and comparing those would
        // read past the end of the frame.
        if (c.appended == 0) {
            continue;
        }
        // Items unchanged and in order, then u16 length, 00 00 00, "V", "J".
        EXPECT_TRUE(std::equal(c.items.begin(), c.items.end(), all.begin() + c.coded));
        const size_t n = c.items.size();
        const std::vector<u8> tail(all.end() - 7, all.end());
        // The length counts item bytes, not items, with the low byte first: 36 is 24 00 and 65520
        // is F0 FF.
        EXPECT_EQ(tail, (std::vector<u8>{static_cast<u8>(n & 0xff), static_cast<u8>(n >> 8), 0, 0, 0, 0x56, 0x4A}));
    }
    // The documented example: two items end in 24 00 00 00 00 56 4A.
    PodVec<u8> frame;
    // One coded byte is needed, because an empty frame gets no trailer.
    const u8 one = 1;
    frame.append(&one, 1);
    append_frame_metadata(FrameMetadataItems{true, item_bytes(2)}, &frame);
    EXPECT_EQ(std::vector<u8>(frame.data + frame.len - 7, frame.data + frame.len),
              (std::vector<u8>{0x24, 0x00, 0x00, 0x00, 0x00, 0x56, 0x4A}));
}

// Runs body on a thread with the render thread's role.
void on_render_role(const std::function<void()>& body) {
    // The role is set on a fresh thread, so the test's own thread never gains it. Joining at once
    // keeps the by-reference captures valid and lets the caller read the store afterwards without
    // a lock.
    std::thread([&] {
        set_thread_info("Kavo Render", thread_role_render);
        body();
    }).join();
}

// Sixteen consecutive byte values from seed. Seeds 0x10 apart give ids that share no byte.
Uuid uuid_of(u8 seed) {
    Uuid u;
    for (u8 i = 0; i < 16; ++i) {
        u.bytes[i] = static_cast<u8>(seed + i);
    }
    return u;
}

TEST(LinkStatsStore, NewEntriesStartEmptyAndReportsFillTheHistories) {
    LinkStatsStore store;
    const Uuid a = uuid_of(0x10);
    on_render_role([&] {
        // A link reported before its group: both made with zero histories.
        const r32 values[3] = {0.5f, 12.0f, 3.0f};
        link_stats_callback(&store, 4, &a, values, 0.1f, 0.6f, 20.0f, true, false);
    });
    ASSERT_EQ(store.count(4), 1u);
    const LinkGroupStats& group = store.at(4);
    // Set although the link itself reported ok: a group made by a link report starts as bad until
    // a group report says otherwise.
    EXPECT_TRUE(group.allLinksBad);
    // Histories begin full of zeros instead of empty, so their length is constant and the newest
    // sample sits at the last index from the start.
    EXPECT_EQ(group.bandwidth.len, kLinkStatsStoreHistory);
    EXPECT_EQ(group.bandwidth.at(kLinkStatsStoreHistory - 1), 0.0f);
    const LinkStats& link = group.links.at(a);
    EXPECT_EQ(link.uuid, a);
    EXPECT_EQ(link.rangeStart, 0.1f);
    EXPECT_EQ(link.rangeEnd, 0.6f);
    EXPECT_TRUE(link.ok);
    EXPECT_FALSE(link.fallbackRange);
    // The three values of a report are channel usage, bandwidth and latency difference in that
    // order; the maximum bandwidth is a separate argument.
    const std::pair<const PodRingbuf<r32>*, r32> newest[] = {
        {&link.channelUsage, 0.5f}, {&link.bandwidth, 12.0f}, {&link.maxBandwidth, 20.0f}, {&link.latencyDiff, 3.0f}};
    for (const auto& [ring, value] : newest) {
        EXPECT_EQ(ring->len, kLinkStatsStoreHistory);
        EXPECT_EQ(ring->at(ring->len - 1), value);
        // One report pushes exactly one sample, so the place before it still holds the initial
        // zero.
        EXPECT_EQ(ring->at(ring->len - 2), 0.0f);
    }
    on_render_role([&] { link_group_stats_callback(&store, 4, 33.0f, false); });
    EXPECT_FALSE(store.at(4).allLinksBad);
    EXPECT_EQ(store.at(4).bandwidth.at(kLinkStatsStoreHistory - 1), 33.0f);
    // A group report updates the group's own figures and keeps the links already in it.
    EXPECT_EQ(store.at(4).links.size(), 1u);

    // Entries nobody reported for a while go; fresh ones stay.
    prune_link_stats(&store, 1000.0);
    EXPECT_EQ(store.size(), 1u);
    // A negative age limit makes even an entry reported just now too old, which empties the store
    // without waiting.
    prune_link_stats(&store, -1.0);
    EXPECT_TRUE(store.empty());
}

// These calls run on the test's own thread, which has no render role. EXPECT_DEATH runs each in a
// child process, so the test itself goes on.
TEST(LinkStatsStoreDeathTest, ReportsOffTheRenderThreadEndTheProcess) {
    LinkStatsStore store;
    const Uuid a = uuid_of(1);
    const r32 values[3] = {};
    EXPECT_DEATH(link_group_stats_callback(&store, 0, 1.0f, false), "Assertion failed");
    EXPECT_DEATH(link_stats_callback(&store, 0, &a, values, 0, 0, 0, true, false), "Assertion failed");
}

TEST(LinkStatsStore, ReportIdIsTheUuidWithItsFirstFieldsSwapped) {
    const Uuid u = uuid_of(0);
    u8 report[16];
    // Each byte of the uuid equals its index, so this table reads as the permutation itself: the
    // first four bytes reversed, the next two pairs swapped, the last eight left alone.
    const u8 swapped[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(report, swapped, 16);
    EXPECT_EQ(link_uuid_from_report_id(report), u);
    // The same swap undoes itself.
    const Uuid once = link_uuid_from_report_id(u.bytes);
    // Without this check, a function that changed nothing would pass the double swap below.
    EXPECT_NE(once, u);
    EXPECT_EQ(link_uuid_from_report_id(once.bytes), u);
}

class StreamerPanels : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // The text one frame shows, with every node open.
    std::string shown(const std::function<void()>& body) { return frameText(body, 8); }
};

TEST_F(StreamerPanels, RateGraphLabels) {
    struct Case {
        std::vector<r32> bitrate;
        std::vector<r32> frameRate;
        const char* fps;
        const char* mbps;
    };
    // The labels show the newest sample, not an average: 5.25 and not 1.0. Larger bitrates lose
    // decimals, and 150.25 lies exactly halfway, so it prints as 150.2. Empty histories read as
    // zero.
    const Case cases[] = {
        {{1.0f, 5.25f}, {30.0f, 59.94f}, "Framerate 59.94", "Bitrate 5.250 Mbps"},
        {{150.25f}, {60.0f}, "Framerate 60.00", "Bitrate 150.2 Mbps"},
        {{}, {}, "Framerate 0.00", "Bitrate 0.000 Mbps"},
    };
    for (const Case& c : cases) {
        PodRingbuf<r32> bitrate(1000);
        PodRingbuf<r32> frameRate(1000);
        for (const r32 v : c.bitrate) {
            bitrate.pushBack(v);
        }
        for (const r32 v : c.frameRate) {
            frameRate.pushBack(v);
        }
        const std::string text = shown([&] { draw_rate_graphs(bitrate, frameRate); });
        EXPECT_NE(text.find(c.fps), std::string::npos) << text;
        EXPECT_NE(text.find(c.mbps), std::string::npos) << text;
        EXPECT_LT(text.find("Framerate"), text.find("Bitrate")) << text;
    }
}

Config::LinkSettings link_settings(const Uuid& uuid, const char* bindIp) {
    Config::LinkSettings link;
    link.uuid = uuid;
    link.bind_ip = bindIp;
    return link;
}

// Group 0 holds a known and an unknown link, group 1 a bad and a fallback link, and group 2 none.
// The interface number is the link's place in the settings list, not in its group: b comes first
// in group 1 but is Interface 1.
TEST_F(StreamerPanels, LinkStatsGroupsInterfacesAndTheRegulatorInput) {
    const Uuid a = uuid_of(0x10);
    const Uuid b = uuid_of(0x20);
    const Uuid c = uuid_of(0x30);
    const Uuid unknown = uuid_of(0x40);
    const std::vector<Config::LinkSettings> links = {link_settings(a, ""), link_settings(b, "10.1.2.3"),
                                                     link_settings(c, "10.9.9.9")};
    LinkStatsStore store;
    // The callbacks assert the render role, so the store is filled there; drawing then happens on
    // the test's thread once the helper has joined.
    on_render_role([&] {
        const r32 values[3] = {0.5f, 12.0f, 3.0f};
        link_group_stats_callback(&store, 0, 40.0f, false);
        link_stats_callback(&store, 0, &a, values, 0.1f, 0.5f, 20.0f, true, false);
        // Its range is used by no other link, so the search for that text below can only hit this
        // one.
        link_stats_callback(&store, 0, &unknown, values, 0.5f, 0.9f, 20.0f, true, false);
        // The group is flagged bad although link c reports ok: the panel follows the flag of the
        // group report and does not work it out from the links.
        link_group_stats_callback(&store, 1, 10.0f, true);
        link_stats_callback(&store, 1, &b, values, 0.0f, 1.0f, 20.0f, false, false);
        // Both ok and fallback are set; the panel shows the fallback state in place of ok.
        link_stats_callback(&store, 1, &c, values, 0.25f, 0.75f, 20.0f, true, true);
        link_group_stats_callback(&store, 2, 5.0f, false);
    });
    RegulatorInputs regulator;
    // Group 0 has an active record, group 2 an inactive one and group 1 none, which covers the
    // three ways a group can stand to the regulator.
    regulator[0].active = true;
    regulator[2].active = false;
    Config::ZirodavaBandwidthControlSettings bandwidth;

    // With bandwidth control off the whole node is left out, even though the store has data.
    bandwidth.enable = false;
    EXPECT_EQ(shown([&] { draw_link_stats_gui(links, bandwidth, &regulator, store); }).find("Link Stats"),
              std::string::npos);

    bandwidth.enable = true;
    const std::string text = shown([&] { draw_link_stats_gui(links, bandwidth, &regulator, store); });
    const char* const present[] = {
        "Link Stats",
        "Group 0: Regulator Input",
        "Group Bandwidth: ",
        "Mbit/s",
        "Group Channel Usage",
        "Interface 0: (0.10 -> 0.50) ok",
        "Bound To Address: 0.0.0.0",
        "Channel Usage",
        "Max Bandwidth",
        "Latency Diff",
        "Group 1",
        "All Links are bad",
        "Interface 1: (0.00 -> 1.00) bad",
        "Bound To Address: 10.1.2.3",
        "Interface 2: (0.25 -> 0.75) fallback range",
        "Group 2",
    };
    for (const char* line : present) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("Group 1: Regulator Input"), std::string::npos) << text; // no regulator record
    EXPECT_EQ(text.find("Group 2: Regulator Input"), std::string::npos) << text; // a record, not the input
    EXPECT_EQ(text.find("(0.50 -> 0.90)"), std::string::npos) << "a link without settings is shown\n" << text;
    // Groups in id order; the bad-links line only for group 1.
    EXPECT_LT(text.find("Group 0"), text.find("Group 1"));
    EXPECT_LT(text.find("Group 1"), text.find("Group 2"));
    // The first and last match being the same place means the line occurs once.
    EXPECT_EQ(text.find("All Links are bad"), text.rfind("All Links are bad"));

    // Without the regulator's records there is no channel usage graph.
    const std::string bare = shown([&] { draw_link_stats_gui(links, bandwidth, nullptr, store); });
    EXPECT_EQ(bare.find("Regulator Input"), std::string::npos) << bare;
    // Only the group's usage graph depends on the regulator; the groups' interfaces are still
    // listed.
    EXPECT_EQ(bare.find("Group Channel Usage"), std::string::npos) << bare;
    EXPECT_NE(bare.find("Interface 0"), std::string::npos) << bare;
}

} // namespace
} // namespace Kavo
