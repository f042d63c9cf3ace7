/*
 * Keeps two views of link traffic: smoothed rate graphs fed from running counters, and one image
 * per link showing when the datagrams of each frame arrived. For an image, fresh stats join the
 * link's entries, are grouped by frame number, measured for a time scale, drawn one frame per row
 * with the newest in row 0, and then trimmed to the period still drawn. One lock guards the links,
 * their entries and their textures. The same entries can be exported as chunks for a recording and
 * filled from such chunks on playback.
 */
#include "network/link_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "graphics/im_draw/im_draw.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/modulo.h"
#include "math/color.h"
#include "utils/log.h"

namespace Kavo {

const char* const kLinkStatsSeriesNames[kLinkStatsSeriesCount] = {
    "LLTP", "Audio", "Com Channels", "Feedback", "Zirodava Stats", "Configurator Stats"};

namespace {

constexpr u32 kLltpPacketType = 0;
// The single-precision value nearest to 1000 x FLT_EPSILON.
constexpr r64 kShownSeriesMean = 0.00011920928955078125;
constexpr r64 kLongestCounted = 1.0; // seconds: longer frames and gaps are left out of the scale

// --- Graphs ---

r64 history_mean(const PodRingbuf<r32>& history) {
    // An empty history counts as 0, which also keeps its series out of the shown list and avoids
    // dividing by zero.
    if (history.len == 0) {
        return 0.0;
    }
    r64 sum = 0.0;
    for (i32 i = 0; i < history.len; ++i) {
        sum += history.at(i);
    }
    return sum / history.len;
}

// --- Image ---

struct FrameGroup {
    u32 frameNo = 0;
    // The two times start at opposite extremes so that the first datagram replaces both.
    r64 first = std::numeric_limits<r64>::max();
    r64 last = std::numeric_limits<r64>::lowest();
    r64 total = 0.0;
    // Points into the caller's deque, so no entry may be erased while a group is in use;
    // update_packet_arrival erases only before grouping and after drawing.
    std::vector<const ExtendedLinkStat*> entries;
};

// An RGB image, three bytes a pixel, row after row, starting as an even dark grey. The horizontal
// axis is the time since a row's frame began. set and addRed skip the -1 that column() gives for
// times outside the image, so callers can pass its result straight on; pixel() checks nothing, and
// rows are not checked anywhere.
class ImageCanvas {
public:
    ImageCanvas(i32 width, i32 height, r64 pixelsPerSecond)
        : width_(width), pps_(pixelsPerSecond), rgb_(static_cast<size_t>(width) * height * 3, 41) {}

