/*
 * Receives a packed video stream over network links, or replays a recording of one, and presents
 * each video packed into it as a capture of its own. Each doUpdate runs the main capture, swaps
 * its image in, reads the frame's metadata, matches the list of packed videos to it and tells the
 * sender which regions and sizes are wanted. The same update feeds the feedback, recorder, link
 * statistics and audio, and builds the draw list that doDraw later renders. All of this shares one
 * Impl, whose member order matters because network, recorder and reader threads are used through
 * raw pointers. In playback, reader threads push recorded blocks into the feedback, audio link and
 * arrival records, so they must be joined before those go.
 */
#include "entity/remote_zirodava.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "entity/panorama_video/capture_settings_gui.h"
#include "entity/entity_factory.h"
#include "entity/remote_zirodava_playback.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "modules/realtime_audio/realtime_audio_playback_api.h"
#include "modules/video_capture/video_capture_clone.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "modules/video_capture/video_capture_raw_recording.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "network/extended_stats_chunk.h"
#include "network/link_statistics.h"
#include "network/links_panel.h"
#include "network/network_manager_service.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "sync/gpu_drop_detector.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/network_utils.h"
#include "utils/path.h"
#include "utils/timer.h"
#include "window/window.h"

namespace Kavo {

namespace {

// Number of doUpdate calls the preview texture survives after the properties GUI last drew it. The
// GUI sets the counter back to this value on each draw, and doUpdate counts it down and drops the
// texture at zero.
constexpr i32 kPreviewFrames = 30;

// Takes the kind numbers that group_packed_viewports assigns: 1 for streams with focus entries, 2
// for plain entries with flag 0x20, 0 for the rest. The two functions must change together, since
// an unknown number silently becomes Packed.
RemoteStreamMode mode_of(i32 kind) {
    switch (kind) {
    case 1: return RemoteStreamMode::FocusRegionComposite;
    case 2: return RemoteStreamMode::FullExtent;
    default: return RemoteStreamMode::Packed;
    }
}

// Linear search by stream index, nullptr when there is none. The result points into the vector, so
// it must not be kept across a push_back.
PackedVideoGroup* find_group(std::vector<PackedVideoGroup>& groups, u8 index) {
    for (PackedVideoGroup& group : groups) {
        if (group.streamIndex == index) {
            return &group;
        }
    }
    return nullptr;
}

// Clamping comes before the cast, so out-of-range values saturate instead of wrapping: -5 becomes
// 0 and 70000 becomes 65535, where a bare cast would give 4464.
u16 to_u16(i32 value) {
    return static_cast<u16>(std::clamp(value, 0, 65535));
}

// Low byte first: 0x1234 is appended as 34 12.
void put_u16(std::vector<u8>& out, u16 value) {
    out.push_back(static_cast<u8>(value & 0xff));
    out.push_back(static_cast<u8>(value >> 8));
}

void put_i32(std::vector<u8>& out, i32 value) {
    u8 bytes[4];
    std::memcpy(bytes, &value, 4); // little-endian host
    out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

// Everything after ### alone forms the ImGui id, so the header keeps its open state while the size
// and rate in its text change. An interval of 0.04 s reads "25.0 fps"; a zero interval shows a
// dash instead of dividing by it.
std::string remote_zirodava_video_label(bool textureValid, Vec2i size, bool pictureArrived, r32 frameInterval) {
    char label[128];
    if (!textureValid || !pictureArrived) {
        std::snprintf(label, sizeof(label), "Video (-)###_video");
    } else if (frameInterval > 0.0f) {
        std::snprintf(label, sizeof(label), "Video (%dx%d, %.1f fps)###_video", size.x, size.y,
                      static_cast<r64>(1.0f / frameInterval));
    } else {
        std::snprintf(label, sizeof(label), "Video (%dx%d, - fps)###_video", size.x, size.y);
    }
    return label;
}

// Region and extent are both left, top, right, bottom, and the result gives the part cut from each
// side in that order. An extent of {0, 0, 1000, 500} with region {100, 50, 900, 500} yields 10,
// 10, 10 and 0 percent. Casting the first operand makes the subtractions run in floating point,
// and an extent without width or height yields 0 instead of a division by zero.
Vec4 packed_video_crop_percent(const PackedViewport& entry) {
    const r64 w = static_cast<r64>(entry.extent[2]) - entry.extent[0];
    const r64 h = static_cast<r64>(entry.extent[3]) - entry.extent[1];
    const auto share = [](r64 part, r64 whole) { return whole > 0.0 ? static_cast<r32>(part / whole * 100.0) : 0.0f; };
    return Vec4{share(static_cast<r64>(entry.region[0]) - entry.extent[0], w),
                share(static_cast<r64>(entry.region[1]) - entry.extent[1], h),
                share(static_cast<r64>(entry.extent[2]) - entry.region[2], w),
                share(static_cast<r64>(entry.extent[3]) - entry.region[3], h)};
}

Vec2 remote_zirodava_preview_size(Vec2i texture, Vec2 cursor, Vec2 area, r32 maxWidth, r32 margin) {
    return kavo_texture_preview_size(texture, cursor, area, maxWidth, margin);
}

// Reduces a history to about a quarter of its points in two passes, each averaging pairs and then
// smoothing. {0,0,0,0,4,4,4,4} halves to {0,0,4,4} and smooths to {0,1,3,4}; the second pass
// halves that to {0.5,3.5} and smooths it to {2,2}. An odd last value is dropped at each halving,
// so fewer than four samples give an empty line, which callers must expect.
std::vector<r32> feedback_graph_line(const PodRingbuf<r32>& history) {
    std::vector<r32> values(static_cast<size_t>(std::max(history.len, 0)));
    for (i32 i = 0; i < history.len; ++i) {
        values[static_cast<size_t>(i)] = history.at(i);
    }
    for (i32 pass = 0; pass < 2; ++pass) {
        std::vector<r32> halved(values.size() / 2);
        for (size_t i = 0; i < halved.size(); ++i) {
            halved[i] = (values[2 * i] + values[2 * i + 1]) * 0.5f;
        }
        values = halved;
        // With fewer than two values there is no neighbour to average, and size() - 2 below would
        // wrap around.
        if (values.size() < 2) {
            continue;
        }
        // Smoothing writes to a second buffer, because each output needs its left neighbour in
        // unsmoothed form.
        std::vector<r32> smoothed(values.size());
        smoothed.front() = (values[0] + values[1]) * 0.5f;
        smoothed.back() = (values[values.size() - 2] + values.back()) * 0.5f;
        for (size_t i = 1; i + 1 < values.size(); ++i) {
            // The weights come to 0.25, 0.5 and 0.25. They add up to 1, so a constant history
            // keeps its level and no point can rise above the highest sample.
            smoothed[i] = (values[i - 1] * 0.5f + values[i] + values[i + 1] * 0.5f) * 0.5f;
        }
        values = std::move(smoothed);
    }
    return values;
}

namespace {

constexpr Vec3 kGraphUp{0, 1, 0};
constexpr Vec3 kGraphRight{1, 0, 0};
constexpr Vec3 kGraphNormal{0, 0, 1};
// Panel size in the model's units. The offsets in draw_graph_line and draw_graph_panel are written
// against this 3 by 1 rectangle and have to change along with it.
constexpr Vec2 kGraphPanelSize{3.0f, 1.0f};
constexpr Vec2 kGraphTextBox{2.8f, 0.15f};

// Draws a history as a polyline inside the panel centred on c, without a background, so several
// lines can share one panel. It relies on the caller having pushed the model transform.
void draw_graph_line(ImDraw& list, Vec3 c, const PodRingbuf<r32>& history, r32 scale, Vec4 colour) {
    const std::vector<r32> values = feedback_graph_line(history);
    if (values.empty()) {
        return;
    }
    std::vector<Vec3> points(values.size());
    const r32 n = static_cast<r32>(values.size());
    for (size_t j = 0; j < values.size(); ++j) {
        // A scale of zero occurs when the panel scales itself to a history whose highest value is
        // 0; the line then lies flat on the baseline.
        const r32 v = scale != 0.0f ? values[j] / scale : 0.0f;
        // The line starts 0.1 inside the left edge and advances 2.8 / n per point: four points sit
        // at -1.4, -0.7, 0 and 0.7 from the centre. The baseline is 0.2 above the lower edge, and
        // a value equal to the scale lands 0.6 above that, which leaves room for the label and the
        // summary text.
        points[j] =
            Vec3{c.x - 1.5f + 0.1f + static_cast<r32>(j) * 2.8f / n, c.y - 0.5f + 0.2f + v * 0.6f, c.z};
    }
    list.drawPolyline(points, kGraphNormal, 0.01f, colour);
}

// A text's frame stays the list's model for the shapes after it: the
// transform is set again before the next shape.
void retake_transform(ImDraw& list, const Mat4& model) {
    // One pop and one push keep the stack depth unchanged, so the popTransform at the end of
    // draw_zirodava_feedback_graphs still matches its push.
    list.popTransform();
    list.pushTransform(model);
}

// Draws one background, line, label, latest value and summary. A fixedScale of 0 means the highest
// sample fills the graph's height; any other value is taken as full height, which keeps the panel
// comparable over time. The model must already be the current transform, and it is so again on
// return.
void draw_graph_panel(ImDraw& list, const Mat4& model, Vec3 c, const char* label, const char* unit,
                      const PodRingbuf<r32>& history, r32 fixedScale, Vec4 colour) {
    // Without samples there is no first or last value to read and the average would divide by
    // zero, so the whole panel is left out.
    if (history.len <= 0) {
        return;
    }
    r32 lowest = history.at(0);
    r32 highest = history.at(0);
    r64 sum = 0.0;
    for (i32 i = 0; i < history.len; ++i) {
        lowest = std::min(lowest, history.at(i));
        highest = std::max(highest, history.at(i));
        sum += history.at(i);
    }
    const r64 average = sum / history.len;
    const r32 scale = fixedScale != 0.0f ? fixedScale : highest;
    // Keeps a value without a unit free of a trailing blank: "0.53", but "12.00 ms".
    const char* gap = unit[0] != '\0' ? " " : "";
    list.drawRoundedRect(c, kGraphPanelSize, 0.1f, Vec4{0.17f, 0.17f, 0.17f, 0.7f});
    draw_graph_line(list, c, history, scale, colour);
    const Vec3 top{c.x, c.y + 0.375f, c.z};
    list.drawText(label, top, kGraphTextBox, 0.1f, kGraphUp, kGraphRight, 1, colour);
    char text[160];
    std::snprintf(text, sizeof(text), "%.2f%s%s", static_cast<r64>(history.at(history.len - 1)), gap, unit);
    list.drawText(text, top, kGraphTextBox, 0.1f, kGraphUp, kGraphRight, 2, colour);
    std::snprintf(text, sizeof(text), "Min/Average/Max: %.2f / %.2f / %.2f%s%s", static_cast<r64>(lowest),
                  average, static_cast<r64>(highest), gap, unit);
    list.drawText(text, Vec3{c.x, c.y - 0.4f, c.z}, kGraphTextBox, 0.1f, kGraphUp, kGraphRight, 1,
                  Vec4{colour.x, colour.y, colour.z, colour.w * 0.5f});
    retake_transform(list, model);
}

} // namespace

// Stacks five panels 1.1 apart; as each is 1 high, 0.1 stays free between them. The lines of the
// single links go into the first panel only, on the same fixed scale of 1 as its main line, so
// they can be compared directly. The world transform is pushed once and popped at the end.
void draw_zirodava_feedback_graphs(ImDraw& list, const Mat4& model, const ZirodavaFeedbackGraphs& graphs,
                                   const std::vector<LinkFeedbackState>& links) {
    const Vec3 centres[5] = {{0, 1.1f, 0}, {0, 0, 0}, {0, -1.1f, 0}, {0, -2.2f, 0}, {0, -3.3f, 0}};
    const Vec4 white{1, 1, 1, 1};
    list.pushTransform(model);
    // The panels are see-through and overlap their own lines and texts, so nothing drawn in this
    // stretch may write depth. The depth is laid down once everything has been drawn.
    list.setDepthWrite(false);
    draw_graph_panel(list, model, centres[0], "Channel Usage", "", graphs.channelUsage, 1.0f, white);
    draw_graph_panel(list, model, centres[1], "Packet Loss", "", graphs.packetLoss, 0.0f, white);
    draw_graph_panel(list, model, centres[2], "Bytes In Flight", "kB", graphs.bytesInFlight, 0.0f, white);
    draw_graph_panel(list, model, centres[3], "Bandwidth", "Mbit/s", graphs.bandwidth, 0.0f, white);
    draw_graph_panel(list, model, centres[4], "Round Trip Time", "ms", graphs.roundTripTime, 0.0f, white);
    for (size_t i = 0; i < links.size(); ++i) {
        // Each further link is a step darker: the first gets 0.8, the second 0.6, the third 0.4.
        // Line and address label share the shade, which is how a reader matches them.
        const r32 v = 1.0f - static_cast<r32>(i + 1) * 0.2f;
        const Vec4 grey{v, v, v, 1.0f};
        draw_graph_line(list, centres[0], links[i].usageHistory, 1.0f, grey);
        char label[64];
        std::snprintf(label, sizeof(label), "%s:%d", ipv4_to_string(links[i].sender.address).c_str(),
                      static_cast<i32>(links[i].sender.port));
        // Labels climb by 0.05 per link from 0.8, which lies inside the first panel, as that one
        // reaches from 0.6 to 1.6.
        list.drawText(label, Vec3{0, 0.8f + 0.05f * static_cast<r32>(i), 0}, kGraphTextBox, 0.05f, kGraphUp,
                      kGraphRight, 2, grey);
        retake_transform(list, model);
    }
    // Depth written by see-through panels: what lies behind them stays hidden.
    list.setDepthWrite(true);
    for (const Vec3& c : centres) {
        list.drawRoundedRect(c, kGraphPanelSize, 0.1f, Vec4{0, 0, 0, 0});
    }
    list.popTransform();
}

// Chooses the size to ask for, given how much of the rendered area each video covers. While the
// shares add up to no more than the area, the render size is kept; beyond that, a square with the
// summed area is used. At 1920x1080, shares of 1.0 and 0.5 need 3110400 pixels, whose root is cut
// to 1763, giving 1763x1763.
Vec2i auto_packer_viewport(Vec2i renderSize, const std::vector<r32>& occupations) {
    // The lower bounds keep the area above zero even for a minimised window; autoPack applies the
    // same bounds when it converts shares.
    Vec2i viewport{std::max(renderSize.x, 128), std::max(renderSize.y, 92)};
    const r32 area = static_cast<r32>(viewport.x) * static_cast<r32>(viewport.y);
    r32 total = 0.0f;
    for (r32 occupation : occupations) {
        total += occupation * area;
    }
    if (total > area) {
        const r64 side = std::sqrt(static_cast<r64>(total));
        // Converting a floating-point value outside the integer's range is undefined in C++, so a
        // huge root is capped first.
        const i32 s = side < 2147483647.0 ? static_cast<i32>(side) : 2147483647;
        // Cutting the root to a whole number can leave a square that is no larger than the render
        // area, and then the render size stays. The product is taken in floating point because s *
        // s can exceed 32 bits.
        if (static_cast<r64>(s) * s > static_cast<r64>(area)) {
            viewport = Vec2i{s, s};
        }
    }
    return viewport;
}

// Sorts the metadata's entries into one group per stream index. Entries with flag 0x80 are focus
// entries and make their group kind 1. Entries {index 3, flags 0}, {index 3, flags 0x80} and
// {index 5, flags 0x20} give two groups: stream 3 as kind 1 with entry 0 and focus entry 1, and
// stream 5 as kind 2 with entry 2.
std::vector<PackedVideoGroup> group_packed_viewports(const std::vector<PackedViewport>& entries) {
    std::vector<PackedVideoGroup> groups;
    const i32 count = static_cast<i32>(std::min<size_t>(entries.size(), 0x7fffffff));
    // Focus entries are collected in a pass of their own, so a stream becomes kind 1 even when its
    // plain entry comes earlier in the list. Until the second pass finds such a plain entry,
    // entryIndex stays 0.
    for (i32 i = 0; i < count; ++i) {
        const PackedViewport& entry = entries[static_cast<size_t>(i)];
        if ((entry.flags & 0x80) == 0) {
            continue;
        }
        if (PackedVideoGroup* group = find_group(groups, entry.streamIndex)) {
            group->focusEntries.push_back(i);
        } else {
            groups.push_back(PackedVideoGroup{1, entry.streamIndex, 0, {i}});
        }
    }
    // An entry with flag 0x80 always finds its group here, so new groups come from plain entries
    // only. If several plain entries share a stream index, the last one sets entryIndex, while the
    // kind stays as the first one set it.
    for (i32 i = 0; i < count; ++i) {
        const PackedViewport& entry = entries[static_cast<size_t>(i)];
        if (PackedVideoGroup* group = find_group(groups, entry.streamIndex)) {
            if ((entry.flags & 0x80) == 0) {
                group->entryIndex = i;
            }
        } else {
            groups.push_back(PackedVideoGroup{(entry.flags & 0x20) != 0 ? 2 : 0, entry.streamIndex, i, {}});
        }
    }
    return groups;
}

struct RemoteZirodava::Impl {
    // One packed video and the settings record that stands for it. Both are held by pointer, so
    // addresses handed out by getVideoCapture and getStreamSettings survive growth of the vector.
    // They end when reconcile erases the entry or doUpdate clears the list.
    struct Remote {
        std::unique_ptr<VideoCaptureRemoteZirodava> capture;
        std::unique_ptr<Config::PanoramaVideoStream> stream; // presented to other entities
    };

    // Declaration order is teardown order backwards: the packed videos, the
    // main capture and the feedback go before the network they use.
    CaptureEngine* engine = nullptr;
    std::unique_ptr<NetworkManager> network;
    // The recorder outlives everything that pushes into it: the frame cache
    // manager, the live capture and the feedback.
    std::unique_ptr<RawRecorder> recorder;
    std::shared_ptr<FrameCacheManager> frameCache;
    RawRecorderPanel recorderPanel;
    ZirodavaFeedback feedback;
    std::unique_ptr<RemoteZirodavaAudio> audioLink;
    // The links panel's state; its arrival records take the replayed extended statistics.
    std::vector<LinkStatsGraphs> linkGraphs;
    ExtendedLinkStatsSet arrival;
    // Points at linkGraphs and arrival in this same Impl, so an Impl must stay where it was
    // allocated and cannot be copied or moved.
    LinksPanelData linksPanel;
    // The recording readers (playback), stopped and joined before the sinks they feed go.
    struct Readers {
        // Each reader thread holds a pointer to this flag, so it has to outlive them all.
        std::atomic<bool> running{false};
        std::vector<std::thread> threads;
        ~Readers() {
            running.store(false);
            for (std::thread& t : threads) {
                if (t.joinable()) {
                    t.join();
                }
            }
        }
    } readers;
    std::unique_ptr<VideoCaptureBase> capture; // live (LLTP) or the recording's video
    // Non-owning views of capture under its real type. At most one of live and recorded is set,
    // and both stay null without a capture engine.
    VideoCaptureLltp* live = nullptr;
    VideoCaptureRawRecording* recorded = nullptr;
    std::vector<Remote> remotes;
    // Settled in the constructor by whether a recording path is set; a later edit of the path does
    // not switch a running entity.
    bool playback = false;
    Texture previewTexture;
    i32 previewKeepAlive = 0;
    bool networkSectionOpen = false;
    bool audioSectionOpen = false;
    GuiOpenFile saveTextureState;
    RemoteZirodavaServices services;
    bool linkRegistered = false;
    std::vector<Config::AlignmentData> alignmentData;
    // Remembers that requests have been sent, so that switching automatic packing off sends
    // exactly one reset.
    bool autoPackerActive = false;
    Timer viewportTimer;
    Vec2i lastViewport{1920, 1080};
    // Rebuilt by every update, drawn by doDraw.
    std::unique_ptr<ImDraw> drawList;
    // The feedback summary over time for the packet-arrival images (kept
    // while the link statistics are on).
    PodRingbuf<FeedbackSample> feedbackSamples{kFeedbackSamples};

    // The link is named by the entity's own uuid, the one given to addLink in the constructor.
    // Without a channel service, messages are dropped silently.
    void send(const Uuid& link, const char* name, const std::vector<u8>& bytes) {
        if (services.channels != nullptr) {
            services.channels->sendMessage(link, name, bytes.data(), static_cast<i32>(bytes.size()));
        }
    }
    void readAlignmentMessages(const Uuid& link);
    // The link's extended statistics gathered since the last take.
    std::vector<ExtendedLinkStat> takeExtendedStats(const Uuid& link) {
        PodVec<ExtendedLinkStat> taken;
        network->getThreadedApi().takeExtendedLinkStats(link, &taken);
        return std::vector<ExtendedLinkStat>(taken.data, taken.data + taken.len);
    }
    // Traffic graphs and packet-arrival images of every link (link statistics on).
    void updateLinkStatistics(const std::vector<Config::LinkSettings>& links) {
        linkGraphs.resize(links.size());
        NetworkManagerThreadedApi& api = network->getThreadedApi();
        const i32 width = static_cast<i32>(KavoGuiScale(255.0f));
        const i32 height = static_cast<i32>(KavoGuiScale(350.0f));
        for (size_t i = 0; i < links.size(); ++i) {
            const Uuid& uuid = links[i].uuid;
            link_stats_graphs_sample(&linkGraphs[i], [&](i32 column, u64* counters) {
                return api.getLinkTraffic(uuid, column, counters);
            });
            arrival.update(static_cast<i32>(i), takeExtendedStats(uuid), feedbackSamples, width, height);
        }
    }
    void autoPack(SceneHost* host, const Uuid& link);

    // Starts at 2 because 1 is what the main stream gets when it has no id yet. With ids 2, 3 and
    // 4, after 2 has gone, the search starts at 4, finds it taken and returns 5.
    i32 nextStreamId() const {
        i32 id = static_cast<i32>(remotes.size()) + 2;
        const auto taken = [&](i32 candidate) {
            return std::any_of(remotes.begin(), remotes.end(),
                               [&](const Remote& r) { return r.capture->getStreamId() == candidate; });
        };
        while (taken(id)) {
            ++id; // ids stay unique when a packed video comes back
        }
        return id;
    }

    // Copies each capture's id and texture size into its settings record. While a texture is not
    // valid, the record keeps its last known size, so a gap in the picture does not reset it to
    // zero.
    void syncRemoteStreams() {
        for (Remote& remote : remotes) {
            remote.stream->id = remote.capture->getStreamId();
            const Texture texture = remote.capture->getTexture();
            if (texture.isValid()) {
                remote.stream->typeData.video.width = texture.getWidth();
                remote.stream->typeData.video.height = texture.getHeight();
            }
        }
    }

    // Brings the list of packed videos in line with the current frame. Videos are matched by
    // stream index and not by position, so one that stays keeps its capture, id and uuid even when
    // its entry moves. The metadata must hold a value, which doUpdate checks first.
    void reconcile(Config::PanoramaVideoStream& stream, ImageTransferApi* source,
                   const OptionalFrameMetadata& metadata) {
        std::vector<PackedVideoGroup> groups = group_packed_viewports(metadata->packedViewports);
        // Vanished videos go first, so nextStreamId below looks only at those that remain.
        std::erase_if(remotes, [&](const Remote& r) {
            return find_group(groups, r.capture->getUuidStreamIndex()) == nullptr;
        });
        for (const PackedVideoGroup& group : groups) {
            Remote* remote = nullptr;
            for (Remote& candidate : remotes) {
                if (candidate.capture->getUuidStreamIndex() == group.streamIndex) {
                    remote = &candidate;
                }
            }
            if (remote == nullptr) {
                const Uuid uuid = remote_capture_uuid(stream.uuid, group.streamIndex);
                // Only a warning: the video is still created. As it is logged on creation, it does
                // not repeat with every frame.
                if (uuid == stream.uuid) {
                    KAVO_LOG_WARN("Packed video %d shares its uuid with the main stream; select it by its path",
                                  group.streamIndex);
                }
                // The new record starts as a copy of the main stream's settings; id, uuid and name
                // are then replaced so that it does not pass for the main stream.
                auto record = std::make_unique<Config::PanoramaVideoStream>(stream);
                record->id = nextStreamId();
                record->uuid = uuid;
                record->name.clear();
                auto made = VideoCaptureRemoteZirodava::create(engine, uuid, record.get(), source,
                                                               mode_of(group.kind), record->id);
                // doUpdate has already run beginFrame on the captures it knew, before reconcile,
                // so a new one has to catch up here.
                made->beginFrame(record.get());
                remotes.push_back(Remote{std::move(made), std::move(record)});
                // The push may have moved the vector's storage, so the pointer is taken from the
                // vector again after it.
                remote = &remotes.back();
            }
            // Runs for old and new videos alike on every call, because the entry indices are
            // positions in this frame's metadata and mean nothing for another frame.
            remote->capture->setPacking(mode_of(group.kind), group.entryIndex, group.focusEntries, metadata);
        }
    }
};

// Takes in the alignment messages waiting for this link. Each readable one replaces the whole
// list, so the last one wins; an empty or unreadable message leaves the earlier data in place.
void RemoteZirodava::Impl::readAlignmentMessages(const Uuid& link) {
    if (services.channels == nullptr) {
        return;
    }
    const i32 count = services.channels->getMessageCount(link, kAlignmentMessageId);
    for (i32 i = 0; i < count; ++i) {
        const std::vector<u8> bytes = services.channels->getMessage(link, kAlignmentMessageId, i);
        if (bytes.empty()) {
            continue;
        }
        // The bytes carry no guaranteed terminator, while the parser takes a C string; the
        // std::string copy adds one.
        const std::string text(bytes.begin(), bytes.end());
        Option<Config::AlignmentMessage> message = Config::AlignmentMessage::New::loadFromMemory(text.c_str());
        if (message.has_value()) {
            alignmentData = std::move(message->alignmentData);
        }
    }
}

// Tells the sender which region and size of each packed video is needed. It picks a viewport large
// enough for all videos, turns each one's screen share into a share of that viewport, and sends
// the requests that changed, or all of them once more than a second has passed. It runs after
// reconcile, so the requests fit the videos of the current frame.
void RemoteZirodava::Impl::autoPack(SceneHost* host, const Uuid& link) {
    Config::ProjectSettings* project = host != nullptr ? &host->getProjectSettings() : nullptr;
    if (project == nullptr || !project->automatic_video_packing) {
        // The reset goes out only on the change from on to off; later updates with packing off
        // send nothing.
        if (autoPackerActive) {
            send(link, kAutoPackerResetMessage, {1});
            autoPackerActive = false;
        }
        return;
    }
    autoPackerActive = true;

    // Streams that a calibration running on the selected video clones: full resolution, uncropped.
    std::set<u8> fullResolution;
    SceneManager* scenes = host->getSceneManager();
    Scene* active = scenes != nullptr ? scenes->getActiveScene() : nullptr;
    if (active != nullptr && active->getEvents().happened(SceneEventType::CalibrationRender)) {
        // dynamic_cast passes a null pointer through as null, so having no selected entity needs
        // no check of its own.
        if (auto* owner = dynamic_cast<HasVideoCaptures*>(active->getSelectedEntity()); owner != nullptr) {
            for (const VideoCaptureInfo& info : owner->getVideoCaptures()) {
                auto* clone = dynamic_cast<VideoCaptureClone*>(info.capture);
                if (clone == nullptr) {
                    continue;
                }
                auto* source = dynamic_cast<VideoCaptureRemoteZirodava*>(
                    clone->findSourceCapture(owner->getStreamSettings(info.streamId)));
                if (source != nullptr) {
                    fullResolution.insert(source->getUuidStreamIndex());
                }
            }
        }
    }

    // Used when there is neither a renderSize service nor a window. The service has priority over
    // the window.
    Vec2i render{1920, 1080};
    if (services.renderSize) {
        render = services.renderSize();
    } else if (Window* window = host->getWindow()) {
        render = window->getRenderSize();
    }
    std::vector<r32> occupations;
    for (const Remote& remote : remotes) {
        occupations.push_back(remote.capture->getScreenOccupation());
    }
    Vec2i viewport = auto_packer_viewport(render, occupations);
    // Must use the same lower bounds as auto_packer_viewport. Otherwise the shares below would
    // refer to a different area than the one the viewport was chosen from.
    const r32 area = static_cast<r32>(std::max(render.x, 128)) * static_cast<r32>(std::max(render.y, 92));
    // A calibration's need for full resolution overrides the size worked out from the screen
    // shares.
    if (!fullResolution.empty()) {
        viewport = Vec2i{3840, 2160};
    }
    const r32 viewportArea = static_cast<r32>(viewport.x) * static_cast<r32>(viewport.y);
    for (Remote& remote : remotes) {
        // Converts a share of the render area into a share of the requested viewport. For the
        // 1763x1763 viewport chosen at 1920x1080, occupations of 1.0 and 0.5 become about 0.67 and
        // 0.33. The clamp guards against a video that would claim more than the whole viewport.
        const r32 share = std::clamp(remote.capture->getScreenOccupation() * area / viewportArea, 0.0f, 1.0f);
        remote.capture->setVideoRequest(remote.capture->getVisibleRegion(), share);
    }

    // Read once for both the requests and the viewport, so a periodic round repeats the complete
    // state even if nothing has changed.
    const bool periodic = viewportTimer.elapsedMillis() > 1000.0;
    for (Remote& remote : remotes) {
        VideoCaptureRemoteZirodava& capture = *remote.capture;
        if (!capture.isVideoRequestChanged() && !periodic) {
            continue;
        }
        capture.clearVideoRequestChanged();
        Vec4i rect = capture.getVideoRequestRegion();
        r32 share = capture.getVideoRequestScale();
        const u8 index = capture.getUuidStreamIndex();
        if (fullResolution.count(index) != 0) {
            // Covers the whole 16-bit range on both axes; x and y bound one axis, z and w the
            // other. Only the local copies change, so the capture keeps its own request for the
            // time after the calibration.
            rect = Vec4i{0, 65535, 0, 65535};
            share = 1.0f;
        }
        // The message has 12 bytes: four 16-bit region bounds, the 16-bit share, the stream index
        // and a closing zero byte.
        std::vector<u8> bytes;
        put_u16(bytes, to_u16(rect.x));
        put_u16(bytes, to_u16(rect.y));
        put_u16(bytes, to_u16(rect.z));
        put_u16(bytes, to_u16(rect.w));
        // Rounding up keeps a tiny but visible video from being requested at zero: a share of
        // 0.00001 gives 0.66 and is sent as 1.
        put_u16(bytes, to_u16(static_cast<i32>(std::ceil(std::clamp(share, 0.0f, 1.0f) * 65535.0f))));
        bytes.push_back(index);
        bytes.push_back(0);
        send(link, kAutoPackerVideoMessage, bytes);
    }
    if (periodic || viewport.x != lastViewport.x || viewport.y != lastViewport.y) {
        std::vector<u8> bytes;
        put_i32(bytes, viewport.x);
        put_i32(bytes, viewport.y);
        send(link, kAutoPackerViewportMessage, bytes);
        lastViewport = viewport;
        // The fixed resolution travels only along with a viewport message, so a change to it in
        // the settings goes out with the next periodic round at the latest.
        if (project->automatic_video_packing_use_fixed_zirodava_resolution) {
            const Vec2i fixed = project->automatic_video_packing_fixed_zirodava_resolution;
            std::vector<u8> resolution;
            put_u16(resolution, to_u16(fixed.x));
            put_u16(resolution, to_u16(fixed.y));
            send(link, kAutoPackerFixedResolutionMessage, resolution);
        }
        // The timer starts again after any viewport message, including one sent because the size
        // changed, so the next periodic round is counted from there.
        viewportTimer.start();
    }
}

// Builds the parts in the order of their dependencies: network, recorder, the frame cache that
// holds the recorder, then the feedback that uses the network. After that it sets up either
// playback or live reception. A missing host or engine is accepted; the entity then works without
// video.
RemoteZirodava::RemoteZirodava(SceneHost* host, Config::EntitySettings* settings, RemoteZirodavaServices services)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    KAVO_ASSERT(settings != nullptr);
    Impl& m = *impl_;
    m.services = std::move(services);
    Config::RemoteZirodavaSettings& rz = settings->typeData.remote_zirodava;
    m.engine = host != nullptr ? host->getCaptureEngine() : nullptr;
    NetworkManager::Options options;
    options.streamerApplication = false;
    CaptureEngine* engine = m.engine;
    // Asks the engine on each call instead of storing the path, so a project opened or saved
    // elsewhere later on is followed. It captures only the engine pointer and gives an empty path
    // without an engine.
    const NetworkManager::ProjectPathProvider projectFolder = [engine] {
        return engine != nullptr ? engine->getProjectPath() : std::string();
    };
    options.projectPath = projectFolder;
    m.network = std::make_unique<NetworkManager>(NetworkManager::create(std::move(options)));
    m.recorder = RawRecorder::New::create();
    m.frameCache = std::make_shared<FrameCacheManager>(FrameCacheManager::createImpl(
        m.recorder.get(), m.engine != nullptr ? m.engine->makePluginImageDispatch() : nullptr));
    m.playback = !rz.recording_path.empty();
    m.feedback = ZirodavaFeedback::create(&m.network->getThreadedApi(), m.playback);
    m.linksPanel.graphs = &m.linkGraphs;
    m.linksPanel.arrival = &m.arrival;
    m.linksPanel.projectFolder = projectFolder;

    Config::PanoramaVideoStream& stream = rz.stream;
    Config::PanoramaVideoStreamCaptureVideoLltp& lltp = stream.typeData.video.capture.implData.lltp;
    // Settings without links get one receiver link, so there is always something to listen on. A
    // port set on the stream itself is moved into that link and zeroed: a stream port of 5000
    // becomes the link's port, and the default applies only when it was 0.
    if (rz.net_settings.links.empty()) {
        Config::LinkSettings link;
        link.mode = Config::LinkMode::receiver;
        link.receive_port = kRemoteZirodavaDefaultPort;
        if (lltp.lltp_receive_port != 0) {
            link.receive_port = lltp.lltp_receive_port;
            lltp.lltp_receive_port = 0;
        }
        rz.net_settings.links.push_back(link);
    }
    // Sized before startPlayback, as a reader thread may push records as soon as it runs.
    m.arrival.resize(static_cast<i32>(rz.net_settings.links.size()));

    if (m.services.channels != nullptr) {
        // Registers the network under the entity's uuid, the name by which send and
        // readAlignmentMessages address it later. Removal goes by the network's own uuid.
        m.services.channels->addLink(m.network->getUuid(), &m.network->getThreadedApi(), getUuid());
        m.linkRegistered = true;
    }

    if (m.playback) {
        startPlayback(rz);
        return;
    }
    if (stream.id == 0) {
        stream.id = 1;
        stream.type = Config::PanoramaVideoStreamType::video;
    }
    // Set on every live start, because startPlayback writes raw_recording into the same saved
    // settings.
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::lltp;
    // Created ahead of the engine check, so audio is received even where no video can be.
    if (m.services.makeAudio) {
        m.audioLink = m.services.makeAudio(&m.network->getThreadedApi(), rz.realtime_audio_settings, m.recorder.get());
    }
    if (m.engine == nullptr) {
        KAVO_LOG_WARN("Remote Zirodava: no capture engine, video is not received");
        return;
    }
    VideoCaptureLltpOptions captureOptions;
    captureOptions.linksTimeoutSeconds = rz.zirodava_feedback.zirodava_stats_links_timeout_s;
    auto live = std::make_unique<VideoCaptureLltp>(m.engine, &stream, &m.network->getThreadedApi(), captureOptions);
    live->setFrameCacheManager(m.frameCache);
    // The typed pointer has to be taken before ownership moves into capture.
    m.live = live.get();
    m.capture = std::move(live);
}

// Points the stream at the recording, creates the sinks and only then starts one reader thread per
// recording. Reversing that order would let a reader push into something that does not exist yet.
void RemoteZirodava::startPlayback(Config::RemoteZirodavaSettings& rz) {
    Impl& m = *impl_;
    const std::string folder = m.engine != nullptr ? m.engine->getProjectPath() : std::string();
    Config::PanoramaVideoStream& stream = rz.stream;
    stream.id = 1;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::raw_recording;
    stream.typeData.video.capture.implData.raw_recording.recoring_path = rz.recording_path;
    if (m.engine != nullptr) {
        auto recorded = std::make_unique<VideoCaptureRawRecording>(m.engine, &stream, nullptr);
        m.recorded = recorded.get();
        m.capture = std::move(recorded);
    } else {
        KAVO_LOG_WARN("Remote Zirodava: no capture engine, the recorded video is not played");
    }
    if (m.services.makeAudio) {
        // No network and no recorder are passed: the audio comes from the recording and is not
        // recorded again.
        m.audioLink = m.services.makeAudio(nullptr, rz.realtime_audio_settings, nullptr);
    }

    PlaybackControlsThreadedApi* clock = m.engine != nullptr ? m.engine->getPlaybackControls() : nullptr;
    // Must be true before the first thread starts, since the readers watch this flag to know when
    // to stop.
    m.readers.running.store(true);
    const auto start = [&](RemoteRecordingType type, const std::string& path,
                           std::function<void(const u8*, i32)> sink) {
        RemoteRecordingReaderParams params;
        params.running = &m.readers.running;
        params.type = type;
        params.clock = clock;
        params.sink = std::move(sink);
        params.path = path_join(path, folder);
        m.readers.threads.emplace_back(remote_zirodava_recording_reader, std::move(params));
    };
    ZirodavaFeedbackAsyncPlaybackApi* statistics = m.feedback.getAsyncPlaybackApi();
    // The statistics are read from the same recording as the video, whereas audio and extended
    // statistics have paths of their own and are optional. The sink captures a raw pointer into
    // the feedback, which is why the readers are joined before it goes.
    start(RemoteRecordingType::statistics, rz.recording_path,
          [statistics](const u8* data, i32 size) { statistics->pushPlaybackStatistics(data, size); });
    if (!rz.audio_recording_path.empty()) {
        if (RealtimeAudioLinkThreadedPlaybackApi* audio =
                m.audioLink != nullptr ? m.audioLink->getPlaybackApi() : nullptr) {
            start(RemoteRecordingType::audio, rz.audio_recording_path,
                  [audio](const u8* data, i32 size) { audio->pushData(data, size); });
        } else {
            KAVO_LOG_WARN("Remote Zirodava: no audio link, the recorded audio is not played (%s)",
                          rz.audio_recording_path.c_str());
        }
    }
    if (!rz.extended_stats_recording_path.empty()) {
        ExtendedLinkStatsSet* arrival = &m.arrival;
        start(RemoteRecordingType::extended_statistics, rz.extended_stats_recording_path,
              [arrival](const u8* data, i32 size) { arrival->pushFromRawRecording(data, size); });
    }
}

RemoteZirodava::~RemoteZirodava() {
    Impl& m = *impl_;
    // Readers first: they feed the feedback, the audio link and the arrival records.
    m.readers.running.store(false);
    // The flag is cleared before the first join, so all readers wind down together instead of one
    // after another.
    for (std::thread& t : m.readers.threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    m.live = nullptr;
    m.recorded = nullptr;
    m.capture.reset();
    m.audioLink.reset();
    // Runs while the network still exists, since its uuid is the key. The flag ensures that only a
    // link added by the constructor is removed.
    if (m.linkRegistered) {
        m.services.channels->removeLink(m.network->getUuid());
    }
}

const char* RemoteZirodava::getIcon() {
    return "\xee\xa3\xb8"; // U+E8F8
}

// The steps depend on each other: the capture updates before its image is swapped in, the swap
// comes before the metadata is read, and the packed videos are matched before the automatic
// packing works on them. Feedback follows, then recorder, network and link statistics, and audio
// last.
void RemoteZirodava::doUpdate(UpdateParameters* params, const Mat4* world) {
    Config::EntitySettings* settings = getSettings();
    KAVO_ASSERT(settings != nullptr);
    Impl& m = *impl_;
    Config::RemoteZirodavaSettings& rz = settings->typeData.remote_zirodava;
    Config::PanoramaVideoStream& stream = rz.stream;
    m.readAlignmentMessages(getUuid());

    if (m.capture != nullptr) {
        CaptureUpdateParams captureParams;
        captureParams.frameIntervalSeconds = params != nullptr ? params->dt : 0.0;
        captureParams.timeSeconds = params != nullptr ? params->time : 0.0;
        m.capture->update(captureParams, &stream);
        ImageTransferApi* transfer = m.capture->getImageTransfer(&stream);
        OptionalFrameMetadata metadata;
        if (transfer != nullptr) {
            transfer->swapTextures(stream.typeData.video.image_transfer, captureParams.timeSeconds);
            metadata = transfer->getLastUploadedMetadata();
        }
        // Runs for a null transfer too, so no packed video goes on holding the source of an
        // earlier frame.
        for (Impl::Remote& remote : m.remotes) {
            remote.capture->setSource(transfer);
            remote.capture->beginFrame(remote.stream.get());
        }
        // Without a source or metadata, all packed videos go. Metadata that merely lists no
        // viewports leaves the existing ones untouched.
        if (transfer == nullptr || !metadata.has_value()) {
            m.remotes.clear();
        } else if (!metadata->packedViewports.empty()) {
            m.reconcile(stream, transfer, metadata);
            m.autoPack(getHost(), getUuid());
        }
        // Follows reconcile, so that records created in this update also get their size.
        m.syncRemoteStreams();
    }
    // A fresh draw list for this frame's in-scene statistics.
    ImDrawRenderer* renderer = getHost() != nullptr ? getHost()->getImDrawRenderer() : nullptr;
    // Any pointer got from getDrawList ends here. Without a renderer there is no list, and doDraw
    // skips this part.
    m.drawList.reset();
    if (renderer != nullptr) {
        const RayRecord cursor = params != nullptr ? params->cursorRay : RayRecord{};
        m.drawList = ImDraw::create(renderer, Ray{cursor.origin, cursor.direction});
    }
    // Live: the receive statistics of the frames; playback: none (the
    // recorded statistics come through the reader). The signal: whether the
    // stream's drop detector still sees the picture change.
    bool signal = false;
    if (ImageTransferApi* transfer = m.capture != nullptr ? m.capture->getImageTransfer(&stream) : nullptr) {
        std::unique_ptr<GpuDropDetector>* detector = transfer->getDropDetector();
        // The transfer returns a pointer to an owning pointer, and either level can be null, so
        // both are checked before the detector is asked.
        signal = detector != nullptr && *detector != nullptr &&
                 (*detector)->isSignalPresent(stream.typeData.video.image_transfer);
    }
    m.feedback.update(rz.zirodava_feedback,
                      m.live != nullptr ? m.live->getReceiveStatistics(true) : ReceiveStatistics{}, signal);
    // Placed after the feedback update, so the graphs include this frame's values.
    if (rz.zirodava_feedback.show_graph && m.drawList != nullptr) {
        draw_zirodava_feedback_graphs(*m.drawList, world != nullptr ? *world : Mat4::identity(),
                                      m.feedback.getGraphs(), m.feedback.linkStates());
    }
    // Live recordings keep the streamer statistics of every frame beside the video.
    m.frameCache->setEntityId(settings->id);
    if (!m.playback && m.recorder->isRecording()) {
        // The block below only points at these bytes, so the local copy has to live until
        // pushDataBlock returns.
        const PodVec<u8> statistics = m.feedback.getLatestStatistics();
        RawRecorderDataBlock block;
        block.kind = static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
        block.bytes = statistics.data;
        block.size = statistics.len;
        if (block.bytes != nullptr && block.size > 0) {
            m.recorder->pushDataBlock(block, 1);
        }
    }
    m.recorder->update();

    // Read once, so that sampling, taking and recording in this update all follow the same answer.
    // If it changed in between, the records could be taken twice or not at all.
    const bool linkStats = m.network->linkStatsEnabled();
    if (linkStats) {
        FeedbackSample sample;
        sample.sampleTime = time_now_seconds();
        const ZirodavaFeedback::Summary summary = m.feedback.getSummary();
        std::copy(summary.begin(), summary.end(), sample.feedback);
        // Added before updateLinkStatistics, which hands the samples to the arrival images.
        m.feedbackSamples.pushBack(sample);
    }
    m.network->update(rz.net_settings.links);
    const i32 linkCount = static_cast<i32>(rz.net_settings.links.size());
    // Links can be added or removed in the links panel, and updateLinkStatistics indexes the
    // arrival records by link position.
    if (m.arrival.linkCount() != linkCount) {
        m.arrival.resize(linkCount);
    }
    if (linkStats) {
        m.updateLinkStatistics(rz.net_settings.links);
    }
    // Live recordings keep the links' extended statistics of every frame
    // beside the video (data file 3). While the link statistics are on the
    // arrival images took this frame's records; otherwise they are taken
    // here, and the recording keeps the links collecting them.
    if (!m.playback && m.recorder->isRecording()) {
        m.network->requestExtendedStats();
        std::vector<u8> chunk;
        if (linkStats) {
            chunk = m.arrival.takeUnrecordedChunk();
        } else {
            std::vector<ExtendedStatRecord> records;
            // The link's index is stored in one byte, so only links 0 to 255 are recorded.
            for (size_t i = 0; i < rz.net_settings.links.size() && i <= 255; ++i) {
                for (const ExtendedLinkStat& stat : m.takeExtendedStats(rz.net_settings.links[i].uuid)) {
                    records.push_back(ExtendedStatRecord{static_cast<u8>(i), stat});
                }
            }
            chunk = encode_extended_stats_chunk(records);
        }
        // A frame without new records writes nothing (playback refuses
        // chunks without records).
        if (static_cast<i64>(chunk.size()) > kExtendedStatsChunkHeader) {
            RawRecorderDataBlock block;
            block.kind = static_cast<i32>(RawRecordingBlockKind::extended_statistics);
            block.bytes = chunk.data();
            block.size = static_cast<i64>(chunk.size());
            m.recorder->pushDataBlock(block, 3);
        }
    }
    if (m.audioLink != nullptr) {
        m.audioLink->update(rz.realtime_audio_settings);
    }
    // Releases the preview once the properties GUI has not been drawn for kPreviewFrames updates,
    // so a closed panel does not hold on to the texture.
    if (m.previewKeepAlive > 0 && --m.previewKeepAlive == 0) {
        m.previewTexture = Texture();
    }
}

// Renders what doUpdate prepared. The world matrix is unused because it went into the draw list as
// a transform when the list was built.
void RemoteZirodava::doDraw(DrawParameters* params, const Mat4* /*world*/, const Mat4* viewProjection) {
    Config::EntitySettings* settings = getSettings();
    SceneHost* host = getHost();
    ImDrawRenderer* renderer = host != nullptr ? host->getImDrawRenderer() : nullptr;
    if (settings == nullptr || renderer == nullptr || viewProjection == nullptr) {
        return;
    }
    Impl& m = *impl_;
    const Vec4i viewport = params != nullptr ? params->viewport : Vec4i{0, 0, 0, 0};
    ImDrawViewport target;
    // A viewport without area is marked as absent instead of being passed on as an empty
    // rectangle.
    target.absent = viewport.z > 0 && viewport.w > 0 ? 0 : 1;
    target.rect = viewport;
    if (m.drawList != nullptr && !m.drawList->batches.empty()) {
        ImDraw::render(renderer, m.drawList.get(), *viewProjection, target);
    }

    // Each link's packet-arrival image on the entity named for it; such an
    // entity switches the link statistics on.
    EntityRegister* entities = host->getEntityRegister();
    const i32 linkCount = static_cast<i32>(settings->typeData.remote_zirodava.net_settings.links.size());
    std::vector<Entity*> placements(static_cast<size_t>(linkCount), nullptr);
    // Entities are looked up by name on each draw, so renaming or adding one takes effect at once.
    // Without an entity register the loop does not run and all placements stay null.
    for (i32 i = 0; entities != nullptr && i < linkCount; ++i) {
        placements[static_cast<size_t>(i)] = entities->findEntityByName(link_stats_entity_name(i).c_str());
        if (placements[static_cast<size_t>(i)] != nullptr) {
            m.network->setLinkStatsEnabled(true);
        }
    }
    if (!m.network->linkStatsEnabled()) {
        return;
    }
    draw_link_stats_entities(
        m.arrival, renderer, linkCount,
        [&](i32 link) -> std::optional<Mat4> {
            Entity* entity = placements[static_cast<size_t>(link)];
            // A link without an entity of its name has no place in the scene, and nullopt says so.
            return entity != nullptr ? std::optional<Mat4>(entity->getWorldMatrix()) : std::nullopt;
        },
        *viewProjection, viewport);
}

// Null before the first update and without a renderer. The list is replaced by each update, so the
// pointer must not be kept.
ImDraw* RemoteZirodava::getDrawList() {
    return impl_->drawList.get();
}

// The main capture comes first, then the packed videos. The pointers are not owned by the caller,
// and the next doUpdate may end those of packed videos.
std::vector<VideoCaptureInfo> RemoteZirodava::getVideoCaptures() {
    std::vector<VideoCaptureInfo> out;
    if (impl_->capture != nullptr) {
        out.push_back(VideoCaptureInfo{impl_->capture.get(), impl_->capture->getCaptureUuid(),
                                       impl_->capture->getStreamId(), impl_->capture->getName()});
    }
    for (const Impl::Remote& remote : impl_->remotes) {
        out.push_back(VideoCaptureInfo{remote.capture.get(), remote.capture->getCaptureUuid(),
                                       remote.capture->getStreamId(), remote.capture->getName()});
    }
    return out;
}

// The main capture is matched by the id in the settings, the packed ones by their own. Returns
// nullptr for an unknown id, and also for the main stream while it has no capture.
VideoCaptureBase* RemoteZirodava::getVideoCapture(i32 streamId) {
    Config::EntitySettings* settings = getSettings();
    if (impl_->capture != nullptr && settings != nullptr && settings->typeData.remote_zirodava.stream.id == streamId) {
        return impl_->capture.get();
    }
    for (const Impl::Remote& remote : impl_->remotes) {
        if (remote.capture->getStreamId() == streamId) {
            return remote.capture.get();
        }
    }
    return nullptr;
}

// The main stream is listed even without a capture, so an id from here does not guarantee that
// getVideoCapture finds something.
std::vector<std::pair<i32, std::string>> RemoteZirodava::getStreams() {
    std::vector<std::pair<i32, std::string>> out;
    if (Config::EntitySettings* settings = getSettings()) {
        const Config::PanoramaVideoStream& stream = settings->typeData.remote_zirodava.stream;
        out.emplace_back(stream.id, stream.name);
    }
    for (const Impl::Remote& remote : impl_->remotes) {
        out.emplace_back(remote.capture->getStreamId(), remote.capture->getName());
    }
    return out;
}

Vec2i RemoteZirodava::getStreamTextureSize(i32 streamId) {
    VideoCaptureBase* capture = getVideoCapture(streamId);
    Config::PanoramaVideoStream* stream = getStreamSettings(streamId);
    if (capture == nullptr || stream == nullptr) {
        return Vec2i{0, 0};
    }
    ImageTransferApi* transfer = capture->getImageTransfer(stream);
    return transfer != nullptr ? transfer->getSize() : Vec2i{0, 0};
}

Config::PanoramaVideoStream* RemoteZirodava::getStreamSettings(i32 streamId) {
    Config::EntitySettings* settings = getSettings();
    if (settings != nullptr && settings->typeData.remote_zirodava.stream.id == streamId) {
        return &settings->typeData.remote_zirodava.stream;
    }
    // Brings ids and sizes up to date first, so the search and the returned record agree with the
    // captures even between updates.
    impl_->syncRemoteStreams();
    for (const Impl::Remote& remote : impl_->remotes) {
        if (remote.capture->getStreamId() == streamId) {
            return remote.stream.get();
        }
    }
    return nullptr;
}

RawRecorder* RemoteZirodava::getRawRecorder() { return impl_->recorder.get(); }

std::shared_ptr<FrameCacheManager> RemoteZirodava::getFrameCacheManager() { return impl_->frameCache; }

// Null in playback and without a capture engine; getPlaybackCapture is the counterpart for
// recordings.
VideoCaptureLltp* RemoteZirodava::getMainCapture() {
    return impl_->live;
}

VideoCaptureRawRecording* RemoteZirodava::getPlaybackCapture() {
    return impl_->recorded;
}

bool RemoteZirodava::isPlayback() const {
    return impl_->playback;
}

// Null when no makeAudio service was supplied, so callers have to check.
RemoteZirodavaAudio* RemoteZirodava::getRealtimeAudioLink() {
    return impl_->audioLink.get();
}

ExtendedLinkStatsSet& RemoteZirodava::getExtendedLinkStats() {
    return impl_->arrival;
}

const Texture& RemoteZirodava::getPreviewTexture() const {
    return impl_->previewTexture;
}

std::vector<VideoCaptureRemoteZirodava*> RemoteZirodava::getRemoteCaptures() {
    std::vector<VideoCaptureRemoteZirodava*> out;
    for (const Impl::Remote& remote : impl_->remotes) {
        out.push_back(remote.capture.get());
    }
    return out;
}

const std::vector<Config::AlignmentData>& RemoteZirodava::getAlignmentData() const {
    return impl_->alignmentData;
}

// The first non-empty name whose alignment id equals the video's stream index wins. Without one,
// the capture's own name is used.
std::string RemoteZirodava::getPackedVideoName(VideoCaptureRemoteZirodava& capture) const {
    std::string name;
    for (const Config::AlignmentData& data : impl_->alignmentData) {
        if (data.id == capture.getUuidStreamIndex() && name.empty()) {
            name = data.name;
        }
    }
    return name.empty() ? std::string(capture.getName()) : name;
}

NetworkManagerThreadedApi* RemoteZirodava::getNetworkManagerThreadedApi() {
    return &impl_->network->getThreadedApi();
}

ZirodavaFeedback::Summary RemoteZirodava::getFeedbackSummary() const {
    return impl_->feedback.getSummary();
}

bool RemoteZirodava::isSignalPresent() const {
    return impl_->feedback.isSignalPresent();
}

ZirodavaFeedback::Counters RemoteZirodava::getFeedbackCounters() const {
    return impl_->feedback.counters();
}

ZirodavaFeedbackGraphs RemoteZirodava::getFeedbackGraphs() const {
    return impl_->feedback.getGraphs();
}

// Draws statistics, network, audio and video sections in that order. Edits go straight into the
// settings, and the next doUpdate passes the link and audio settings on.
void RemoteZirodava::doDrawGuiProperties(GuiParameters*) {
    Config::EntitySettings* settings = getSettings();
    KAVO_ASSERT(settings != nullptr);
    Impl& m = *impl_;
    Config::RemoteZirodavaSettings& rz = settings->typeData.remote_zirodava;
    Config::PanoramaVideoStream& stream = rz.stream;

    // The streamer's statistics (live or replayed).
    if (ImGui::TreeNode("Zirodava Stats")) {
        // The same five histories as in the scene, with the same scales: channel usage is fixed to
        // 1, the others follow their highest value.
        const ZirodavaFeedbackGraphs graphs = m.feedback.getGraphs();
        KavoStatsGraph("Channel Usage", "", graphs.channelUsage, 1.0f);
        KavoStatsGraph("Packet Loss", "", graphs.packetLoss, 0.0f);
        KavoStatsGraph("In Flight", "kB", graphs.bytesInFlight, 0.0f);
        KavoStatsGraph("Bandwidth", "Mbit/s", graphs.bandwidth, 0.0f);
        KavoStatsGraph("Round Trip", "ms", graphs.roundTripTime, 0.0f);
        ImGui::TreePop();
    }

    char label[128];
    // The fixed id after ### keeps the section's state when the number of links in its title
    // changes.
    std::snprintf(label, sizeof(label), "Network (%zu links)###_network", rz.net_settings.links.size());
    if (KavoBeginSection(label, &m.networkSectionOpen, "kavo-docs/reference/network.html#network")) {
        draw_links_panel(*m.network, m.linksPanel, &rz.net_settings.links, false);
        KavoEndSection();
    }

    if (m.audioLink != nullptr) {
        const std::string audioLabel = m.audioLink->getGuiLabel();
        if (KavoBeginSection(audioLabel.c_str(), &m.audioSectionOpen,
                             "kavo-docs/reference/audio.html#audio-streaming")) {
            m.audioLink->drawGui(rz.realtime_audio_settings);
            KavoEndSection();
        }
    }

    ImageTransferApi* transfer = m.capture != nullptr ? m.capture->getImageTransfer(&stream) : nullptr;
    Texture texture;
    std::string videoLabel = remote_zirodava_video_label(false, Vec2i{0, 0}, false, 0.0f);
    if (transfer != nullptr) {
        texture = transfer->getTexture(stream.typeData.video.image_transfer, false);
        videoLabel = remote_zirodava_video_label(texture.isValid(), texture.isValid() ? texture.getSize() : Vec2i{},
                                                 transfer->getLastUploadTime() > 0.0, transfer->getFrameInterval());
    }
    // The header call stands first in the condition, so the header appears even when there is no
    // capture and only its content is left out.
    if (!ImGui::CollapsingHeader(videoLabel.c_str()) || m.capture == nullptr) {
        return;
    }
    m.capture->drawStreamGui(&stream);
    if (transfer != nullptr) {
        // Starts the countdown again on each draw, so the texture stays alive as long as this
        // section is open.
        m.previewKeepAlive = kPreviewFrames;
        m.previewTexture = texture;
        // Thumbnail and save button appear only for a texture larger than one pixel in both
        // directions.
        if (texture.isValid() && texture.getWidth() > 1 && texture.getHeight() > 1) {
            const Vec4 text = color_text();
            ImGui::TextColored(ImVec4(text.x, text.y, text.z, text.w), "Texture");
            ImGui::SameLine(KavoGuiScale(140.0f));
            KavoTextureThumbnail(texture);
            KavoSaveTextureButton(&m.saveTextureState, m.previewTexture, TextureRows::TopDown);
        }
        transfer->drawGui(stream.typeData.video.image_transfer);
    }
    // The stream's delay, applied by the transfer at its next swap.
    draw_image_transfer_delay_gui(&stream.typeData.video.image_transfer.delay_frames, transfer);
    // The recorder's own section closes the video header.
    m.recorderPanel.draw(*m.recorder, getHost() != nullptr ? getHost()->getRawRecorderPanelHost() : nullptr,
                         *settings);
}

void RemoteZirodava::drawViewportsGui() {
    for (const Impl::Remote& remote : impl_->remotes) {
        VideoCaptureRemoteZirodava& capture = *remote.capture;
        const i32 index = capture.getUuidStreamIndex();
        // Scopes the widget ids by stream index, so equal labels in different videos do not
        // collide.
        ImGui::PushID(index);
        const Texture texture = capture.getTexture();
        const Vec2i size = texture.isValid() ? texture.getSize() : Vec2i{0, 0};
        char label[128];
        const std::string name = getPackedVideoName(capture);
        // The id part uses the stream index, so a node stays open when the video's name or size
        // changes.
        std::snprintf(label, sizeof(label), "%s (%dx%d)###vp_%d", name.c_str(), size.x, size.y, index);
        if (ImGui::TreeNode(label)) {
            KavoLabel("Texture Size: %dx%d", size.x, size.y);
            KavoLabel("Screen Occupation: %.1f%%", static_cast<r64>(capture.getScreenOccupation()) * 100.0);
            const Option<PackedViewport> entry = capture.getPackedViewport();
            // Flag 0x20 marks a cropped entry, the same flag that makes a plain entry kind 2 in
            // group_packed_viewports. Without it there is no crop to show.
            if (entry.has_value() && (entry->flags & 0x20) != 0) {
                const Vec4 crop = packed_video_crop_percent(*entry);
                KavoLabel("Cropped:\n  Left:%.1f%% \n  Top:%.1f%% \n  Right:%.1f%% \n  Bottom:%.1f%%",
                          static_cast<r64>(crop.x), static_cast<r64>(crop.y), static_cast<r64>(crop.z),
                          static_cast<r64>(crop.w));
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void register_remote_zirodava_entity_kind(RemoteZirodavaServices services) {
    register_entity_kind(Config::EntityType::remote_zirodava,
                         [services](SceneHost* host, Config::EntitySettings* settings) {
                             return std::make_unique<RemoteZirodava>(host, settings, services);
                         });
}

} // namespace Kavo
