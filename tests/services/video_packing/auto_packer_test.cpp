// The automatic video packer over a scripted host: the player's messages
// (built here byte by byte, as the player's entity sends them), the table of
// videos, crops that reach the stream settings a frame later, clamped sizes,
// the idle full repack and the fixed resolution's lapse (on a stepped
// clock) and packing failures.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "auto_packer_script.h"
#include "services/video_packing/auto_packer.h"
#include "utils/str.h"

namespace Kavo::test {
namespace {

struct PlacedRect {
    i32 x, y, w, h;
};

// Where each video landed, from its written placement and its crop.
PlacedRect placed(ScriptedHost& host, size_t i) {
    const Config::OutputAlignmentData& d = host.placement(i);
    const Config::CropData& c = host.crop(i);
    const Vec2i f = host.video(i).frame;
    // The crop is rounded to whole source pixels first and scaled afterwards: crops of 0.25 on
    // both sides of 1920 leave 960, and a scale of 0.5 makes that 480. The crop comes from the
    // stream settings, so it is right only once queued crops have been applied or when there are
    // none.
    return {d.position_px.x, d.position_px.y,
            static_cast<i32>(std::trunc(std::round((1.0 - c.left - c.right) * f.x) * d.scale)),
            static_cast<i32>(std::trunc(std::round((1.0 - c.up - c.down) * f.y) * d.scale))};
}

bool overlaps(const PlacedRect& a, const PlacedRect& b) {
    // The comparisons are strict, so rectangles that merely share an edge do not overlap: one
    // spanning x 0 to 100 and one starting at 100 are neighbours.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(AutoPacker, AFreshPackerWaitsForThePlayer) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    auto packer = AutoPacker::create(&host);
    EXPECT_EQ(packer->playerScreen(), (Vec2i{3840, 2160}));
    // A full pack counts as done at start; the idle clock reads 20 s.
    EXPECT_FALSE(packer->update());
    // The table stays empty although the host already lists a video; creating the packer and
    // updating it without messages does not fill it.
    EXPECT_TRUE(packer->videos().empty());
    EXPECT_EQ(host.requests, 0);
    EXPECT_EQ(host.placement(0).scale, 1.0f);
}

TEST(AutoPacker, VideoMessagesPlaceEveryVideoInsideTheRequestedOutput) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    host.addVideo(2, {1280, 720});
    host.addVideo(3, {640, 480});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerViewportMessage, viewport_message(1920, 1080));
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    host.post(kPackerVideoMessage, video_message(2, 0, 1, 0, 1, 0.25));
    host.post(kPackerVideoMessage, video_message(3, 0, 1, 0, 1, 0.1));
    EXPECT_TRUE(packer->update());
    ASSERT_TRUE(host.requested.has_value());
    const Vec2i out = *host.requested;
    EXPECT_GE(out.x, 160);
    // The output may be up to 64 pixels wider than the 1920 of the player's screen.
    EXPECT_LE(out.x, 1920 + 64);
    EXPECT_GE(out.y, 160);
    EXPECT_EQ(packer->videos().size(), 3u);
    EXPECT_EQ(packer->videos().at(1).resolution, (Vec2i{1920, 1080}));
    for (size_t i = 0; i < 3; ++i) {
        // Every report shows the whole picture, so no crop is pending and placed can be used
        // straight after update.
        const PlacedRect r = placed(host, i);
        EXPECT_GT(host.placement(i).scale, 0.0f);
        EXPECT_LE(host.placement(i).scale, 1.0f);
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, out.x) << "video " << i;
        EXPECT_LE(r.y + r.h, out.y) << "video " << i;
        // Comparing with the earlier videos alone covers each of the three pairs once.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(overlaps(r, placed(host, j))) << i << " and " << j;
        }
    }
}

