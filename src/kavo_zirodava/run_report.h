#pragma once
// The program's once-a-second log of what it streams and shows: the
// streamer's output header ("Output (%dx%d, %.01f fps, %.3f Mbps)") with the
// regulator's bitrate factor and round trip and the rate asked of the
// encoder over the second (the bits its frames were given, which the
// render loop's rate moves at a factor held), and the player side's frame
// rate, lost and repaired frames summed over the LLTP captures of the open
// project (zeros without one), the pictures of recordings played back
// counted in the frame rate, which counts pictures shown (not decoded);
// once anything went missing, a third line
// says where, stage by stage. Render thread.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

class Scene;
class EntityRegister;

struct StreamerFigures {
    std::string header; // the streamer's output header, display suffix removed
    r32 bitrateFactor = 0.0f;
    r32 roundTripMs = 0.0f;
    u64 startPoints = 0; // IDR pictures sent because a player lost a frame, since the start
    r32 lossPenaltyKb = 0.0f; // the regulator's weight of the player's lost packets
    r64 bitsAsked = 0.0; // asked of the encoder since the start (RealtimeVideoZirodava::bitsAskedOfTheEncoder)
};

// What the LLTP captures received, summed; totals since they started.
struct PlayerCounters {
    u64 framesDelivered = 0;
    u64 framesLost = 0;
    u64 framesRepaired = 0; // delivered although packets were lost (repaired by FEC)
    // Where frames went missing on the way to the screen (LltpCaptureCounters).
    u64 framesUnseen = 0;
    u64 framesUnrepaired = 0;
    u64 framesTrimmed = 0;
    u64 receiveQueueOverflows = 0;
    u64 frameGaps = 0;
    u64 decoderDropped = 0;
    u64 framesSkipped = 0; // left undecoded when the decoder fell behind
    u64 decodeErrors = 0;
    u64 picturesHeldBack = 0;
    u64 framesRefused = 0; // for their picture size, before decoding (also decode errors)
    // Pictures the decoders (and recordings played back) handed to the render
    // thread, and of them those it uploaded for drawing: the frames shown,
    // which the frame rate counts (a render thread that falls behind shows
    // fewer than are decoded). Never counted from frames received: bogus
    // frames (a sender forging the streamer's address) are delivered whole
    // but decode to nothing.
    u64 picturesDecoded = 0;
    u64 picturesShown = 0;

    bool anyLoss() const;
};

struct PlayerFigures {
    r64 fps = 0.0;
    u64 lost = 0;
    u64 repaired = 0;
};

// The panel header without icon and ImGui id: "Output (...)".
std::string plain_output_header(const std::string& header);

// Per-second figures of the player side from two totals `seconds` apart (a
// capture that restarted counts from zero again: no negative rates).
PlayerFigures player_figures(const PlayerCounters& before, const PlayerCounters& now, r64 seconds);

class RunReport {
public:
    static constexpr r64 kPeriodSeconds = 1.0;

    // True when the next update will log (the figures are worth gathering).
    bool due(r64 now) const { return last_ < 0.0 || now - last_ >= kPeriodSeconds; }
    // Logs both lines (and the losses line once there are losses) when a
    // period has passed since the last report; true when it did.
    bool update(r64 now, const StreamerFigures& streamer, const PlayerCounters& player);
    // The totals of the whole run, logged once at its end: frames the
    // streamer sent, and the player's frames shown, lost and repaired, and
    // its pictures decoded.
    void logTotals(u64 framesSent, const PlayerCounters& player);
    // The last lines logged (tests).
    const std::vector<std::string>& lastLines() const { return lines_; }

private:
    r64 last_ = -1.0;
    PlayerCounters previous_;
    r64 previousBitsAsked_ = 0.0;
    std::vector<std::string> lines_;
};

// "Player losses: ..." with the stage totals.
std::string player_losses_line(const PlayerCounters& player);

// Totals of the LLTP captures of the register's entities.
PlayerCounters collect_player_counters(const EntityRegister& entities);

} // namespace Kavo
