// run_packer's worst case: 32 videos, each with a focus region, squeezed into
// a target that forces the full bisection (goal: under 1 ms per call). The
// baseline beside it is one stb_rect_pack pass over the same rectangles.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "services/video_packing/auto_packer.h"
#include "services/video_packing/video_packing.h"

namespace {

std::vector<Kavo::PackerVideoEntry> worst_table() {
    std::vector<Kavo::PackerVideoEntry> table;
    for (int i = 0; i < 32; ++i) {
        Kavo::PackerVideoEntry e;
        e.resolution = {1920, 1080};
        e.occupation = 0.5f;
        e.id = i;
        e.focusRegions.push_back({{640, 360}, Kavo::generate_uuid()});
        e.focusScale = 1.0f;
        table.push_back(e);
    }
    return table;
}

void BM_RunPackerWorstCase(benchmark::State& state) {
    const auto table = worst_table();
    Kavo::PackResult result;
    for (auto _ : state) {
        if (!Kavo::run_packer(table, {1920, 1080}, {3840, 2160}, &result)) {
            state.SkipWithError("the packer found no layout");
            break;
        }
    }
    state.counters["attempts"] = result.attempts;
}
BENCHMARK(BM_RunPackerWorstCase)->Unit(benchmark::kMicrosecond);

// Baseline: a table that fits at once (one attempt).
void BM_RunPackerOneAttempt(benchmark::State& state) {
    auto table = worst_table();
    for (auto& e : table) {
        e.occupation = 0.001f;
    }
    Kavo::PackResult result;
    for (auto _ : state) {
        if (!Kavo::run_packer(table, {3840, 2160}, {1920, 1080}, &result)) {
            state.SkipWithError("the packer found no layout");
            break;
        }
    }
    state.counters["attempts"] = result.attempts;
}
BENCHMARK(BM_RunPackerOneAttempt)->Unit(benchmark::kMicrosecond);

// The packer's whole frame when every video reported a change: 32 video
// messages and a viewport read, the table refreshed, the search and the
// placements written into 32 settings records. Beside the search alone above.
class BenchPackerHost : public Kavo::AutoPackerHost {
public:
    BenchPackerHost() {
        for (int i = 0; i < 32; ++i) {
            Kavo::Config::PanoramaVideoSettings pv;
            pv.type = Kavo::Config::PanoramaVideoType::flat_video_config;
            pv.streams.emplace_back();
            pv.streams.back().id = 1;
            videos.push_back(pv);
            uuids.push_back(Kavo::generate_uuid());
            entries.push_back({i + 1, false, uuids.back()});
        }
    }
    Kavo::Uuid alignmentUuid() override { return alignment; }
    std::vector<Kavo::AutoPackerAlignmentEntry> alignmentEntries() override { return entries; }
    bool findVideo(const Kavo::Uuid& uuid, Kavo::AutoPackerVideo* out) override {
        for (size_t i = 0; i < uuids.size(); ++i) {
            if (uuids[i] == uuid) {
                out->settings = &videos[i];
                out->frameSize = {1920, 1080};
                return true;
            }
        }
        return false;
    }
    Kavo::i32 messageCount(const char* name) override {
        auto it = inbox.find(name);
        return it != inbox.end() ? static_cast<Kavo::i32>(it->second.size()) : 0;
    }
    std::vector<Kavo::u8> message(const char* name, Kavo::i32 index) override {
        return inbox[name][static_cast<size_t>(index)];
    }
    Kavo::Vec2i maxZirodavaResolution() override { return {3840, 2160}; }
    Kavo::Vec2i outputSize() override { return {3840, 2160}; }
    void requestOutputSize(Kavo::Vec2i) override {}
    void withdrawOutputSize() override {}
    Kavo::r64 now() override { return clock; }

    // One frame's reports: every video fully visible on half the screen (the
    // search bisects, as in the worst case above), alternating slightly.
    void post(int frame) {
        inbox.clear();
        inbox[Kavo::kPackerViewportMessage] = {{0x00, 0x0f, 0, 0, 0x70, 0x08, 0, 0}}; // 3840 x 2160
        for (int i = 0; i < 32; ++i) {
            const Kavo::u16 occupation = static_cast<Kavo::u16>(32768 + (frame & 1) * 100 + i);
            inbox[Kavo::kPackerVideoMessage].push_back({0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff,
                                                        static_cast<Kavo::u8>(occupation & 0xff),
                                                        static_cast<Kavo::u8>(occupation >> 8),
                                                        static_cast<Kavo::u8>(i + 1), 0});
        }
        clock += 1.0 / 60.0;
    }

    Kavo::Uuid alignment = Kavo::generate_uuid();
    std::vector<Kavo::AutoPackerAlignmentEntry> entries;
    std::vector<Kavo::Config::PanoramaVideoSettings> videos;
    std::vector<Kavo::Uuid> uuids;
    std::map<std::string, std::vector<std::vector<Kavo::u8>>> inbox;
    Kavo::r64 clock = 100.0;
};

void BM_AutoPackerFullUpdate(benchmark::State& state) {
    BenchPackerHost host;
    auto packer = Kavo::AutoPacker::create(&host);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host.post(frame++);
        state.ResumeTiming();
        packer->applyCropUpdates();
        benchmark::DoNotOptimize(packer->update());
    }
}
BENCHMARK(BM_AutoPackerFullUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
