/*
 * Turns running totals into log lines, one set about every second while the program runs and a
 * last set at its end. collect_player_counters sums the open captures into a PlayerCounters, the
 * form that RunReport::update and logTotals take. Between reports RunReport keeps the time, the
 * counters and the bits asked as they stood at the last one, and replaces the three together so
 * that both rates cover the same span. Frame rate and bit rate are per second; losses, repairs and
 * start points are printed as running totals.
 */
#include "kavo_zirodava/run_report.h"

#include <algorithm>
#include <cstdio>

#include "modules/video_capture/video_capture_lltp.h"
#include "modules/video_capture/video_capture_raw_recording.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"

namespace Kavo {

// Cuts the tail at "###" first, then the front up to "Output (", so the second search sees just
// the visible text. For example "* Output (1280x720)###out" becomes "Output (1280x720)". A header
// with neither marker comes back unchanged.
std::string plain_output_header(const std::string& header) {
    std::string text = header;
    const size_t id = text.find("###");
    if (id != std::string::npos) {
        text.resize(id);
    }
    const size_t start = text.find("Output (");
    if (start != std::string::npos) {
        text.erase(0, start);
    }
    return text;
}

// framesRefused is printed in the losses line but not summed here, because a refused frame is also
// counted as a decode error. framesLost is not summed either; the terms are the separate stages
// where a frame can go missing.
bool PlayerCounters::anyLoss() const {
    return framesUnseen + framesUnrepaired + framesTrimmed + receiveQueueOverflows + frameGaps + decoderDropped +
               framesSkipped + decodeErrors + picturesHeldBack >
           0;
}

// The casts match %llu whatever type u64 is on the platform; a counter added to the line needs its
// cast in the same position as its conversion.
std::string player_losses_line(const PlayerCounters& p) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "Player losses: %llu frames never arrived, %llu unrepaired, %llu trimmed, %llu datagrams over the "
                  "receive queue, %llu frame gaps, %llu dropped at the decoder, %llu skipped by the decoder to catch "
                  "up, %llu decode errors, %llu pictures held back, %llu refused for their picture size",
                  static_cast<unsigned long long>(p.framesUnseen), static_cast<unsigned long long>(p.framesUnrepaired),
                  static_cast<unsigned long long>(p.framesTrimmed),
                  static_cast<unsigned long long>(p.receiveQueueOverflows),
                  static_cast<unsigned long long>(p.frameGaps), static_cast<unsigned long long>(p.decoderDropped),
                  static_cast<unsigned long long>(p.framesSkipped), static_cast<unsigned long long>(p.decodeErrors),
                  static_cast<unsigned long long>(p.picturesHeldBack),
                  static_cast<unsigned long long>(p.framesRefused));
    return line;
}

// If the shown count went down, a capture restarted from zero, and the new count alone is taken as
// the frames of this period: 500 then 20 gives 20, not a huge unsigned difference. Normally 1000
// then 1060 over 1.0 s gives 60 fps. A period of zero or less gives 0 fps instead of a division by
// zero.
PlayerFigures player_figures(const PlayerCounters& before, const PlayerCounters& now, r64 seconds) {
    PlayerFigures figures;
    const u64 shown =
        now.picturesShown >= before.picturesShown ? now.picturesShown - before.picturesShown : now.picturesShown;
    figures.fps = seconds > 0.0 ? static_cast<r64>(shown) / seconds : 0.0;
    // Lost and repaired are passed on as totals; only the pictures shown are turned into a rate.
    figures.lost = now.framesLost;
    figures.repaired = now.framesRepaired;
    return figures;
}

