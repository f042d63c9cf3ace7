/*
 * Times the phases of each main-loop frame and shows them as text, a graph and one line per
 * stream. The caller sets the marks in the order begin, pacing, update, draw, encode, GUI and end;
 * the end mark turns their differences into one record in a ring buffer, which the summaries and
 * the graph read. GPU time comes from two timer queries that swap roles at the draw mark, so it
 * lags by a frame. Plug-in timings arrive by name and expire while the metrics are drawn.
 * Creation, destruction, the begin and draw marks and the graph need a current GL context.
 */
#include "services/statistics/statistics.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/gl/gl_queries.h"
#include "gui/imgui_user.h"
#include "math/color.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/str.h"

namespace Kavo {
namespace {

// Equal channels are required here: the graph clears its bitmap with the red value alone.
constexpr Rgb8 kGraphBackground{41, 41, 41};
constexpr Rgb8 kUpdateDark{30, 60, 30};
constexpr Rgb8 kDrawDark{50, 50, 20};
constexpr Rgb8 kEncodeDark{60, 30, 30};
constexpr Rgb8 kGuiDark{20, 40, 60};
constexpr Rgb8 kUpdateBright{20, 240, 30};
constexpr Rgb8 kDrawBright{200, 200, 60};
constexpr Rgb8 kEncodeBright{250, 50, 30};
constexpr Rgb8 kGuiBright{20, 50, 240};
constexpr Rgb8 kMeanLine{100, 41, 41};
constexpr Rgb8 kThresholdLine{255, 69, 0};
constexpr i32 kFrameMarkerPixels = 9;
constexpr r64 kNamedTimingLifetime = 1.0; // seconds without a report before a plug-in's line goes

// Mean, maximum and population standard deviation; zeros for no values.
struct Summary {
    r64 mean = 0.0;
    r64 max = 0.0;
    r64 deviation = 0.0;
};

// Calls get again in a second pass, so it must return the same value for the same index. For 1, 2
// and 3 the result is mean 2, maximum 3 and deviation sqrt(2/3), about 0.82.
template <typename Get> Summary summarise(i32 count, Get get) {
    Summary s;
    if (count <= 0) {
        return s;
    }
    r64 sum = 0.0;
    s.max = get(0);
    for (i32 i = 0; i < count; ++i) {
        sum += get(i);
        s.max = std::max(s.max, get(i));
    }
    s.mean = sum / count;
    r64 squares = 0.0;
    for (i32 i = 0; i < count; ++i) {
        squares += (get(i) - s.mean) * (get(i) - s.mean);
    }
    s.deviation = std::sqrt(squares / count);
    return s;
}

Summary summarise_frames(const PodRingbuf<FrameTimes>& frames, r64 FrameTimes::*field) {
    return summarise(frames.len, [&](i32 i) { return frames.at(i).*field; });
}

// Checks the row but not the column: x must lie within the bitmap, which the graph ensures by
// drawing no more columns than its width.
void put(Bitmap* bitmap, i32 x, i32 y, Rgb8 color) {
    if (y >= 0 && y < bitmap->getSize().y) {
        bitmap->setPixel(x, y, color);
    }
}

// Fills rows from up to but not including to, clipped to the bitmap. Equal or reversed bounds
// paint nothing.
void put_span(Bitmap* bitmap, i32 x, i32 from, i32 to, Rgb8 color) {
    for (i32 y = std::max(from, 0); y < std::min(to, bitmap->getSize().y); ++y) {
        bitmap->setPixel(x, y, color);
    }
}

} // namespace

struct Statistics::Impl {
    ApplicationType applicationType = ApplicationType::zirodava;
    StatisticsClock clock = nullptr;
    r64 frameBegin = 0.0;
    r64 pacingEnd = 0.0;
    r64 updateEnd = 0.0;
    r64 drawEnd = 0.0;
    r64 encodeEnd = 0.0;
    r64 guiEnd = 0.0;
    r64 gpuDrawTime = 0.0;
    u32 queries[2] = {0, 0};
    u32 readIndex = 1;
    u32 writeIndex = 0;
    // OpenGL allows one active time-elapsed query at a time, so begin and end have to stay paired;
    // this flag tells whether an end is due.
    bool queryRunning = false;
    r64 mainThreadLoad = 0.0;
    PodRingbuf<FrameTimes> frames;
    std::vector<NamedTiming> namedTimings;
    // Negative means no frame recorded yet; the first one sets the value directly instead of being
    // blended with a made-up start.
    r32 smoothedFrameTimeMs = -1.0f;
    Bitmap graphBitmap;
    Texture graphTexture;
    i32 overrunCount = 0;
    // The monitor's lines: every overrun is counted, one line a second goes
    // out (a slow machine overruns at every frame), and it names the longest
    // frame and the longest update of the overruns held back since the last,
    // so that a slow frame among them is not lost.
    LogRateLimit overrunLines;
    r64 heldLongestFrameMs = 0.0;
    r64 heldLongestUpdateMs = 0.0;
    bool skipNextEnd = true;