TEST(AutoPacker, CropsFollowTheVisiblePartOneFrameLater) {
    struct Case {
        const char* name;
        r64 x0, x1, y0, y1, occupation;
        AutoPacker::Crop crop;
        r32 storedOccupation;
        bool queued; // a crop update reaches the stream
    };
    // Right and bottom crops are distances from the far edge: x from 0.0 to 0.6 gives left 0 and
    // right 1 - 0.6 = 0.4. The 1e-4 tolerance used below leaves room for the wire's rounding,
    // whose step is 1/65535, about 1.5e-5.
    const Case cases[] = {
        {"centre half", 0.25, 0.75, 0.0, 0.5, 0.3, {0.25f, 0.25f, 0.0f, 0.5f}, 0.3f, true},
        {"left edge", 0.0, 0.6, 0.1, 1.0, 0.2, {0.0f, 0.4f, 0.1f, 0.0f}, 0.2f, true},
        // An empty visible part: no crop and no occupation (as before: nothing queued).
        {"inverted x", 0.7, 0.3, 0.0, 1.0, 0.4, {0, 0, 0, 0}, 0.0f, false},
        {"empty y", 0.0, 1.0, 0.5, 0.5, 0.4, {0, 0, 0, 0}, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.addVideo(7, {1920, 1080});
        auto packer = AutoPacker::create(&host);
        // These two values differ from what a crop update writes (0 and 0.5), so they reveal
        // whether an update reached the stream even where the crop itself is all zeros.
        host.crop(0).circular = 0.3f;
        host.crop(0).vignetting_linearity = 0.9f;
        host.post(kPackerVideoMessage, video_message(7, c.x0, c.x1, c.y0, c.y1, c.occupation));
        ASSERT_TRUE(packer->update());
        const AutoPacker::VideoEntry& e = packer->videos().at(7);
        EXPECT_NEAR(e.occupation, c.storedOccupation, 1e-4);
        EXPECT_NEAR(e.cropLeft, c.crop.left, 1e-4);
        EXPECT_NEAR(e.cropRight, c.crop.right, 1e-4);
        EXPECT_NEAR(e.cropUp, c.crop.up, 1e-4);
        EXPECT_NEAR(e.cropDown, c.crop.down, 1e-4);
        // Nothing reaches the stream until the next frame starts.
        EXPECT_EQ(host.crop(0).circular, 0.3f);
        host.nextFrame();
        // update only queues the crop; this call writes it to the stream and empties the queue.
        // nextFrame moves just the scripted host, so both calls are needed.
        packer->applyCropUpdates();
        EXPECT_NEAR(host.crop(0).left, c.crop.left, 1e-4);
        EXPECT_NEAR(host.crop(0).right, c.crop.right, 1e-4);
        EXPECT_NEAR(host.crop(0).up, c.crop.up, 1e-4);
        EXPECT_NEAR(host.crop(0).down, c.crop.down, 1e-4);
        // A queued update replaces the other crop fields too, resetting circular to 0 and the
        // linearity to 0.5. For an empty visible part the values set above survive, which shows
        // that nothing was written.
        EXPECT_EQ(host.crop(0).circular, c.queued ? 0.0f : 0.3f);
        EXPECT_EQ(host.crop(0).vignetting_compensation, 0.0f);
        EXPECT_EQ(host.crop(0).vignetting_linearity, c.queued ? 0.5f : 0.9f);
        EXPECT_TRUE(packer->cropUpdates().empty());
    }
}

TEST(AutoPacker, OnlyRealChangesRepack) {
    ScriptedHost host;
    host.addVideo(1, {1280, 720});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerVideoMessage, video_message(1, 0.1, 0.9, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    // The host's request counter stands in for the number of repacks in this test.
    EXPECT_EQ(host.requests, 1);
    EXPECT_EQ(packer->cropUpdates().size(), 1u);
    // The queue has to be emptied here, or the check for an empty queue after the repeated report
    // would find this first crop.
    packer->applyCropUpdates();

    // The same report again (its wire values are the same): no repack, no crop.
    host.nextFrame();
    host.post(kPackerVideoMessage, video_message(1, 0.1, 0.9, 0, 1, 0.5));
    // The result is true although nothing was repacked, so a true answer does not mean that
    // placements changed.
    ASSERT_TRUE(packer->update());
    EXPECT_EQ(host.requests, 1);
    EXPECT_TRUE(packer->cropUpdates().empty());

    // The entity disabled meanwhile: a change, and the video becomes a
    // thumbnail whose longer side is 32 pixels.
    host.nextFrame();
    host.video(0).disabled = true;
    host.post(kPackerVideoMessage, video_message(1, 0.1, 0.9, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    EXPECT_EQ(host.requests, 2);
    EXPECT_TRUE(packer->videos().at(1).disabled);
    // 32 / 1280 is a scale of 0.025, which makes the thumbnail about 32 x 18 pixels.
    EXPECT_NEAR(host.placement(0).scale * 1280.0f, 32.0f, 1.0f);

    // Enabled again without any message of the player.
    host.nextFrame();
    host.video(0).disabled = false;
    host.post(kPackerVideoMessage, video_message(1, 0.1, 0.9, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    EXPECT_EQ(host.requests, 3);
    // Anything above 200 pixels is far from the 32 of the thumbnail, so this holds only if the
    // scale was worked out anew from the occupation of 0.5.
    EXPECT_GT(host.placement(0).scale * 1280.0f, 200.0f);
}

TEST(AutoPacker, PlayerSizesAreClamped) {
    struct Case {
        const char* name;
        const char* message;
        std::vector<u8> bytes;
        bool useCurrentOutput;
        Vec2i expected; // the player screen, or the fixed resolution
    };
    // Each side is clamped by itself: a viewport of -5 x 720 becomes 160 x 720. Viewport sides end
    // up within 160 to 16384, fixed resolution sides within 160 to 8192.
    const Case cases[] = {
        {"small viewport", kPackerViewportMessage, viewport_message(100, 100), true, {160, 160}},
        {"negative viewport", kPackerViewportMessage, viewport_message(-5, 720), true, {160, 720}},
        {"huge viewport", kPackerViewportMessage, viewport_message(100000, 100000), true, {16384, 16384}},
        {"narrow fixed", kPackerFixedResolutionMessage, fixed_message(100, 3000), false, {160, 3000}},
        {"huge fixed", kPackerFixedResolutionMessage, fixed_message(65535, 65535), false, {8192, 8192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.addVideo(1, {1920, 1080});
        auto packer = AutoPacker::create(&host);
        host.post(c.message, c.bytes);
        host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 1.0));
        ASSERT_TRUE(packer->update());
        EXPECT_EQ(packer->useCurrentOutput(), c.useCurrentOutput);
        EXPECT_EQ(c.useCurrentOutput ? packer->playerScreen() : packer->fixedZirodavaResolution(), c.expected);
        ASSERT_TRUE(host.requested.has_value());
        // The requested output has a tighter range than the player's screen: even for a screen
        // clamped to 16384 x 16384 neither side may pass 8192.
        EXPECT_GE(host.requested->x, 160);
        EXPECT_LE(host.requested->x, 8192);
        EXPECT_GE(host.requested->y, 160);
        EXPECT_LE(host.requested->y, 8192);
        const PlacedRect r = placed(host, 0);
        EXPECT_LE(r.x + r.w, host.requested->x);
        EXPECT_LE(r.y + r.h, host.requested->y);
    }
}

TEST(AutoPacker, MalformedMessagesAreIgnored) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerViewportMessage, viewport_message(1280, 720));
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    // This has to be a copy. placement returns a reference into the live settings, and comparing
    // that with itself later would always succeed.
    const Config::OutputAlignmentData before = host.placement(0);

    // Well-formed messages have 8 bytes for the viewport, 4 for the fixed resolution and 12 for a
    // video. Wrong lengths on either side are tried, down to an empty message. The last entry has
    // the right length but an id that the alignment does not list, and it must not add a row to
    // the table.
    const std::vector<std::pair<const char*, std::vector<u8>>> bad = {
        {kPackerViewportMessage, std::vector<u8>(7, 0xff)},
        {kPackerViewportMessage, std::vector<u8>(9, 0x01)},
        {kPackerFixedResolutionMessage, std::vector<u8>(5, 0x10)},
        {kPackerFixedResolutionMessage, {}},
        {kPackerVideoMessage, std::vector<u8>(11, 0x00)},
        {kPackerVideoMessage, std::vector<u8>(13, 0x01)},
        {kPackerVideoMessage, video_message(99, 0, 1, 0, 1, 0.5)}, // no such video
    };
    for (const auto& [name, bytes] : bad) {
        host.nextFrame();
        host.post(name, bytes);
        // Each bad message comes alone in its frame, so a changed screen, mode, table or placement
        // can be traced to it through the loop. The seven frames take about 0.23 s, too short for
        // the idle repack to set in.
        EXPECT_TRUE(packer->update());
        EXPECT_EQ(packer->playerScreen(), (Vec2i{1280, 720}));
        EXPECT_TRUE(packer->useCurrentOutput());
        EXPECT_EQ(packer->videos().size(), 1u);
        EXPECT_NEAR(packer->videos().at(1).occupation, 0.5f, 1e-4);
        EXPECT_EQ(host.placement(0).position_px, before.position_px);
        EXPECT_EQ(host.placement(0).scale, before.scale);
    }
}

TEST(AutoPacker, AResetPacksEveryVideoIntoTheMaximumResolution) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    host.addVideo(2, {1920, 1080});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerViewportMessage, viewport_message(1280, 720));
    // Video 1 asks for just 0.05 and video 2 sends no report, so the occupations of 1.0 after the
    // reset cannot be left over from this frame.
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.05));
    ASSERT_TRUE(packer->update());
    ASSERT_TRUE(host.requested.has_value());
    EXPECT_FALSE(packer->fullPackDone());

    host.nextFrame();
    host.post(kPackerResetMessage, {1});
    ASSERT_TRUE(packer->update());
    // The table was rebuilt with full occupation: both at full size in 3840 x 2160.
    EXPECT_EQ(packer->videos().at(1).occupation, 1.0f);
    EXPECT_EQ(packer->videos().at(2).occupation, 1.0f);
    // Two 1920 x 1080 pictures fit into 3840 x 2160 without scaling, for instance side by side,
    // where they fill the 3840 exactly.
    EXPECT_EQ(host.placement(0).scale, 1.0f);
    EXPECT_EQ(host.placement(1).scale, 1.0f);
    EXPECT_FALSE(overlaps(placed(host, 0), placed(host, 1)));
    EXPECT_TRUE(packer->fullPackDone());
    // With the request withdrawn, the scripted host's outputSize falls back to its default of 1920
    // x 1080.
    EXPECT_FALSE(host.requested.has_value()); // the requested size is withdrawn
    EXPECT_EQ(host.withdrawals, 1);
}

