// Which pictures of a predicted stream may be shown as whole: start points
// (IDR / IRAP pictures, recovery point SEIs) found in access units built
// bit by bit and in a gradual-intra-refresh clip made by ffmpeg's x264, and
// the gate's rule over sequences of frames with gaps and damage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264_fixture.h"
#include "video_bitstream/picture_recovery_gate.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// Exp-Golomb and plain bits, packed most significant first, with the RBSP
// stop bit.
class BitWriter {
public:
    // Sends the low count bits of value, highest first. A count of 0 writes nothing, which ue()
    // relies on for the value 0.
    void bits(u32 value, i32 count) {
        for (i32 i = count - 1; i >= 0; --i) {
            bit((value >> i) & 1u);
        }
    }
    // Writes value + 1 in binary behind as many zeros as it has bits after its leading one. For 3,
    // v is 4 (100), length is 2, and the output is 00 then 100. The sum is taken in 64 bits
    // because 0xFFFFFFFF + 1 would wrap to 0 in 32 and give a code with no leading one.
    void ue(u32 value) {
        const u64 v = u64{value} + 1;
        i32 length = 0;
        while ((v >> length) > 1) {
            ++length;
        }
        bits(0, length);
        for (i32 i = length; i >= 0; --i) {
            bit(static_cast<u32>((v >> i) & 1u));
        }
    }
    // Signed values interleave onto the unsigned code: 0 stays 0, 1 becomes 1, -1 becomes 2, and
    // 12 becomes 23.
    void se(i32 value) { ue(value > 0 ? static_cast<u32>(2 * value - 1) : static_cast<u32>(-2 * value)); }
    // Call once, last: each call appends another stop bit. The zeros after it fill the final byte,
    // so ue(29), the four bits 1000 and the stop bit take 14 bits and come out as 0F 44.
    std::vector<u8> finish() {
        bit(1);
        while (count_ % 8 != 0) {
            bit(0);
        }
        return out_;
    }

private:
    // A new zero byte is opened on each multiple of eight, so the OR only ever sets bits in it. b
    // must be 0 or 1; a larger value would spill into bits already written.
    void bit(u32 b) {
        if (count_ % 8 == 0) {
            out_.push_back(0);
        }
        out_.back() |= static_cast<u8>(b << (7 - count_ % 8));
        ++count_;
    }
    std::vector<u8> out_;
    // Bits written so far; out_ holds this number divided by eight, rounded up.
    i32 count_ = 0;
};

// Copies the payload as it stands behind a four-byte start code, without inserting emulation
// prevention bytes. A payload that needs 00 00 03 must already contain it. The header is a vector
// because H.264 uses one byte and HEVC two.
std::vector<u8> nal(const std::vector<u8>& header, const std::vector<u8>& payload) {
    std::vector<u8> unit = {0, 0, 0, 1};
    for (const std::vector<u8>* part : {&header, &payload}) {
        for (u8 b : *part) {
            unit.push_back(b);
        }
    }
    return unit;
}

// An SEI NAL unit payload holding one message (type, body).
std::vector<u8> sei_message(u8 type, const std::vector<u8>& body) {
    // The size takes a single byte, so body must stay under 255 bytes: FF would announce a further
    // size byte.
    std::vector<u8> payload = {type, static_cast<u8>(body.size())};
    payload.insert(payload.end(), body.begin(), body.end());
    // Stop bit of the whole SEI unit, separate from the one finish() puts inside the body.
    payload.push_back(0x80);
    return payload;
}

// Header 0x06 is an H.264 SEI unit and message type 6 is the recovery point. With frames 0 the
// body is the single byte C4: 1, then 1000, then the stop bit and two zeros.
std::vector<u8> h264_recovery_sei(u32 frames) {
    BitWriter w;
    w.ue(frames);
    w.bits(0b1000, 4); // exact match, no broken link, slice group idc 0
    return nal({0x06}, sei_message(6, w.finish()));
}

