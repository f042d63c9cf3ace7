#pragma once
// Per-link statistics of a network manager for the links panel:
//
// - traffic graphs (LinkStatsGraph): packets and kilobits per second,
//   received and sent, per packet type, sampled every 50 ms from the link's
//   counters and smoothed;
// - packet arrival (LinkArrivalStats): one entry per received datagram
//   (ExtendedLinkStat from the network side), drawn as an image with one row
//   per video frame (newest at row 0) and time across;
// - the extended statistics chunks (extended_stats_chunk.h) that a raw
//   recording stores and that its playback feeds back
//   (ExtendedLinkStatsSet::pushFromRawRecording).
//
// Threads: the graphs are render-thread only; ExtendedLinkStatsSet is shared
// between the render thread and a playback thread behind one lock.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "network/extended_stats_chunk.h"
#include "network/network_manager_threaded_api.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"
#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo {

// --- Traffic graphs ---

// Packet types in graph order: Lltp, Audio, ComChannel, Feedback,
// ZirodavaStats, Configurator (KeepAlive and P2P are not counted).
inline constexpr i32 kLinkStatsSeriesCount = 6;
inline constexpr i32 kLinkStatsHistory = 256;
inline constexpr r32 kLinkStatsSamplePeriod = 0.05f; // seconds
extern const char* const kLinkStatsSeriesNames[kLinkStatsSeriesCount];

struct LinkStatsGraph {
    u64 previous[kLinkStatsSeriesCount] = {};
    r32 smoothed[kLinkStatsSeriesCount] = {};
    PodRingbuf<r32> history[kLinkStatsSeriesCount];
    LinkStatsGraph();
};

// One sample: each type's increase since the last sample, smoothed (0.07 of
// the step), divided by the period and the divisor (1 for packets, 125 for
// kilobits from bytes), is appended to its history.
void link_stats_graph_push(LinkStatsGraph* graph, const u64 counters[kLinkStatsSeriesCount], r32 period,
                           r32 divisor);
// Series the graph widget shows: those whose history mean is not ~0.
std::vector<i32> link_stats_graph_shown_series(const LinkStatsGraph& graph);

struct LinkStatsGraphs {
    Timer sampleTimer;
    LinkStatsGraph rxPackets; // counter column 0
    LinkStatsGraph rxBitrate; // 1
    LinkStatsGraph txPackets; // 2
    LinkStatsGraph txBitrate; // 3
};
// When more than 50 ms passed: one sample of every column the network side
// answers (counters(column, out) false: no such link), then the timer restarts.
void link_stats_graphs_sample(LinkStatsGraphs* graphs,
                              const std::function<bool(i32 column, u64* counters)>& counters);

// --- Packet arrival ---

struct ExtendedStatEntry {
    ExtendedLinkStat stat;
    bool recorded = false; // already copied into a raw recording
};

// The remote streamer's stream feedback summary at one moment; the image
// uses value 1, the smoothed channel usage.
struct FeedbackSample {
    r64 sampleTime = 0.0;
    r32 feedback[6] = {};
};
inline constexpr i32 kFeedbackSamples = 1000;
inline constexpr size_t kMaxPlaybackEntries = 100000; // entries kept per link on playback

struct PacketArrivalImage {
    i32 width = 0;
    i32 height = 0;
    std::vector<u8> rgb; // height rows of width pixels, row 0 the newest frame
};

// Appends `fresh` (one link's new records, arrival order) to `entries`,
// drops LLTP entries left from before a frame counter restart, and draws the
// image when more than two frames are known and their times give a scale;
// then forgets entries older than the oldest drawn frame. No image (and no
// trimming) with two frames or fewer; no image when every kept frame is a
// single packet and no two start less than 1 s apart (no time scale).
std::optional<PacketArrivalImage> update_packet_arrival(std::deque<ExtendedStatEntry>* entries,
                                                        const std::vector<ExtendedLinkStat>& fresh,
                                                        const PodRingbuf<FeedbackSample>& feedback, i32 width,
                                                        i32 height);

// Per link: its entries and its image. One per link of the manager's list.
struct LinkArrivalStats {
    std::deque<ExtendedStatEntry> entries;
    Texture image; // empty until first drawn
};

// The manager's "extendedLinkStats": every access holds its lock.
class ExtendedLinkStatsSet {
public:
    ExtendedLinkStatsSet() = default;

    // Keeps one LinkArrivalStats per link (new ones empty, extra ones dropped).
    void resize(i32 linkCount);
    i32 linkCount();

    // One link's update on the render thread: new records in, image drawn
    // and uploaded (a W x H RGB texture, linear with mipmaps). Needs GL.
    void update(i32 link, const std::vector<ExtendedLinkStat>& fresh,
                const PodRingbuf<FeedbackSample>& feedback, i32 width, i32 height);

    // Entries not yet recorded, marked recorded, as a chunk (link statistics on).
    std::vector<u8> takeUnrecordedChunk();

    // A recorded chunk played back (any thread). Malformed chunks are logged
    // and ignored; records of links beyond the list are skipped; entries
    // newer than the chunk's newest record go (a jump backwards).
    void pushFromRawRecording(const u8* data, i32 size);

    // Runs f with the lock held.
    void withLinks(const std::function<void(std::vector<LinkArrivalStats>&)>& f);

private:
    Mutex<std::vector<LinkArrivalStats>> links_{"NetworkManager::extendedLinkStats"};
};

// --- Packet arrival in the scene ---

class ImDrawRenderer;

// Name of the entity on which link `index`'s packet-arrival image is shown
// ("link_stat_" and the index).
std::string link_stats_entity_name(i32 index);

// Draws the packet-arrival image of every link below `linkCount` that has one
// and a placement (the world matrix of its entity; empty: none): a quad one
// unit high and as wide as the image's aspect, turned a quarter about z so
// that frames run across and time upwards, under `viewProjection`. Render
// thread (GL).
void draw_link_stats_entities(ExtendedLinkStatsSet& set, ImDrawRenderer* renderer, i32 linkCount,
                              const std::function<std::optional<Mat4>(i32 link)>& placement,
                              const Mat4& viewProjection, Vec4i viewport);

} // namespace Kavo