// The idle time is counted from the last report, and the stepped clock lets the test come close to
// the limit from both sides. With the first report at 0 s, the silent frames run to 5 s, the
// second report comes at 6 s and the full repack at 16.1 s.
TEST(AutoPacker, SilenceEndsInOneFullRepackAndAFixedResolutionLapses) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerFixedResolutionMessage, fixed_message(1760, 640));
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    EXPECT_FALSE(packer->useCurrentOutput());
    EXPECT_EQ(packer->fixedZirodavaResolution(), (Vec2i{1760, 640}));

    // Without messages the packer waits, answering true for 10 s.
    for (int i = 0; i < 5; ++i) {
        host.nextFrame(1.0);
        EXPECT_TRUE(packer->update());
    }
    EXPECT_EQ(host.withdrawals, 0);

    // Six seconds after the fixed resolution a new report packs for the current output.
    host.nextFrame(1.0);
    // No fixed resolution comes with this report, and the one sent at 0 s is now 6 s old. It no
    // longer applies, and its stored size reads 0 x 0 instead of 1760 x 640.
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.25));
    ASSERT_TRUE(packer->update());
    EXPECT_TRUE(packer->useCurrentOutput());
    EXPECT_EQ(packer->fixedZirodavaResolution(), (Vec2i{0, 0}));

    // 9.9 s after the second report is still inside the 10 s, so nothing is repacked yet; the next
    // 0.2 s bring the silence to 10.1 s and trigger the full repack.
    host.nextFrame(9.9);
    EXPECT_TRUE(packer->update());
    EXPECT_FALSE(packer->fullPackDone());
    host.nextFrame(0.2);
    EXPECT_TRUE(packer->update()); // the full repack
    EXPECT_TRUE(packer->fullPackDone());
    EXPECT_EQ(host.withdrawals, 1);
    EXPECT_EQ(packer->videos().at(1).occupation, 1.0f);
    EXPECT_EQ(host.placement(0).scale, 1.0f);

    // After the full repack the answer stays true for a while: 5 s later it still is, and at 11 s
    // it turns false. The withdrawal count stays at 1, so the silence does not cause a second full
    // repack.
    host.nextFrame(5.0);
    EXPECT_TRUE(packer->update());
    host.nextFrame(6.0);
    EXPECT_FALSE(packer->update()); // idle, more than 10 s since the last full update
    EXPECT_EQ(host.withdrawals, 1);
}