// The low five bits of the header give the unit type: 0x65 is 5 (IDR) and 0x41 is 1 (non-IDR). The
// payload is the same for both, so only the header can tell them apart.
std::vector<u8> h264_slice(bool idr) {
    return nal({static_cast<u8>(idr ? 0x65 : 0x41)}, {0x88, 0x84, 0x21, 0xA0});
}

std::vector<u8> join(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Each unit is checked for all three results, so a unit without a usable SEI must also report a
// count of 0.
TEST(RecoveryPoint, StartPointsInAccessUnits) {
    BitWriter hevcSei;
    // HEVC codes the recovery distance as a signed value, unlike the unsigned count in H.264, and
    // only two flags follow it.
    hevcSei.se(12);
    hevcSei.bits(0b10, 2);
    // An SEI whose payload has a zero run: 00 00 03 emulation prevention.
    // Then the recovery point: ue(3) = 00100, flags 1000, alignment 1 0...
    const std::vector<u8> escaped =
        nal({0x06}, {0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x06, 0x02, 0x24, 0x40, 0x80});
    struct Case {
        const char* name;
        VideoCodec codec;
        std::vector<u8> unit;
        bool intra;
        bool sei;
        u32 frames;
    };
    // In the escaped unit the first message has size 3, counted without the 03: it covers 00 00
    // 01. Counting the 03 would start the next message one byte early, at 01 06, and miss the
    // recovery point. HEVC types sit in bits 1 to 6 of the first header byte: 0x26 is 19 (IDR),
    // 0x2A is 21 (CRA), 0x4E is 39 (SEI). The MJPEG bytes include what would be an H.264 IDR, so
    // the codec must decide before any start code search.
    const Case cases[] = {
        {"h264 idr with parameter sets", VideoCodec::H264,
         join({nal({0x67}, {0x64, 0x00, 0x1F}), nal({0x68}, {0xEE, 0x3C}), h264_slice(true)}), true, false, 0},
        {"h264 p slice", VideoCodec::H264, h264_slice(false), false, false, 0},
        {"h264 recovery sei 29", VideoCodec::H264, join({h264_recovery_sei(29), h264_slice(false)}), false, true, 29},
        {"h264 recovery sei 0", VideoCodec::H264, join({h264_recovery_sei(0), h264_slice(false)}), false, true, 0},
        {"h264 sei after an escaped message", VideoCodec::H264, join({escaped, h264_slice(false)}), false, true, 3},
        {"h264 other sei only", VideoCodec::H264, nal({0x06}, sei_message(5, std::vector<u8>(16, 0x11))), false,
         false, 0},
        {"h264 sei cut short", VideoCodec::H264, nal({0x06}, {0x06, 0x09, 0x80}), false, false, 0},
        {"h264 sei all 0xff", VideoCodec::H264, nal({0x06}, std::vector<u8>(40, 0xFF)), false, false, 0},
        {"h264 three-byte start codes", VideoCodec::H264, {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9A}, true, false, 0},
        {"hevc idr", VideoCodec::H265, nal({0x26, 0x01}, {0xAF, 0x10}), true, false, 0},
        {"hevc cra", VideoCodec::H265, nal({0x2A, 0x01}, {0xAF, 0x10}), true, false, 0},
        {"hevc trail with recovery sei", VideoCodec::H265,
         join({nal({0x4E, 0x01}, sei_message(6, hevcSei.finish())), nal({0x02, 0x01}, {0xD0})}), false, true, 12},
        {"mjpeg", VideoCodec::Mjpeg, {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 1, 0x65}, false, false, 0},
        {"garbage", VideoCodec::H264, {0x12, 0x34, 0x00, 0x00, 0x02, 0xFF}, false, false, 0},
        {"start code at the very end", VideoCodec::H264, {0x12, 0x00, 0x00, 0x01}, false, false, 0},
    };
    for (const Case& c : cases) {
        const RecoveryPoint p = find_recovery_point(c.codec, c.unit.data(), static_cast<i32>(c.unit.size()));
        EXPECT_EQ(p.intra, c.intra) << c.name;
        EXPECT_EQ(p.recoverySei, c.sei) << c.name;
        EXPECT_EQ(p.recoveryFrameCount, c.frames) << c.name;
    }
    // A null pointer has to be turned away even with a positive size.
    EXPECT_FALSE(find_recovery_point(VideoCodec::H264, nullptr, 100).intra);
}

// One step of a stream through the gate: a frame (idr, recovery SEI with a
// count, or a plain predicted frame), whether a gap precedes it, whether it
// decodes damaged; and whether its picture shows.
struct Step {
    char kind; // 'I' idr, 'R' recovery sei, 'P' predicted
    // Read for 'R' steps only.
    u32 count = 0;
    bool gap = false;
    bool damaged = false;
    bool shown = false;
};

// A recovery SEI with count n at step i lets step i + n show: 'R' with 2 at step 2 holds steps 2
// and 3 and shows step 4. When 'R' 2 is followed by 'R' 5, the earlier target stands, so step 2
// shows and not step 6.
TEST(PictureRecoveryGate, PicturesAfterAGapWaitForAStartPoint) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"clean stream from an idr", {{'I', 0, false, false, true}, {'P', 0, false, false, true}, {'P', 0, false, false, true}}},
        {"join mid-stream: nothing before the idr",
         {{'P', 0, false, false, false}, {'P', 0, false, false, false}, {'I', 0, false, false, true},
          {'P', 0, false, false, true}}},
        {"gap holds back until the next idr",
         {{'I', 0, false, false, true}, {'P', 0, true, false, false}, {'P', 0, false, false, false},
          {'I', 0, false, false, true}, {'P', 0, false, false, true}}},
        {"gap recovers through an intra refresh wave",
         {{'I', 0, false, false, true}, {'P', 0, true, false, false}, {'R', 2, false, false, false},
          {'P', 0, false, false, false}, {'P', 0, false, false, true}, {'P', 0, false, false, true}}},
        {"recovery sei seen before the gap does not count",
         {{'I', 0, false, false, true}, {'R', 1, false, false, true}, {'P', 0, true, false, false},
          {'P', 0, false, false, false}, {'R', 0, false, false, true}}},
        {"a second gap during the countdown starts over",
         {{'R', 3, false, false, false}, {'P', 0, false, false, false}, {'P', 0, true, false, false},
          {'P', 0, false, false, false}, {'P', 0, false, false, false}, {'R', 1, false, false, false},
          {'P', 0, false, false, true}}},
        {"a later sei during the countdown does not push recovery out",
         {{'R', 2, false, false, false}, {'R', 5, false, false, false}, {'P', 0, false, false, true}}},
        {"damage spoils the frames after it",
         {{'I', 0, false, false, true}, {'P', 0, false, true, true}, {'P', 0, false, false, false},
          {'R', 0, false, false, true}, {'P', 0, false, false, true}}},
        {"a damaged idr is not a start point",
         {{'I', 0, false, true, true}, {'P', 0, false, false, false}, {'I', 0, false, false, true}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh gate, which holds pictures back until a first start point, as if
        // a gap had come before the stream.
        PictureRecoveryGate gate(VideoCodec::H264);
        u64 held = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const std::vector<u8> unit = s.kind == 'I'   ? h264_slice(true)
                                         : s.kind == 'R' ? join({h264_recovery_sei(s.count), h264_slice(false)})
                                                         : h264_slice(false);
            // The gap is noted before the frame is admitted, so a start point in this same frame
            // would count as coming after the loss.
            if (s.gap) {
                gate.noteGap();
            }
            // The decision is the frame's own; damage found while decoding
            // it spoils what follows.
            const bool shown = gate.admit(unit.data(), static_cast<i32>(unit.size()));
            EXPECT_EQ(shown, s.shown) << c.name << ", frame " << i;
            // Counts what the gate answered, not what the table expects, so the comparison with
            // heldBack() tests the gate's own bookkeeping.
            held += shown ? 0 : 1;
            if (s.damaged) {
                gate.noteDamaged();
            }
        }
        EXPECT_EQ(gate.heldBack(), held) << c.name;
    }
}