    r64 now() const { return clock(); }
    void drawPerformanceMetrics(Config::StatisticsSettings* settings);
    void drawGraph(const Config::StatisticsSettings& settings);
};

std::unique_ptr<Statistics> Statistics::New::create(ApplicationType type, StatisticsClock clock) {
    auto impl = std::make_unique<Impl>();
    impl->applicationType = type;
    impl->clock = clock != nullptr ? clock : &time_now_seconds;
    // One record per pixel column of the graph, so the history is as long as the graph is wide:
    // 340 frames if KavoGuiScale leaves the number as it is.
    const i32 capacity = KAVO_CAST(i32, std::floor(KavoGuiScale(340.0f)));
    KAVO_ASSERT(capacity > 0);
    impl->frames = PodRingbuf<FrameTimes>(capacity);
    gl_gen_queries(impl->queries, 2);
    // An empty measurement on the query read first, so the first read has a result.
    gl_query_begin(&impl->queries[impl->readIndex], kGlQueryTimeElapsed);
    gl_query_end(kGlQueryTimeElapsed);
    return std::unique_ptr<Statistics>(new Statistics(std::move(impl)));
}

Statistics::Statistics(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Statistics::~Statistics() {
    if (impl_->queryRunning) {
        gl_query_end(kGlQueryTimeElapsed);
    }
    gl_delete_queries(impl_->queries, 2);
}

// --- Marks ---

void Statistics::signalBeginOfFrame() {
    Impl& s = *impl_;
    s.frameBegin = s.now();
    if (s.queryRunning) {
        gl_query_end(kGlQueryTimeElapsed); // a frame that never reached its draw mark
    }
    // The query runs from here to the draw mark, so the GPU time also takes in GL work issued
    // during pacing and update.
    gl_query_begin(&s.queries[s.writeIndex], kGlQueryTimeElapsed);
    s.queryRunning = true;
}

void Statistics::signalEndOfPacing() {
    impl_->pacingEnd = impl_->now();
}

void Statistics::signalEndOfUpdate() {
    impl_->updateEnd = impl_->now();
}

void Statistics::signalEndOfDraw() {
    Impl& s = *impl_;
    s.drawEnd = s.now();
    // Without a running query, as at a second draw mark in one frame, the CPU mark is still taken
    // but the queries aren't swapped.
    if (!s.queryRunning) {
        return;
    }
    s.queryRunning = false;
    gl_query_end(kGlQueryTimeElapsed);
    u64 nanoseconds = 0;
    // Reads the query ended a frame earlier, because asking for the one just ended could make the
    // CPU wait for the GPU. The first frame writes query 0 and reads the empty query 1; after the
    // swap the second writes 1 and reads 0, the first frame's time.
    gl_query_result(&s.queries[s.readIndex], &nanoseconds);
    s.gpuDrawTime = static_cast<r64>(nanoseconds) / 1e9;
    std::swap(s.readIndex, s.writeIndex);
}

void Statistics::signalEndOfEncode() {
    impl_->encodeEnd = impl_->now();
}

void Statistics::signalEndOfGui() {
    impl_->guiEnd = impl_->now();
}

void Statistics::signalEndOfFrame(const Config::StatisticsSettings& settings) {
    Impl& s = *impl_;
    // The first end mark is dropped, as its frame may lack marks: with frameBegin still 0 the
    // frame would seem as long as the whole clock reading. Records therefore start with the second
    // call.
    if (s.skipNextEnd) {
        s.skipNextEnd = false;
        return;
    }
    FrameTimes t;
    t.frame = s.now() - s.frameBegin;
    t.pacing = s.pacingEnd - s.frameBegin;
    t.update = s.updateEnd - s.pacingEnd;
    t.draw = s.drawEnd - s.updateEnd;
    if (s.applicationType == ApplicationType::zirodava) {
        // With marks at 10.004 s for draw, 10.007 for encode and 10.009 for the GUI, this gives
        // encode 3 ms and GUI 2 ms; the other branch gives GUI 5 ms.
        t.encode = s.encodeEnd - s.drawEnd;
        t.gui = s.guiEnd - s.encodeEnd;
    } else {
        t.encode = 0.0; // the GUI share includes encoding
        t.gui = s.guiEnd - s.drawEnd;
    }
    t.gpuDraw = s.gpuDrawTime;
    s.frames.pushBack(t);

    if (t.frame > 0.0) {
        // Pacing is not counted as load. The new share enters with a weight of one tenth: a load
        // of 50 and a busy share of 70 give (50 - 70) * 0.9 + 70 = 52.
        const r64 busy = (t.update + t.draw + t.encode + t.gui) * 100.0 / t.frame;
        s.mainThreadLoad = (s.mainThreadLoad - busy) * 0.9 + busy;
    }

    const r32 ms = KAVO_CAST(r32, t.frame * 1000.0);
    if (s.smoothedFrameTimeMs < 0.0f) {
        s.smoothedFrameTimeMs = ms;
    } else if (t.frame > 0.0) {
        // First-order low-pass with a 0.2 s time constant at any frame rate.
        const r32 frame = static_cast<r32>(t.frame);
        // Equals frame / (frame + 0.2): a 20 ms frame moves the value by 1/11 of the difference, a
        // 200 ms frame by half. The zero check above keeps the division valid.
        const r32 a = 1.0f / (1.0f / (5.0f * frame) + 1.0f);
        s.smoothedFrameTimeMs += (ms - s.smoothedFrameTimeMs) * a;
    }

    if (settings.frame_time_monitor && ms > settings.frame_time_monitor_threshold_ms) {
        // Counted before the rate limit, so the panel's number includes the overruns that get no
        // line in the log.
        ++s.overrunCount;
        u64 held = 0;
        if (s.overrunLines.allow(static_cast<i64>(s.now() * 1e9), &held)) {
            std::string note = log_suppressed_note(held);
            if (held > 0) {
                char longest[96];
                std::snprintf(longest, sizeof longest, " Of those, the longest frame %.01f ms, the longest update %.01f ms.",
                              s.heldLongestFrameMs, s.heldLongestUpdateMs);
                note += longest;
            }
            // Cleared as soon as they are reported, so the next line covers its own interval
            // alone. The frame logged now isn't among them; its times are printed in full.
            s.heldLongestFrameMs = 0.0;
            s.heldLongestUpdateMs = 0.0;
            log_warning(__FILE__, "signalEndOfFrame", __LINE__,
                        "Frame time monitor overrun: frame time %.01f ms > threshold (%.01f ms). Update: %.01f ms, "
                        "draw: %.01f ms, encode: %.01f ms, gui: %.01f ms.%s",
                        static_cast<r64>(ms), static_cast<r64>(settings.frame_time_monitor_threshold_ms),
                        t.update * 1000.0, t.draw * 1000.0, t.encode * 1000.0, t.gui * 1000.0, note.c_str());
        } else {
            s.heldLongestFrameMs = std::max(s.heldLongestFrameMs, static_cast<r64>(ms));
            s.heldLongestUpdateMs = std::max(s.heldLongestUpdateMs, t.update * 1000.0);
        }
    }
}

void Statistics::addNamedTiming(std::string_view name, r64 seconds) {
    Impl& s = *impl_;
    const r64 now = s.now();
    auto it = std::find_if(s.namedTimings.begin(), s.namedTimings.end(),
                           [&](const NamedTiming& t) { return t.name == name; });
    if (it == s.namedTimings.end()) {
        s.namedTimings.push_back(NamedTiming{std::string(name), now, {}});
        it = s.namedTimings.end() - 1;
    }
    it->lastUpdateTime = now;
    it->values.push_back(seconds);
    // The history holds reports, not frames: a name reported twice per frame fills it in half the
    // time. Beyond the limit the oldest values go, so 341 values with a limit of 340 lose the
    // first.
    const size_t limit = static_cast<size_t>(s.frames.capacity);
    if (it->values.size() > limit) {
        it->values.erase(it->values.begin(), it->values.end() - static_cast<std::ptrdiff_t>(limit));
    }
}

// --- Queries ---

r32 Statistics::getSmoothedFps() const {
    return impl_->smoothedFrameTimeMs > 0.0f ? 1000.0f / impl_->smoothedFrameTimeMs : 0.0f;
}

FrameTimes Statistics::getLastFrameTimes() const {
    // Plug-ins may ask before the second frame has closed: no record yet.
    return impl_->frames.len > 0 ? impl_->frames.back() : FrameTimes{};
}

i32 Statistics::getCapacity() const {
    return impl_->frames.capacity;
}
const PodRingbuf<FrameTimes>& Statistics::getFrames() const {
    return impl_->frames;
}
r32 Statistics::getSmoothedFrameTimeMs() const {
    return impl_->smoothedFrameTimeMs;
}
r64 Statistics::getMainThreadLoad() const {
    return impl_->mainThreadLoad;
}
i32 Statistics::getOverrunCount() const {
    return impl_->overrunCount;
}
// An entry that has stopped reporting stays in this list until the metrics are next drawn, as the
// expiry happens there.
const std::vector<NamedTiming>& Statistics::getNamedTimings() const {
    return impl_->namedTimings;
}
const Bitmap& Statistics::getGraphBitmap() const {
    return impl_->graphBitmap;
}
Texture Statistics::getGraphTexture() const {
    return impl_->graphTexture;
}

// --- The graph ---

void draw_frame_time_graph(Bitmap* bitmap, const PodRingbuf<FrameTimes>& frames, ApplicationType type,
                           const Config::StatisticsSettings& settings) {
    bitmap->clear(kGraphBackground.r);
    const i32 height = bitmap->getSize().y;
    const i32 columns = std::min(frames.len, bitmap->getSize().x);
    const Summary frame = summarise_frames(frames, &FrameTimes::frame);
    // Seconds that the full height stands for, with 7% of headroom: a longest frame of 20 ms gives
    // 21.4 ms. With the monitor on, a 33 ms threshold raises it to 35.31 ms, so that its line
    // stays within the picture.
    r64 scale = 1.07 * frame.max;
    if (settings.frame_time_monitor) {
        scale = std::max(scale, 1.07 * settings.frame_time_monitor_threshold_ms / 1000.0);
    }
    // No frames, or only zero times, leave the plain background; the negated test also catches
    // NaN, which a test for <= 0 would let through to the division.
    if (columns == 0 || !(scale > 0.0)) {
        return;
    }
    const r64 top = height - 1;
    // Rows beyond the bitmap (a phase longer than the scale) are clipped when drawn.
    auto row = [&](r64 d) {
        // At a height of 256 and a scale of 21.4 ms, 20 ms lands on row 238. The clamp comes
        // before the cast, so that an extreme ratio still fits an i32.
        return KAVO_CAST(i32, std::trunc(std::clamp(top * d / scale, -1e6, 1e6)));
    };
    const bool encodeShown = type != ApplicationType::vr_viewer;
    for (i32 m = 0; m < columns; ++m) {
        // The newest frame takes the last drawn column. With 400 records and 340 columns, column 0
        // shows record 60; with fewer records than columns the right side stays empty.
        const FrameTimes& t = frames.at(frames.len - columns + m);
        const i32 u = row(t.update);
        const i32 d = row(t.draw);
        const i32 e = row(t.encode);
        const i32 g = row(t.gui);
        const i32 f = row(t.frame);
        put_span(bitmap, m, 0, u, kUpdateDark);
        put_span(bitmap, m, u, u + d, kDrawDark);
        put_span(bitmap, m, u + d, u + d + e, kEncodeDark);
        put_span(bitmap, m, u + d + e, u + d + e + g, kGuiDark);
        put(bitmap, m, u, kUpdateBright);
        // Each bright line sits at least one row above the previous one, so that short phases
        // don't hide each other: with u = 10 and the other phases 0, draw is at 11, encode at 12
        // and GUI at 13.
        const i32 y1 = u + d > u + 1 ? u + d : u + 1;
        put(bitmap, m, y1, kDrawBright);
        i32 y2 = y1;
        if (encodeShown) {
            y2 = std::max(u + d + e, y1 + 1);
            put(bitmap, m, y2, kEncodeBright);
        }
        put(bitmap, m, std::max(u + d + e + g, y2 + 1), kGuiBright);
        r32 red = 180.0f;
        for (i32 y = f; y < f + kFrameMarkerPixels && y < height; ++y) {
            put(bitmap, m, y, Rgb8{KAVO_CAST(u8, std::trunc(red)), 41, 41});
            red *= 0.8f;
        }
        put(bitmap, m, row(frame.mean), kMeanLine);
        if (settings.frame_time_monitor) {
            put(bitmap, m, row(settings.frame_time_monitor_threshold_ms / 1000.0), kThresholdLine);
        }
    }
}

bool format_time_position(char* buffer, i32 size, r64 seconds) {
    // Refuses NaN, infinity and anything whose hours would exceed an i32; the buffer isn't written
    // then.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 3600.0 * 2147483647.0) {
        return false;
    }
    return format_duration_short(buffer, size, seconds);
}

// All three parts must format, or the label is empty, which draw_stream_line takes as no position
// to show. At 90 s of 300 s the part in brackets stands for the remaining 210 s.
std::string playback_position_label(r64 position, r64 duration) {
    char at[48] = {};
    char total[48] = {};
    char left[48] = {};
    if (!format_time_position(at, sizeof(at), position) || !format_time_position(total, sizeof(total), duration) ||
        !format_time_position(left, sizeof(left), duration - position)) {
        return {};
    }
    return string_format("%s / %s (%s)", at, total, left);
}

// --- Panel ---

namespace {

void draw_stream_line(const StatisticsStream& stream, r64 now) {
    if (!stream.framesTransferred || stream.arrivals.empty()) {
        KavoLabelColored(color_grey(), "%s: %dx%d, no frames transferred", stream.name.c_str(), stream.width,
                         stream.height);
        KavoProbeItem(("Statistics/" + stream.name).c_str());
        KavoTooltip("%s: %dx%d, no frames transferred", stream.name.c_str(), stream.width, stream.height);
        return;
    }
    const std::vector<r64>& t = stream.arrivals;
    const size_t n = t.size();
    // Rate of every interval; a stream whose newest frame is older than 0.1 s
    // gets one more point 1 / age, so a stall shows as a falling tail.
    std::vector<r32> rates;
    rates.reserve(n);
    r32 largest = 0.0f;
    for (size_t k = 1; k < n; ++k) {
        const r64 dt = t[k] - t[k - 1];
        // Intervals of zero or negative length are skipped, as they have no usable rate and would
        // spoil the plot's scale.
        if (dt > 2.220446049250313e-16) {
            rates.push_back(KAVO_CAST(r32, 1.0 / dt));
            largest = std::max(largest, rates.back());
        }
    }
    const r64 age = now - t[n - 1];
    if (age > 0.1) {
        if (!rates.empty() && rates.size() == n - 1) {
            rates.erase(rates.begin());
        }
        // Stays below 10 fps, as the age is above 0.1 s: half a second gives 2 fps. It isn't
        // included in the largest rate, which scales the plot.
        rates.push_back(KAVO_CAST(r32, 1.0 / age));
    }
    // The shown figure averages the newest ten intervals: ten adding up to 0.2 s give 50 fps. A
    // single arrival has no interval and shows 0.
    const size_t recent = std::min<size_t>(10, n - 1);
    r64 sum = 0.0;
    for (size_t k = n - recent; k < n; ++k) {
        sum += t[k] - t[k - 1];
    }
    const r64 rate = recent > 0 && sum > 0.0 ? 1.0 / (sum / static_cast<r64>(recent)) : 0.0;
    KavoLabel("%s: %dx%d, %.02f fps", stream.name.c_str(), stream.width, stream.height, rate);
    KavoProbeItem(("Statistics/" + stream.name + " fps").c_str());
    KavoTooltip("%s: %dx%d, %.02f fps", stream.name.c_str(), stream.width, stream.height, rate);
    if (!stream.playbackPosition.empty()) {
        KavoLabel("%s", stream.playbackPosition.c_str());
        KavoProbeItem(("Statistics/" + stream.name + " position").c_str());
    }
    // The plots share one label, so the address of the stream tells them apart.
    ImGui::PushID(&stream);
    const r32 width = KavoGuiScale(140.0f) + KavoGuiScale(235.0f) - ImGui::GetStyle().ItemSpacing.x;
    ImGui::PlotLines("##rate", rates.data(), static_cast<int>(rates.size()), 0, nullptr, 0.0f, largest * 1.2f,
                     ImVec2(width, 0.0f));
    ImGui::PopID();
}

void legend_row(const char* brightId, Rgb8 bright, const char* darkId, Rgb8 dark, const char* label) {
    const ImVec2 size(KavoGuiScale(1.0f), ImGui::GetFrameHeight());
    const Vec4 b = rgb8_to_vec4(bright);
    const Vec4 d = rgb8_to_vec4(dark);
    ImGui::ColorButton(brightId, ImVec4(b.x, b.y, b.z, b.w), ImGuiColorEditFlags_NoTooltip, size);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::ColorButton(darkId, ImVec4(d.x, d.y, d.z, d.w), ImGuiColorEditFlags_NoTooltip, size);
    ImGui::SameLine();
    ImGui::TextUnformatted(label);
}

} // namespace

void Statistics::Impl::drawGraph(const Config::StatisticsSettings& settings) {
    if (!graphBitmap.isValid()) {
        graphBitmap = Bitmap::New::create(
            Vec2i{frames.capacity, KAVO_CAST(i32, std::floor(KavoGuiScale(256.0f)))}, kGraphBackground);
    }
    if (!graphBitmap.isValid()) {
        return;
    }
    draw_frame_time_graph(&graphBitmap, frames, applicationType, settings);
    const Vec2i size = graphBitmap.getSize();
    Texture texture = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    if (!texture.isValid()) {
        return;
    }
    const Slice<u8> bytes = graphBitmap.getData();
    texture.uploadBytes(Slice<const u8>{bytes.data, bytes.count});
    graphTexture = texture;
    // The vertical texture coordinates are swapped because row 0 of the bitmap is the bottom of
    // the graph.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(graphTexture.getGlNameConst())),
                 ImVec2(static_cast<r32>(size.x), static_cast<r32>(size.y)), ImVec2(0, 1), ImVec2(1, 0));
    KavoProbeItem("Statistics/Frame Time Graph");
    if (ImGui::IsItemHovered()) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(KavoGuiScale(7.0f), KavoGuiScale(4.0f)));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
        const Vec4 text = color_text();
        ImGui::PushStyleColor(ImGuiCol_Text,
                              ImVec4(text.x * 0.8f, text.y * 0.8f, text.z * 0.8f, text.w * 0.8f));
        ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.16f, 0.16f, 0.16f, 0.9f));
        ImGui::BeginTooltip();
        legend_row("##guiCol", kGuiBright, "##guiColDark", kGuiDark, "GUI");
        if (applicationType != ApplicationType::vr_viewer) {
            legend_row("##encodeCol", kEncodeBright, "##encodeColDark", kEncodeDark, "Encode");
        }
        legend_row("##drawCol", kDrawBright, "##drawColDark", kDrawDark, "Draw");
        legend_row("##updateCol", kUpdateBright, "##updateColDark", kUpdateDark, "Update");
        ImGui::EndTooltip();
        // Must match the three colours and one variable pushed above, or the style would leak into
        // the rest of the GUI.
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
    }
}

