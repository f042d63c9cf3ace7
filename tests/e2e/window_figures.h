#pragma once
// What the player showed of a window of source frames, in the stream's own
// terms: the source frames (the stamp counters) shown at least once, the
// longest run of them never shown and the longest time without a new
// picture, the frames the player decoded but never showed, and its own
// counts of frames given up. Drawn from the probe log (stamp_summary.h's
// read_probe_log) and the player's "Player losses:" lines.

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/picture_check.h"
#include "e2e/stamp_summary.h"

namespace Kavo::e2e {

// The player's "Player losses:" line (all zero without one).
struct PlayerLosses {
    u64 neverArrived = 0;
    u64 unrepaired = 0;
    u64 trimmed = 0;
    u64 queueOverflows = 0;
    u64 gaps = 0;
    u64 decoderDropped = 0;
    u64 skipped = 0;
    u64 decodeErrors = 0;
    u64 heldBack = 0;
    // Frames the reassembly gave up (incomplete or unrepaired, or pushed out).
    u64 givenUp() const { return unrepaired + trimmed; }
};
PlayerLosses last_player_losses(const std::string& log);

// What the player showed of the source frames [first, end).
struct WindowFigures {
    u32 first = 0;
    u32 end = 0;
    u64 shown = 0;             // distinct counters of the window shown with a valid stamp
    u32 longestDarkFrames = 0; // the longest run of the window's counters never shown
    // The longest time without a new picture while the window's frames
    // were due (render times): between two of its new pictures, and at its
    // edges from when its first frame was due (or the last new picture
    // before it, if later) and up to when the frame after its last was due
    // (or the first new picture after it, if sooner).
    double longestDarkS = 0.0;
    // The window's frames the player's decoders handed to its render thread
    // and it never showed because a newer picture came before its next
    // render (passed over): what a machine too slow to render every frame
    // misses.
    u64 decodedUnshown = 0;
    // The window's frames handed over that never showed though a render
    // came before a newer picture: lost in the player, never forgiven.
    u64 decodedLost = 0;
    // The window's source frames the streamer put out (distinct counters of
    // its output, read by its own probe): a streamer too slow for every
    // source frame passes over some before they are encoded. 0: not known,
    // every frame of the window counts.
    u64 sent = 0;
    // Whether a once-a-second report of the streamer while the window's
    // frames went out named an output smaller than the stream's ("Output
    // (WxH, ..."): a quality mode below the highest scales the picture down
    // and skips frames, which the frames put out would not show as missing.
    bool outputScaledDown = false;
    StampSummary latency; // of the records rendered while the window's frames came
    PlayerLosses lossesBefore;
    PlayerLosses lossesAfter;
    u64 droppedByRules = 0;
    u64 cleanAgainNanos = 0;   // when the link was made clean after the window (stamp clock); 0: kept
    u32 cleanAgainCounter = 0; // the first source frame pushed after that
    // The window's pictures off their source frames (picture_check.h):
    // damaged (cells of another frame's) and coded coarsely.
    std::vector<DamagedPicture> damaged;
    std::vector<DamagedPicture> coarse;
    std::string damagedText;
    std::string coarseText;
    // Whether the streamer sent a start point at a regulated-down rate while
    // the window's frames went out: only then may a picture be coarse
    // (impaired_pair.h's measure says).
    bool startPointAtLowRate = false;
    double shownShare() const { return end > first ? static_cast<double>(shown) / (end - first) : 0.0; }
    double unshownShare() const {
        return end > first ? static_cast<double>(decodedUnshown) / (end - first) : 0.0;
    }
    // Of the frames the streamer put out, the share the player brought to
    // its render thread: shown, or decoded and passed over for a newer
    // picture before the next render (never those decoded and lost).
    double broughtShare() const {
        const u64 out = sent != 0 ? sent : (end > first ? end - first : 0);
        return out != 0 ? static_cast<double>(std::min<u64>(shown + decodedUnshown, out)) / static_cast<double>(out)
                        : 0.0;
    }
    u64 givenUp() const { return lossesAfter.givenUp() - lossesBefore.givenUp(); }
    std::string text() const;
};

// `readAtNanos`: when the records were read (stamp clock), the latest time
// they say anything about: a dark run that lasts to the window's end counts
// up to when the frame after its last was due, or up to then if sooner,
// whether or not the player rendered anything after its last new picture.
// 0: not known; the last record bounds it.
WindowFigures window_figures(const std::vector<ProbeRecord>& records, u32 first, u32 end, u64 readAtNanos = 0);

// The window's figures from the probe log at `probeLog` as it stands now
// (read at the stamp clock's now: a dark run to the window's end counts up
// to the reading, see window_figures), its pictures judged (judge_pictures).
WindowFigures judged_window_figures(const std::string& probeLog, u32 first, u32 end, SourceGrids& grids);

// The distinct source frames [first, end) with a valid stamp in the records
// of the streamer's own probe (its output, as it was encoded).
u64 frames_put_out(const std::vector<ProbeRecord>& streamerRecords, u32 first, u32 end);

// The window's pictures off their source frames, judged over the whole
// picture (picture_check.h), into w's damaged and coarse ones and their texts.
void judge_pictures(const std::vector<ProbeRecord>& records, SourceGrids& grids, WindowFigures* w);

// A start point sent at a regulated-down rate (a bitrate factor below this)
// may leave its last rows at the coarsest quantiser for a few frames.
inline constexpr double kRegulatedDownFactor = 0.9;
// Whether the streamer's once-a-second reports logged in [from, to) of its
// log count a start point more than the report before them while the
// bitrate factor (of either report) was below kRegulatedDownFactor.
bool start_point_at_low_rate(const std::string& streamerLog, size_t from, size_t to);

// The one rule for the pictures the player showed of a window: none has
// cells of another frame's, and none is off its frame at all unless the
// window's condition may regulate the stream's rate down (`rateMayFall`: a
// cap, a blackout, losses the repair cannot make good, and what follows
// them) and the streamer sent a start point at such a rate meanwhile
// (w.startPointAtLowRate). "" when the window holds to it, else what broke it.
std::string off_pictures_fault(const WindowFigures& w, bool rateMayFall);

// The least share of the frames the streamer put out that a window where
// the link costs none of them brings to the player (broughtShare). What
// either end passed over for a newer picture is the machine's, counted in
// the window itself: the streamer's render loop before encoding, the
// player's between two renders. A render thread that wakes late passes over
// more where jitter bunches the pictures than in a clean window (32-121 of
// 450 frames under jitter against 7-69 of 300 clean beside a load of
// 120-155, where the streamer put out half of the source frames). Frames
// lost between the encoder and the player's decoder, or decoded and lost
// with a render to show them, are never forgiven.
inline constexpr double kBroughtFloor = 0.95;

// Whether a report in [from, to) of the streamer's log names an output
// smaller than width x height.
bool output_scaled_down(const std::string& streamerLog, size_t from, size_t to, i32 width, i32 height);

// The rule of a window where the link costs nothing: it brought
// kBroughtFloor of the frames the streamer put out to the player, and the
// streamer put them out at the stream's own size (and so its rate). "" when
// the window holds to it, else what broke it.
std::string costs_nothing_fault(const WindowFigures& w);

} // namespace Kavo::e2e