TEST(AutoPacker, TheTableFollowsTheAlignment) {
    ScriptedHost host;
    host.addVideo(1, {1280, 720});
    HostVideo& other = host.addVideo(2, {1280, 720});
    // Three entries are listed, but one row is expected: the second video is found yet is not
    // flat, and the uuid of the third matches no video, so findVideo returns false for it.
    other.pv.type = Config::PanoramaVideoType::equirectangular_video_config;
    host.entries.push_back(AutoPackerAlignmentEntry{3, false, generate_uuid()}); // names nothing
    auto packer = AutoPacker::create(&host);
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    ASSERT_EQ(packer->videos().size(), 1u);
    EXPECT_EQ(packer->videos().count(1), 1u);

    // A picture size change counts; the size is the capture's.
    host.nextFrame();
    host.video(0).frame = {640, 360};
    // The report is identical to the last one, which leaves the new frame size as the one reason
    // for another request.
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    const i32 before = host.requests;
    ASSERT_TRUE(packer->update());
    EXPECT_EQ(packer->videos().at(1).resolution, (Vec2i{640, 360}));
    EXPECT_GT(host.requests, before);

    // Another alignment entity: a fresh table.
    host.nextFrame();
    host.alignment = generate_uuid();
    // Just the entry of video 1 remains listed. The videos vector keeps both videos, since the
    // table is built from the entries.
    host.entries.resize(1);
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    EXPECT_NEAR(packer->videos().at(1).occupation, 0.5f, 1e-4);
}