    // The column of a time offset, or -1 when it lies outside the image.
    i32 column(r64 seconds) const {
        // At 10000 pixels a second an offset of 0.005 s lands in column 50. The range is tested on
        // the floating-point value because converting NaN or a value too large for i32 would be
        // undefined.
        const r64 x = std::trunc(seconds * pps_);
        if (!std::isfinite(x) || x < 0.0 || x > width_ - 1) {
            return -1;
        }
        return static_cast<i32>(x);
    }
    u8* pixel(i32 row, i32 column) { return &rgb_[(static_cast<size_t>(row) * width_ + column) * 3]; }
    void set(i32 row, i32 column, u8 r, u8 g, u8 b) {
        if (column < 0) {
            return;
        }
        u8* p = pixel(row, column);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    void addRed(i32 row, i32 column, i32 amount) {
        if (column < 0) {
            return;
        }
        u8* p = pixel(row, column);
        // The sum is an int, so 230 + 50 stops at 255 instead of wrapping round to 24.
        p[0] = static_cast<u8>(std::min(255, p[0] + amount));
    }
    void brightenRow(i32 row, i32 amount) {
        for (i32 x = 0; x < width_; ++x) {
            u8* p = pixel(row, x);
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<u8>(std::min(255, p[c] + amount));
            }
        }
    }
    i32 width() const { return width_; }
    r64 pps() const { return pps_; }
    std::vector<u8>& bytes() { return rgb_; }

private:
    i32 width_;
    r64 pps_;
    std::vector<u8> rgb_;
};

// Frames newest first: by age behind the newest frame number (16-bit wrap).
std::vector<FrameGroup> group_frames(const std::deque<ExtendedStatEntry>& entries,
                                     std::vector<const ExtendedLinkStat*>* markers) {
    // The map only gathers datagrams by number. Its order is that of the raw numbers, which is
    // wrong across a wrap, hence the sort by age below.
    std::map<u32, FrameGroup> byNumber;
    for (const ExtendedStatEntry& e : entries) {
        if (e.stat.packet_type != kLltpPacketType) {
            markers->push_back(&e.stat);
            continue;
        }
        FrameGroup& g = byNumber[e.stat.frame_no];
        g.frameNo = e.stat.frame_no;
        g.first = std::min(g.first, e.stat.time);
        g.last = std::max(g.last, e.stat.time);
        g.total += e.stat.size;
        g.entries.push_back(&e.stat);
    }
    std::vector<FrameGroup> frames;
    for (auto& [number, group] : byNumber) {
        frames.push_back(std::move(group));
    }
    if (frames.empty()) {
        return frames;
    }
    u32 newest = frames.front().frameNo;
    for (const FrameGroup& g : frames) {
        if (seq16_is_newer(g.frameNo, newest)) {
            newest = g.frameNo;
        }
    }
    std::stable_sort(frames.begin(), frames.end(), [&](const FrameGroup& a, const FrameGroup& b) {
        // The mask makes the age survive the wrap: with newest 1, frame 0 has age 1 and frame
        // 65535 has age 2, so the rows run 1, 0, 65535.
        return ((newest - a.frameNo) & 0xffffu) < ((newest - b.frameNo) & 0xffffu);
    });
    return frames;
}

// Channel usage of the newest feedback sample taken by the end of the frame.
r32 channel_usage_at(const PodRingbuf<FeedbackSample>& feedback, r64 frameEnd) {
    // Searches from the last sample down to index 1 and falls back to sample 1 when none is early
    // enough. Sample 0 is not considered, so at least two samples must exist; the caller asks for
    // more than two.
    i32 chosen = 1;
    for (i32 i = feedback.len - 1; i >= 1; --i) {
        if (feedback.at(i).sampleTime <= frameEnd) {
            chosen = i;
            break;
        }
    }
    return feedback.at(chosen).feedback[1];
}

// Paints in layers where later ones cover earlier ones: the grid, the mean interval, then row by
// row the datagrams, the markers and the channel usage. Needs at least one row and no more rows
// than frames.
void draw_frames(ImageCanvas* canvas, const std::vector<FrameGroup>& frames, i32 rows,
                 const std::vector<const ExtendedLinkStat*>& markers, r64 largestTotal, r64 span,
                 r64 meanInterval, const PodRingbuf<FeedbackSample>& feedback) {
    // Grid spacings in milliseconds, fine to coarse. At 100 ms the lines of 10, 50 and 100
    // coincide, and the coarser, lighter one stays because it is drawn last.
    static const i32 kGridSteps[4] = {10, 50, 100, 500};
    static const u8 kGridGrey[4] = {48, 58, 68, 78};
    for (int s = 0; s < 4; ++s) {
        for (i32 m = 1; static_cast<r64>(m * kGridSteps[s]) < span * 1000.0; ++m) {
            const i32 x = canvas->column(m * kGridSteps[s] / 1000.0);
            for (i32 row = 0; row < rows; ++row) {
                canvas->set(row, x, kGridGrey[s], kGridGrey[s], kGridGrey[s]);
            }
        }
    }
    if (meanInterval > 0.0 && meanInterval < span) {
        const i32 x = canvas->column(meanInterval);
        for (i32 row = 0; row < rows; ++row) {
            canvas->addRed(row, x, 50);
        }
    }
    r64 lastSecond = std::floor(frames[0].first);
    for (i32 k = 0; k < rows; ++k) {
        const FrameGroup& f = frames[static_cast<size_t>(k)];
        // A row whose frame began in another whole second than the row above is lightened, for
        // example 11.99 below 12.01. This comes before the row's datagrams are drawn, so their
        // colours stay unchanged.
        if (k > 0 && std::floor(f.first) != lastSecond) {
            lastSecond = std::floor(f.first);
            canvas->brightenRow(k, 10);
        }
        r64 before = 0.0;
        for (const ExtendedLinkStat* e : f.entries) {
            // The hue tells how many bytes of the frame came before this datagram, relative to the
            // largest frame drawn: 0.2 for the first one, 0.6 once half the largest total has
            // arrived.
            const r32 hue = largestTotal > 0.0 ? static_cast<r32>(before / largestTotal) * 0.8f + 0.2f : 0.2f;
            const Vec4 c = color_from_hsv(hue, 0.7f, 0.8f);
            canvas->set(k, canvas->column(e->time - f.first), static_cast<u8>(c.x * 255.0f),
                        static_cast<u8>(c.y * 255.0f), static_cast<u8>(c.z * 255.0f));
            before += e->size;
        }
        for (const ExtendedLinkStat* marker : markers) {
            // Both bounds are strict, so a marker at the very time of the first or last datagram
            // is not drawn. One marker can show in several rows when frames overlap.
            if (marker->time > f.first && marker->time < f.last) {
                canvas->set(k, canvas->column(marker->time - f.first), 255, 255, 255);
            }
        }
        if (k + 1 < rows) {
            // The time from the start of the older frame in the next row to the start of this one.
            // It is marked in the older frame's row, where it shows when the newer frame began;
            // that row's own datagrams are drawn over it later.
            const r64 d = f.first - frames[static_cast<size_t>(k + 1)].first;
            const i32 x = canvas->column(d);
            if (x >= 0) {
                canvas->pixel(k + 1, x)[0] = 200;
                // The red tail adds 58, 56 and so on down to 2, so it fades out over 29 columns or
                // ends at the image edge.
                i32 add = 58;
                for (i32 column = x + 1; column < canvas->width() && add > 0; ++column, add -= 2) {
                    canvas->addRed(k + 1, column, add);
                }
            }
            if (feedback.len > 2) {
                const r64 usage = channel_usage_at(feedback, f.last);
                // The share of the frame interval in use, as a column: 0.016 s at usage 0.5 and
                // 10000 pixels a second gives 80. The clamp leaves a column on either side for the
                // dark edges.
                const r64 raw = std::trunc(d * usage * canvas->pps());
                if (std::isfinite(raw)) {
                    const i32 column =
                        static_cast<i32>(std::clamp(raw, 1.0, static_cast<r64>(canvas->width() - 2)));
                    canvas->set(k, column, 240, 240, 240);
                    canvas->set(k, column - 1, 20, 20, 20);
                    canvas->set(k, column + 1, 20, 20, 20);
                }
            }
        }
    }
}

} // namespace

// --- Graphs ---

LinkStatsGraph::LinkStatsGraph() {
    for (PodRingbuf<r32>& h : history) {
        h = PodRingbuf<r32>(kLinkStatsHistory);
    }
}

void link_stats_graph_push(LinkStatsGraph* graph, const u64 counters[kLinkStatsSeriesCount], r32 period,
                           r32 divisor) {
    for (i32 i = 0; i < kLinkStatsSeriesCount; ++i) {
        // The counters are running totals, so only their growth since the last push counts. Each
        // push moves the smoothed value 7 % of the way: from 100 with a growth of 200 it becomes
        // 107. It stays in counter units; only the history holds the value divided by period and
        // divisor, neither of which may be 0.
        const r32 increase = static_cast<r32>(counters[i] - graph->previous[i]);
        graph->smoothed[i] += (increase - graph->smoothed[i]) * 0.07f;
        graph->history[i].pushBack(graph->smoothed[i] / period / divisor);
        graph->previous[i] = counters[i];
    }
}

std::vector<i32> link_stats_graph_shown_series(const LinkStatsGraph& graph) {
    std::vector<i32> shown;
    for (i32 i = 0; i < kLinkStatsSeriesCount; ++i) {
        // The limit is slightly above zero because smoothing only shrinks an idle series by 7 % a
        // push. A series that fell silent leaves the list once its history has faded.
        if (std::abs(history_mean(graph.history[i])) >= kShownSeriesMean) {
            shown.push_back(i);
        }
    }
    return shown;
}

void link_stats_graphs_sample(LinkStatsGraphs* graphs,
                              const std::function<bool(i32 column, u64* counters)>& counters) {
    if (graphs->sampleTimer.elapsedSeconds() <= kLinkStatsSamplePeriod) {
        return;
    }
    LinkStatsGraph* columns[4] = {&graphs->rxPackets, &graphs->rxBitrate, &graphs->txPackets,
                                  &graphs->txBitrate};
    for (i32 column = 0; column < 4; ++column) {
        u64 values[kLinkStatsSeriesCount] = {};
        // When the callback returns false the graph is left alone, its previous counters included,
        // so the next successful push takes in the whole growth since then.
        if (counters(column, values)) {
            link_stats_graph_push(columns[column], values, kLinkStatsSamplePeriod,
                                  column % 2 == 0 ? 1.0f : 125.0f);
        }
    }
    graphs->sampleTimer = Timer();
}

// --- Packet arrival ---

std::optional<PacketArrivalImage> update_packet_arrival(std::deque<ExtendedStatEntry>* entries,
                                                        const std::vector<ExtendedLinkStat>& fresh,
                                                        const PodRingbuf<FeedbackSample>& feedback, i32 width,
                                                        i32 height) {
    // The usage mark needs three columns: with fewer, its clamp from 1 to width - 2 would have its
    // bounds reversed.
    KAVO_ASSERT(width >= 3 && height >= 1);
    bool anyLltp = false;
    u32 newestFresh = 0;
    for (const ExtendedLinkStat& stat : fresh) {
        entries->push_back(ExtendedStatEntry{stat, false});
        if (stat.packet_type == kLltpPacketType) {
            if (!anyLltp || seq16_is_newer(stat.frame_no, newestFresh)) {
                newestFresh = stat.frame_no;
            }
            anyLltp = true;
        }
    }
    // Without this step, an old frame 9000 would count as newer than a fresh frame 3 and take row
    // 0. Entries of other packet types stay.
    if (anyLltp) {
        // Left over from before the sender's frame counter restarted.
        std::erase_if(*entries, [&](const ExtendedStatEntry& e) {
            return e.stat.packet_type == kLltpPacketType && seq16_is_newer(e.stat.frame_no, newestFresh);
        });
    }
    std::vector<const ExtendedLinkStat*> markers;
    const std::vector<FrameGroup> frames = group_frames(*entries, &markers);
    // The fresh entries stay in the deque, so later calls can build on them until three frames are
    // there.
    if (frames.size() <= 2) {
        return std::nullopt;
    }
    const i32 rows = std::min(KAVO_CAST(i32, frames.size()), height);
    const r64 oldestStart = frames[static_cast<size_t>(rows - 1)].first;
    r64 longestFrame = 0.0;
    r64 largestTotal = 0.0;
    for (i32 k = 0; k < rows; ++k) {
        const FrameGroup& f = frames[static_cast<size_t>(k)];
        // A frame lasting 1.4 s still gets its row, but the part past the right edge is not drawn.
        // Letting it set the scale would squeeze the ordinary frames into a few columns.
        if (f.last - f.first < kLongestCounted) {
            longestFrame = std::max(longestFrame, f.last - f.first);
        }
        largestTotal = std::max(largestTotal, f.total);
    }
    r64 longestInterval = 0.0;
    r64 intervalSum = 0.0;
    i32 intervals = 0;
    for (i32 k = 0; k + 1 < rows; ++k) {
        const r64 d = frames[static_cast<size_t>(k)].first - frames[static_cast<size_t>(k + 1)].first;
        if (d < kLongestCounted) {
            intervalSum += d;
            ++intervals;
            longestInterval = std::max(longestInterval, d);
        }
    }
    const r64 meanInterval = intervals > 0 ? intervalSum / intervals : 0.0;
    // A tenth is added as margin: a longest time of 0.02 s gives a span of 0.022 s, so in an image
    // 220 wide it ends near column 200.
    const r64 span = std::max(longestFrame, longestInterval) * 1.1;

    std::optional<PacketArrivalImage> image;
    // A span of 0 has no time scale: nothing is drawn rather than dividing by it.
    if (span > 0.0 && std::isfinite(span)) {
        ImageCanvas canvas(width, height, width / span);
        draw_frames(&canvas, frames, rows, markers, largestTotal, span, meanInterval, feedback);
        image = PacketArrivalImage{width, height, std::move(canvas.bytes())};
    }
    // Has to come last, since frames and markers point into the deque. It goes by arrival time, so
    // old markers are dropped too, and it also runs when no image was made.
    std::erase_if(*entries, [&](const ExtendedStatEntry& e) { return e.stat.time < oldestStart; });
    return image;
}

// --- The shared set ---

void ExtendedLinkStatsSet::resize(i32 linkCount) {
    // A negative count becomes 0. Shrinking discards the entries and images of the links at the
    // end.
    links_.lock()->resize(static_cast<size_t>(std::max(linkCount, 0)));
}

i32 ExtendedLinkStatsSet::linkCount() {
    return KAVO_CAST(i32, links_.lock()->size());
}

void ExtendedLinkStatsSet::update(i32 link, const std::vector<ExtendedLinkStat>& fresh,
                                  const PodRingbuf<FeedbackSample>& feedback, i32 width, i32 height) {
    // Held to the end of the method, so readers of the set wait through the analysis and the
    // texture upload.
    auto links = links_.lock();
    if (link < 0 || static_cast<size_t>(link) >= links->size()) {
        return;
    }
    LinkArrivalStats& stats = (*links)[static_cast<size_t>(link)];
    std::optional<PacketArrivalImage> image =
        update_packet_arrival(&stats.entries, fresh, feedback, width, height);
    // The fresh entries have been taken in all the same, and the link keeps showing its previous
    // texture.
    if (!image) {
        return;
    }
    // The texture is reused while the size stays the same and is made anew on first use or after a
    // size change.
    if (!stats.image.isValid() || stats.image.getWidth() != width || stats.image.getHeight() != height) {
        stats.image = Texture::create(Vec2i{width, height}, TextureKind::Tex2d, TextureFormat::RGB,
                                      TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    }
    if (!stats.image.isValid()) {
        return;
    }
    stats.image.uploadBytes(Slice<const u8>{image->rgb.data(), KAVO_CAST(i32, image->rgb.size())});
    stats.image.generateMipmaps();
}

// Collects and marks entries under one lock, so an entry is handed out once. Entries that update
// has trimmed before this call are not in the chunk, so it has to be called often enough to catch
// them. With nothing new the result is a bare header with count 0.
std::vector<u8> ExtendedLinkStatsSet::takeUnrecordedChunk() {
    std::vector<ExtendedStatRecord> records;
    auto links = links_.lock();
    for (size_t i = 0; i < links->size(); ++i) {
        for (ExtendedStatEntry& e : (*links)[i].entries) {
            if (!e.recorded) {
                e.recorded = true;
                records.push_back(ExtendedStatRecord{KAVO_CAST(u8, i), e.stat});
            }
        }
    }
    return encode_extended_stats_chunk(records);
}

void ExtendedLinkStatsSet::pushFromRawRecording(const u8* data, i32 size) {
    std::vector<ExtendedStatRecord> records;
    // Parsed before the lock is taken, so a malformed chunk leaves the links untouched.
    switch (parse_extended_stats_chunk(data, size, &records)) {
    case ExtendedStatsChunkError::none:
        break;
    case ExtendedStatsChunkError::too_short:
        return;
    case ExtendedStatsChunkError::version:
        log_warning(__FILE__, "pushExtendedFrameStatsFromRawRecording", __LINE__,
                    "Unexpected EXTENDED_STATS_RAW_REC_VERSION");
        return;
    case ExtendedStatsChunkError::size:
        log_warning(__FILE__, "pushExtendedFrameStatsFromRawRecording", __LINE__,
                    "Unexpected extended data raw recording chunk size: %d != %lld", size,
                    static_cast<long long>(extended_stats_chunk_expected_size(data)));
        return;
    }
    auto links = links_.lock();
    r64 newest = 0.0;
    for (const ExtendedStatRecord& r : records) {
        // Records of links the set does not have are dropped, though their times still count
        // towards the newest one.
        if (r.link < links->size()) {
            (*links)[r.link].entries.push_back(ExtendedStatEntry{r.stat, false});
        }
        if (r.stat.time > newest) {
            newest = r.stat.time;
        }
    }
    for (LinkArrivalStats& link : *links) {
        while (link.entries.size() > kMaxPlaybackEntries) {
            link.entries.pop_front();
        }
        // Handles a jump back in playback: after 50 s, a chunk ending at 20.1 s removes the
        // entries later than that. This covers links without records in the chunk as well.
        std::erase_if(link.entries, [&](const ExtendedStatEntry& e) { return e.stat.time > newest; });
    }
}

// f runs with the lock held: it must not keep references to the links beyond its return, and
// calling back into the set would take the lock again.
void ExtendedLinkStatsSet::withLinks(const std::function<void(std::vector<LinkArrivalStats>&)>& f) {
    auto links = links_.lock();
    f(*links);
}

// --- Packet arrival in the scene ---

std::string link_stats_entity_name(i32 index) {
    return "link_stat_" + std::to_string(index);
}

void draw_link_stats_entities(ExtendedLinkStatsSet& set, ImDrawRenderer* renderer, i32 linkCount,
                              const std::function<std::optional<Mat4>(i32 link)>& placement,
                              const Mat4& viewProjection, Vec4i viewport) {
    if (renderer == nullptr || linkCount <= 0) {
        return;
    }
    // The images are shared handles: taken under the lock, drawn after it.
    std::vector<std::pair<Mat4, Texture>> shown;
    set.withLinks([&](std::vector<LinkArrivalStats>& links) {
        const i32 count = std::min(linkCount, KAVO_CAST(i32, links.size()));
        for (i32 i = 0; i < count; ++i) {
            const Texture& image = links[static_cast<size_t>(i)].image;
            if (!image.isValid() || image.getHeight() <= 0) {
                continue;
            }
            // A link without a placement is skipped. The callback runs under the set's lock, so it
            // should be brief and not use the set itself.
            if (std::optional<Mat4> world = placement(i)) {
                shown.emplace_back(*world, image);
            }
        }
    });
    if (shown.empty()) {
        return;
    }
    ImDraw list(renderer, Ray{});
    const Mat4 quarterTurn = mat4_rotation(1.57079632679f, Vec3{0, 0, 1});
    for (const auto& [world, image] : shown) {
        // The height is known to be above 0 from the selection above. An image of 512 x 256 is
        // drawn 2 wide and 1 high.
        const r32 aspect = static_cast<r32>(image.getWidth()) / static_cast<r32>(image.getHeight());
        list.pushTransform(mat4_mul(world, quarterTurn));
        list.drawImage(Vec3{0, 0, 0}, Vec2{aspect, 1.0f}, image, Vec2{0, 0}, Vec2{1, 1});
        list.popTransform();
    }
    ImDrawViewport target;
    // A viewport without a positive width and height is flagged as absent, though its rectangle is
    // still passed on.
    target.absent = viewport.z > 0 && viewport.w > 0 ? 0 : 1;
    target.rect = viewport;
    ImDraw::render(renderer, &list, viewProjection, target);
}

} // namespace Kavo