void Statistics::Impl::drawPerformanceMetrics(Config::StatisticsSettings* settings) {
    const r64 now = this->now();
    auto ms = [](Summary s) {
        s.mean *= 1000.0;
        s.max *= 1000.0;
        s.deviation *= 1000.0;
        return s;
    };
    KavoLabel("Data from the past %d frames:", frames.len);
    ImGui::Indent();
    KavoLabel("(milliseconds, average / max / std dev)");
    const Summary frame = ms(summarise_frames(frames, &FrameTimes::frame));
    // The average shown for the frame time is the smoothed value, not the mean of the records, so
    // the fps beside it matches getSmoothedFps().
    const r64 smoothed = smoothedFrameTimeMs > 0.0f ? smoothedFrameTimeMs : 0.0;
    KavoLabel("Frame time: %.02f / %.02f / %.02f (%.01f fps)", smoothed, frame.max, frame.deviation,
              smoothed > 0.0 ? 1000.0 / smoothed : 0.0);
    const Summary update = ms(summarise_frames(frames, &FrameTimes::update));
    KavoLabel("Update: %.02f / %.02f / %.02f", update.mean, update.max, update.deviation);
    // Expiry is done here, before the loop, so a plug-in silent for more than a second loses its
    // line and its history together.
    namedTimings.erase(
        std::remove_if(namedTimings.begin(), namedTimings.end(),
                       [&](const NamedTiming& t) { return t.lastUpdateTime < now - kNamedTimingLifetime; }),
        namedTimings.end());
    ImGui::Indent();
    for (const NamedTiming& timing : namedTimings) {
        const i32 count = KAVO_CAST(i32, timing.values.size());
        const Summary s = ms(summarise(count, [&](i32 i) { return timing.values[static_cast<size_t>(i)]; }));
        // U+F12E from the icon font, then the plug-in's name.
        KavoLabel("\xef\x84\xae%s: %.02f / %.02f / %.02f", timing.name.c_str(), s.mean, s.max, s.deviation);
        KavoProbeItem(("Statistics/" + timing.name + " update").c_str());
    }
    ImGui::Unindent();
    const Summary draw = ms(summarise_frames(frames, &FrameTimes::draw));
    KavoLabel("Draw: %.02f / %.02f / %.02f", draw.mean, draw.max, draw.deviation);
    if (applicationType != ApplicationType::vr_viewer) {
        const Summary encode = ms(summarise_frames(frames, &FrameTimes::encode));
        KavoLabel("Encode: %.02f / %.02f / %.02f", encode.mean, encode.max, encode.deviation);
    }
    const Summary gui = ms(summarise_frames(frames, &FrameTimes::gui));
    KavoLabel("GUI: %.02f / %.02f / %.02f", gui.mean, gui.max, gui.deviation);
    ImGui::Unindent();
    KavoLabel("Main thread CPU load: %.01f %% (rolling average)", mainThreadLoad);
    drawGraph(*settings);
    const Summary gpu = ms(summarise_frames(frames, &FrameTimes::gpuDraw));
    KavoLabel("GPU Draw: %.02f / %.02f / %.02f", gpu.mean, gpu.max, gpu.deviation);
    const bool monitoring = ImGui::TreeNode("Frame time monitoring");
    KavoProbeItem("Statistics/Frame time monitoring");
    if (monitoring) {
        KavoCheckbox("Active", &settings->frame_time_monitor);
        KavoDragFloat("Threshold", &settings->frame_time_monitor_threshold_ms, 0.001f, 0.0f, 10000.0f,
                      "%.02f ms", ImGuiSliderFlags_AlwaysClamp);
        if (overrunCount > 0) {
            KavoLabelColored(color_red(), "Overrun count: %d", overrunCount);
            KavoProbeItem("Statistics/Overrun count");
            if (ImGui::Button("Reset overrun count")) {
                // Clears the count alone; the held-back maxima and the rate limit for the log
                // carry on.
                overrunCount = 0;
            }
        }
        ImGui::TreePop();
    }
}

void Statistics::drawGui(Config::StatisticsSettings* settings, const std::vector<StatisticsStream>& streams) {
    const r64 now = impl_->now();
    // Sorts pointers, so the caller's vector keeps its order and no stream is copied. The stable
    // sort keeps streams of the same name in their given order.
    std::vector<const StatisticsStream*> sorted;
    for (const StatisticsStream& stream : streams) {
        sorted.push_back(&stream);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const StatisticsStream* a, const StatisticsStream* b) { return a->name < b->name; });
    for (const StatisticsStream* stream : sorted) {
        draw_stream_line(*stream, now);
    }
    const bool metrics = ImGui::TreeNode("Performance Metrics");
    KavoProbeItem("Statistics/Performance Metrics");
    if (metrics) {
        impl_->drawPerformanceMetrics(settings);
        ImGui::TreePop();
    }
}

} // namespace Kavo