TEST(AutoPacker, FocusRegionClonesGetPlacesOfTheirOwn) {
    ScriptedHost host;
    host.addVideo(2, {1920, 1080});
    HostVideo& clone = host.addVideo(2, {1920, 1080});
    // Both entries carry id 2, and this flag tells them apart: the clone becomes a focus region in
    // the row of video 2 instead of a row of its own.
    host.entries.back().focusRegion = true;
    // This reference reaches into the clone's stream and is used again further down, so no video
    // may be added to the host and no stream to the clone in between.
    Config::PanoramaVideoStreamCaptureVideo& capture = clone.pv.streams[0].typeData.video.capture;
    capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
    capture.implData.clone.focus_region.enable = true;
    capture.implData.clone.focus_region.size = {400, 300};
    capture.implData.clone.focus_region.base_scale_down = 0.5f;
    auto packer = AutoPacker::create(&host);
    host.post(kPackerVideoMessage, video_message(2, 0, 1, 0, 1, 0.5));
    ASSERT_TRUE(packer->update());
    const AutoPacker::VideoEntry& e = packer->videos().at(2);
    ASSERT_EQ(e.focusRegions.size(), 1u);
    EXPECT_EQ(e.focusRegions[0].size, (Vec2i{400, 300}));
    EXPECT_EQ(e.focusScale, 0.5f);
    const Config::OutputAlignmentData& video = host.placement(0);
    const Config::OutputAlignmentData& region = host.placement(1);
    EXPECT_GT(region.scale, 0.0f);
    const PlacedRect a{video.position_px.x, video.position_px.y, static_cast<i32>(1920 * video.scale),
                       static_cast<i32>(1080 * video.scale)};
    // The region covers its 400 x 300 size times its scale, not the clone's 1920 x 1080 frame.
    // placed works from the frame, so the rectangles are built by hand here.
    const PlacedRect b{region.position_px.x, region.position_px.y, static_cast<i32>(400 * region.scale),
                       static_cast<i32>(300 * region.scale)};
    EXPECT_FALSE(overlaps(a, b));
    // A clone whose focus region was switched off meanwhile is left out.
    host.nextFrame();
    capture.implData.clone.focus_region.enable = false;
    // The occupation differs from the 0.5 sent before, so this report is a change in itself.
    host.post(kPackerVideoMessage, video_message(2, 0, 1, 0, 1, 0.4));
    ASSERT_TRUE(packer->update());
    EXPECT_TRUE(packer->videos().at(2).focusRegions.empty());
}

