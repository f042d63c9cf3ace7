#pragma once
// The limits the regulator sets on its factor besides its two controllers
// (factor_bounds.cpp): the cut to what a saturated link delivers, the quick
// climb on a link far below its target usage, the ceiling a cut leaves, and
// what a silent link does to the factor. Shared by the feedback thread's
// bookkeeping (zirodava_bandwidth_control.cpp) and the bounds themselves.

#include <cstddef>

#include "utils/types.h"

namespace Kavo::regulator_bounds {

// A link that carries less than the stream: its frames take their whole
// interval to arrive (the player's channel usage near 1, with the packets
// lost reckoned in) report after report, its queue grows and then drops
// packets. The controllers alone come down from there in seconds and, their
// loss penalty still counting the dropped packets, go on down to nothing
// (the factor swung between 0 and 1 under a fixed cap, the picture starved
// for seconds each time). So the factor is cut at once below what the link
// delivered (what reached the player of the frames reported within the
// rate window against those frames at a factor of 1: the player's count of
// arrived packets where it sends one, else each frame less its lost
// packets), the losses up to then count as answered, and the controllers go
// on from there.
constexpr r32 kSaturatedUsage = 0.95f;
constexpr std::size_t kUsageRun = 4;
constexpr r64 kRateWindowSeconds = 0.5;
// Reports of the window that measure the link as rates (see deliveredFactor).
constexpr long kSpanReports = 4;
// A cut waits for this many reports of the window from the first full one
// on: at a cap's onset four reports (the least that shows a full link) are
// mostly the arrivals of the packets its queue held, and the cut read the
// link a third high; twice as many bring the arrivals of a full queue.
constexpr long kCutReports = 8;
// After a cut whose queue has drained (a frame sent after it came whole),
// a link that carries less than this share of the factor sent while its
// usage stays at kOverrunUsage of the channel or more is full too, and is
// cut again: with the cap's losses counted, a frame's usage under a cap
// stays at 0.6 to 0.9 while the link drops a tenth or more of what is sent
// (a cut to 0.29 where the encrypted link carried about 0.25 went on at
// 2.08 Mbit/s under a cap of 2, the controllers alone taking it down to
// 0.20 over 5 s).
constexpr r32 kOverrunShare = 0.9f;
constexpr r32 kOverrunUsage = 0.6f;
// A cut shows in the reports after a round trip and the queue's drain: the
// climb and the ceiling's rise wait this long after one. Losses of the
// frames sent before a cut (and of those behind the queue it met, until a
// frame sent after it comes whole) count as answered for
// kAnsweredLossSeconds.
constexpr r64 kCutHoldSeconds = 1.0;
// A link still full this long after a cut is cut again, measured afresh:
// a cap's onset is measured among the frames its queue let through whole
// while it filled and those it starved once full, which can read high by
// half. Each frame counts at the factor it was sent at, so the frames sent
// before the last cut measure the link as well as those after; a second a
// cut, a cap at a quarter of the stream took four cuts and 4 s to meet.
constexpr r64 kCutAgainSeconds = 0.5;
constexpr r64 kAnsweredLossSeconds = 5.0;
constexpr r32 kDeepestCut = 0.1f;
constexpr r32 kLeastCut = 0.97f;
// What a cut measured (the factor at which the stream fills the link) stays
// the factor's ceiling: the cut goes to this share of it, which drains the
// link's queue and leaves it room, and neither the climb nor the
// controllers take the factor above that again (the climb went on past the
// link's rate within a second, the next cut followed, the factor swung
// 0.16 to 0.40 and back every second). The ceiling goes when the link shows
// room at it (far below its target usage, as for the climb: a cap lifted)
// and rises by kCeilingRisePerSecond while the link stays well under its
// target usage there (kRoomUsage): a cut can measure low (frames the player gave up bring no
// report, so their bytes count as not delivered; under a 2 Mbit/s cap on a
// 6.2 Mbit/s stream one cut went to 0.19 where the link carried 0.27, and
// the controllers alone took 5 s to get there). At 5 % a second a cut a
// tenth low is made good within about 2 s, and the rise stops once the
// reports show the link near its target usage; a link that queues nothing
// under its rate shows no more than that, and the rise goes on to the
// link's rate and the next cut. At 15 % a second a cut to 0.19 where the
// link carried 0.26 went on to 0.26 within 4 s: the factors of the seconds
// after a cap spread over a fifth of their mean, where a steady rise of at
// most 9 % a second keeps five seconds of it within a fifth.
constexpr r32 kCeilingShare = 0.8f;
constexpr r64 kCeilingRisePerSecond = 1.05;
// The ceiling rises only while the link's usage at it stays below this
// share of the target usage, its last kUsageRun reports and their mean:
// under a 2 Mbit/s cap with a queue that lets a few packets through at
// once, a frame's usage was about 0.4 at 85 % of the cap and 0.5 at 95 %,
// and a rise until 90 % of the target usage (0.45) took the stream to the
// cap within seconds, then the next cut (the factor 0.24, 0.30, 0.24).
constexpr r32 kRoomUsage = 0.6f;
// A link far below its target usage (less than half of it, kUsageRun
// reports in a row) and without losses for a second takes more: the factor
// rises by this much a second (the controllers alone climb for ten seconds
// and more after a cap is lifted), from at least kClimbFloor.
constexpr r64 kClimbPerSecond = 3.0;
constexpr r32 kClimbFloor = 0.01f;
// The last few percent are the controllers' own.
constexpr r32 kClimbBelow = 0.95f;
constexpr r64 kQuietLossSeconds = 1.0;
// Reports come once a frame; none for this long is a link that is out (or
// held up), and the controllers hold.
constexpr r64 kSilentLinkHoldSeconds = 0.25;
// No report for this long: the link is out, and the stream goes into it at
// a falling share of the factor held (halved each further second, down to
// kBlindFloor of it) instead of at full rate; key frames made while no
// feedback comes are bound by it too. When reports come again the factor
// climbs back to the factor held at kClimbPerSecond, unless a cut comes
// first.
constexpr r64 kBlindSeconds = 1.0;
constexpr r32 kBlindFloor = 0.1f;

} // namespace Kavo::regulator_bounds
