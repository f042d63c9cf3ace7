#pragma once
// Panel pieces of a panorama video's property panel that need the scene
// model and the captures: the chroma key editor (with the entity whose key
// is cloned) and the per-capture "Statistics" node with frame-time graphs.
// Render thread, inside a Dear ImGui frame; drawn with the program's widget
// set. The interval maths are free functions so they can be checked alone.

#include <vector>

#include "config/panorama_video_settings.h"
#include "utils/pod_ringbuf.h"
#include "utils/types.h"

namespace Kavo {

class EntityRegister;
class ImageTransferApi;
class VideoCaptureBase;

// A stream's delay editor (panorama videos, remote streamers): without a
// transfer a greyed "Delay" node; else the tree node "Delay" with "Delay"
// on `delayFrames` (0 to 20000 frames, edits clamped) and the transfer's
// delay state: "Buffering" while it fills, the delay in seconds at its frame
// interval, and a memory warning coloured by the length above 15 frames.
void draw_image_transfer_delay_gui(i32* delayFrames, ImageTransferApi* transfer);

// The chroma key section ("Chroma Key###_chroma_key", "(Active)" while on):
// "Enable", the entity whose key is cloned (panorama videos of the register;
// no selector without a register), colour, HSV sensitivity and the three
// linked thresholds, kept cut < blend < colour by at least 0.001.
void draw_chroma_key_gui(Config::PanoramaVideoSettings* settings, EntityRegister* reg);

// Which threshold the user changed; the others follow.
enum class ChromaThreshold : i32 { Cut = 0, Blend = 1, Color = 2 };
// The linked thresholds after `changed` was edited: a cut that reached the
// blend pushes the blend up by 0.001; a blend that reached the cut pulls the
// cut down by 0.001 (not below 0), one that reached the colour threshold
// pushes it up by 0.001.
void follow_chroma_thresholds(Config::ChromaKeyData* key, ChromaThreshold changed);

enum StatisticsUnit : i32 { StatisticsUnitFps = 0, StatisticsUnitMsPerFrame = 1 };

// Milliseconds between neighbouring frame arrivals (seconds, oldest first)
// that differ by more than 1 us, their smallest and largest value, and, when
// the newest arrival is more than 0.1 s before `now`, that gap appended
// (which leaves smallest and largest alone).
struct CaptureFrameIntervals {
    std::vector<r32> valuesMs;
    r32 smallestMs = 0.0f;
    r32 largestMs = 0.0f;
};
CaptureFrameIntervals capture_frame_intervals(const PodRingbuf<r64>& arrivals, r64 now);

// What the statistics line and graph show: absent (fewer than 10 values), or
// the values, the mean of the last 10 and the graph's top in the unit
// (1000 / x for fps).
struct CaptureRateSummary {
    bool shown = false;
    std::vector<r32> values;
    r32 average = 0.0f;
    r32 maximum = 0.0f;
};
CaptureRateSummary capture_rate_summary(const CaptureFrameIntervals& intervals, StatisticsUnit unit);

// The "Statistics" tree node: the "Unit" combo when a unit is given, then per
// capture its line "label: WxH, format (kind), average unit" and a graph of
// every value across the label and widget columns. A capture without an
// image transfer shows nothing, one of an unspecified kind "label: -", one
// that has not received frames an orange line. A capture whose stream is not
// among `streams` is labelled by its stream id.
void draw_video_capture_statistics_gui(StatisticsUnit* unit, const std::vector<VideoCaptureBase*>& captures,
                                       Slice<const Config::PanoramaVideoStream> streams);

} // namespace Kavo