TEST(AutoPacker, AFailedPackMovesNothingAndDropsTheCrops) {
    ScriptedHost host;
    for (i32 id = 1; id <= 40; ++id) {
        host.addVideo(id, {1000, 1000});
    }
    auto packer = AutoPacker::create(&host);
    // 40 thumbnails of 32 x 32 cannot share 160 x 160.
    host.post(kPackerFixedResolutionMessage, fixed_message(160, 160));
    host.post(kPackerVideoMessage, video_message(1, 0.2, 0.8, 0, 1, 0.5));
    // A failed pack still answers true, so the failure shows only in what stays unchanged: no size
    // request, no placement and no crop.
    EXPECT_TRUE(packer->update());
    EXPECT_EQ(host.requests, 0);
    // The report cuts 0.2 from the left and the right, which would queue a crop if the pack
    // succeeded. Keeping it would crop a picture whose placement was never updated.
    EXPECT_TRUE(packer->cropUpdates().empty());
    EXPECT_EQ(host.placement(0).scale, 1.0f);
    EXPECT_EQ(host.placement(0).position_px, (Vec2i{0, 0}));
    packer->applyCropUpdates();
    EXPECT_EQ(host.crop(0).left, 0.0f);
}

TEST(AutoPacker, ADownscaleEditRepacksWithoutAMessage) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080});
    auto packer = AutoPacker::create(&host);
    host.post(kPackerViewportMessage, viewport_message(1920, 1080));
    host.post(kPackerVideoMessage, video_message(1, 0, 1, 0, 1, 1.0));
    ASSERT_TRUE(packer->update());
    EXPECT_EQ(host.placement(0).scale, 1.0f);
    host.nextFrame();
    // The factor applies to the area, so the scale changes by its square root: 0.25 gives 0.5, and
    // 1920 x 1080 shrinks to about 960 x 540.
    host.video(0).pv.typeData.flat_video_config.auto_packer_downscale = 0.25f;
    // No message is posted in this frame, so the flag is what makes update repack. update clears
    // it again, and one edit does not cause a repack in later frames.
    packer->markSettingsChanged();
    ASSERT_TRUE(packer->update());
    EXPECT_FALSE(packer->settingsChanged());
    EXPECT_NEAR(host.placement(0).scale, 0.5f, 0.02f);
}

// Two conditions have to hold for the scene's own size: the switch is on and the scene id is in
// the list. Otherwise the encoder's general size is used, as the switched-off case for scene 4 and
// the unlisted scene 5 show.
TEST(MaxZirodavaResolution, SceneSpecificSizeOnlyWhenAskedForAndListed) {
    Config::VideoEncoderSettings encoder;
    encoder.width = 3840;
    encoder.height = 2160;
    Config::SceneResolution entry;
    entry.width = 1280;
    entry.height = 720;
    entry.scene_id = 4;
    encoder.scene_resolution.push_back(entry);
    EXPECT_EQ(get_max_zirodava_resolution(encoder, 4), (Vec2i{3840, 2160}));
    encoder.use_scene_specific_resolution = true;
    EXPECT_EQ(get_max_zirodava_resolution(encoder, 4), (Vec2i{1280, 720}));
    EXPECT_EQ(get_max_zirodava_resolution(encoder, 5), (Vec2i{3840, 2160}));
}

} // namespace
} // namespace Kavo::test