// Neither a gap nor damage may change the answer or put the gate into recovery, as no JPEG picture
// refers to another.
TEST(PictureRecoveryGate, MotionJpegPicturesStandAlone) {
    PictureRecoveryGate gate(VideoCodec::Mjpeg);
    const std::vector<u8> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_TRUE(gate.admit(jpeg.data(), 4));
    gate.noteGap();
    gate.noteDamaged();
    EXPECT_TRUE(gate.admit(jpeg.data(), 4));
    EXPECT_FALSE(gate.recovering());
}

// x264's gradual intra refresh: one IDR, then a recovery point SEI opening
// each refresh wave; after a lost frame the pictures return once a wave
// that began after the loss is through.
class IntraRefreshClip : public test::TempFolderTest {};

TEST_F(IntraRefreshClip, LostFrameShowsAgainAfterTheNextWave) {
    const std::string clip = test::make_h264_clip(root(), "refresh", "testsrc2=size=320x240:rate=25", 40,
                                                  "-pix_fmt yuv420p -x264-params keyint=10:intra-refresh=1");
    ASSERT_FALSE(clip.empty());
    const std::vector<std::vector<u8>> units = test::split_access_units(test::read_bytes(clip));
    // One unit per frame is needed below, where positions in units are used as frame numbers.
    ASSERT_EQ(units.size(), 40u);
    std::vector<size_t> waves;
    for (size_t i = 0; i < units.size(); ++i) {
        const RecoveryPoint p = find_recovery_point(VideoCodec::H264, units[i].data(), static_cast<i32>(units[i].size()));
        EXPECT_EQ(p.intra, i == 0) << "frame " << i;
        if (p.recoverySei) {
            // A count above 0 shows that the picture is refreshed over several frames, so the wait
            // below is really exercised.
            EXPECT_GT(p.recoveryFrameCount, 0u) << "frame " << i;
            EXPECT_LT(p.recoveryFrameCount, 20u) << "frame " << i;
            waves.push_back(i);
        }
    }
    ASSERT_GE(waves.size(), 2u) << "no refresh waves in the clip";

    // Frame 3 lost: nothing shows until the first wave after it is through.
    PictureRecoveryGate gate(VideoCodec::H264);
    // 0 means nothing shown yet. It cannot clash with a real result, since frame 0 comes before
    // the loss.
    size_t firstShownAfterLoss = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 3) {
            gate.noteGap();
            // The lost unit never reaches the gate; it learns of the loss through noteGap() alone.
            continue;
        }
        const bool shown = gate.admit(units[i].data(), static_cast<i32>(units[i].size()));
        if (i < 3) {
            EXPECT_TRUE(shown) << "frame " << i;
        } else if (shown && firstShownAfterLoss == 0) {
            firstShownAfterLoss = i;
        } else if (firstShownAfterLoss != 0) {
            EXPECT_TRUE(shown) << "frame " << i << " after the stream recovered";
        }
    }
    size_t wave = 0;
    for (size_t w : waves) {
        // Strictly after 3: an SEI in the lost frame would have been lost with it. waves is in
        // ascending order, so the first match is the earliest.
        if (w > 3) {
            wave = w;
            break;
        }
    }
    ASSERT_NE(wave, 0u);
    const RecoveryPoint p = find_recovery_point(VideoCodec::H264, units[wave].data(), static_cast<i32>(units[wave].size()));
    // A wave starting at frame 10 with a count of 9 would have to show first at frame 19, neither
    // sooner nor later.
    EXPECT_EQ(firstShownAfterLoss, wave + p.recoveryFrameCount);
}

} // namespace
} // namespace Kavo