bool RunReport::update(r64 now, const StreamerFigures& streamer, const PlayerCounters& player) {
    // The first call has nothing to compare with: it stores the baseline and logs nothing, so the
    // first lines come at least one period later. The negative start value of last_ marks this
    // state.
    if (last_ < 0.0) {
        last_ = now;
        previous_ = player;
        previousBitsAsked_ = streamer.bitsAsked;
        return false;
    }
    const r64 elapsed = now - last_;
    if (elapsed < kPeriodSeconds) {
        return false;
    }
    const PlayerFigures figures = player_figures(previous_, player, elapsed);
    char line[512];
    // Cleared only once a report is certain, so lastLines() keeps the previous report through
    // calls that return early.
    lines_.clear();
    // The bit rate divides by the time that really passed, not by the nominal second: 5,000,000
    // more bits over 1.25 s print as 4.000 Mbps. A total that fell, as after a restart, is held at
    // zero. snprintf cuts the line to the buffer if the header is very long.
    std::snprintf(line, sizeof(line),
                  "%s, bitrate factor %.2f, round trip %.1f ms, %llu start points, loss penalty %.1f kB, "
                  "asked of the encoder %.3f Mbps",
                  streamer.header.c_str(), static_cast<r64>(streamer.bitrateFactor),
                  static_cast<r64>(streamer.roundTripMs), static_cast<unsigned long long>(streamer.startPoints),
                  static_cast<r64>(streamer.lossPenaltyKb),
                  std::max(0.0, streamer.bitsAsked - previousBitsAsked_) / elapsed / 1.0e6);
    lines_.emplace_back(line);
    std::snprintf(line, sizeof(line), "Player: %.1f fps, %llu frames lost, %llu frames repaired", figures.fps,
                  static_cast<unsigned long long>(figures.lost), static_cast<unsigned long long>(figures.repaired));
    lines_.emplace_back(line);
    if (player.anyLoss()) {
        lines_.push_back(player_losses_line(player));
    }
    for (const std::string& text : lines_) {
        // The text goes in as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        KAVO_LOG_INFO("%s", text.c_str());
    }
    // The next period starts from this call, not from last_ plus one second; after a long stall
    // one report covers the whole gap and no burst of late ones follows.
    last_ = now;
    previous_ = player;
    previousBitsAsked_ = streamer.bitsAsked;
    return true;
}

// Uses no baseline and leaves the one of update alone; it does replace the lines that lastLines()
// returns.
void RunReport::logTotals(u64 framesSent, const PlayerCounters& player) {
    char line[256];
    lines_.clear();
    std::snprintf(line, sizeof(line), "Totals: frames sent %llu", static_cast<unsigned long long>(framesSent));
    lines_.emplace_back(line);
    std::snprintf(line, sizeof(line),
                  "Totals: frames shown %llu, frames lost %llu, frames repaired %llu, pictures decoded %llu",
                  static_cast<unsigned long long>(player.picturesShown),
                  static_cast<unsigned long long>(player.framesLost),
                  static_cast<unsigned long long>(player.framesRepaired),
                  static_cast<unsigned long long>(player.picturesDecoded));
    lines_.emplace_back(line);
    for (const std::string& text : lines_) {
        KAVO_LOG_INFO("%s", text.c_str());
    }
}

// Starts from zeros on each call, so a capture that has been closed drops out of the sums, and the
// totals can fall between two calls; player_figures copes with that for the frame rate.
PlayerCounters collect_player_counters(const EntityRegister& entities) {
    PlayerCounters totals;
    for (VideoCaptureBase* capture : entities.getVideoCaptures()) {
        // A recording played back shows its pictures too: its frame rate is
        // the player's while it plays, with nothing lost on a link.
        if (auto* recording = dynamic_cast<VideoCaptureRawRecording*>(capture)) {
            totals.picturesShown += recording->getPicturesShown();
            totals.picturesDecoded += recording->getPicturesPlayed();
            continue;
        }
        auto* lltp = dynamic_cast<VideoCaptureLltp*>(capture);
        // Captures of other kinds add nothing.
        if (lltp == nullptr) {
            continue;
        }
        const LltpCaptureCounters counters = lltp->getCounters();
        totals.framesDelivered += counters.framesDelivered;
        totals.framesLost += counters.framesLost;
        totals.framesRepaired += counters.framesRepaired;
        totals.framesUnseen += counters.framesUnseen;
        totals.framesUnrepaired += counters.framesUnrepaired;
        totals.framesTrimmed += counters.framesTrimmed;
        totals.receiveQueueOverflows += counters.receiveQueueOverflows;
        totals.frameGaps += counters.frameGaps;
        totals.decoderDropped += counters.decoderDropped;
        totals.framesSkipped += counters.framesSkipped;
        totals.decodeErrors += counters.decodeErrors;
        totals.picturesHeldBack += counters.picturesHeldBack;
        totals.framesRefused += counters.framesRefused;
        totals.picturesShown += counters.picturesShown;
        totals.picturesDecoded += counters.picturesDecoded;
    }
    return totals;
}

} // namespace Kavo
