// One call of each hot host function as a plug-in makes it (through its
// record, with the call context of a running update) beside a direct call of
// the same service: the time since a link last received a datagram (a real
// network manager with one loopback link), a frame's metadata block (the
// plug-in manager's one-frame slot) and a list of 1,000 vertices drawn into
// an immediate draw list. Goal: the host call within 1.5 x the direct one.
//
// The calls run inside the fixture's update callback, where the record is
// live: the fixture reports each callback through kavo_test_fixture_event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/network_manager_settings.h"
#include "entity/plugin_entity/plugin_api_links.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "graphics/im_draw/im_draw.h"
#include "network/network_manager_service.h"
#include "bench_pair.h"
#include "bench_plugin_host.h"
#include "services/plugin_manager/plugin_manager.h"
#include "utils/path.h"
#include "utils/thread.h"
#include "utils/uuid.h"

namespace {

using namespace Kavo;

std::function<void(KavoPluginUpdateParams_s&)> g_inUpdate;

} // namespace

extern "C" __attribute__((visibility("default"))) void kavo_test_fixture_event(const char* event, const void* record,
                                                                               int) {
    if (g_inUpdate && std::strcmp(event, "update") == 0) {
        g_inUpdate(*static_cast<KavoPluginUpdateParams_s*>(const_cast<void*>(record)));
    }
}

namespace {

// The streamer's own links over a running network manager, and a draw list.
class BenchHost : public bench::BenchPluginHost {
public:
    BenchHost() {
        set_thread_info("Kavo Render", thread_role_render); // the network manager's owner thread
        NetworkManager::Options options;
        options.streamerApplication = true;
        network = std::make_unique<NetworkManager>(NetworkManager::create(options));
        Config::LinkSettings link;
        link.uuid = generate_uuid();
        link.bind_ip = "127.0.0.1";
        link.receive_port = 0;
        link.destination_ip = "127.0.0.1";
        link.destination_port = 9; // discard: nothing listens
        link.p2p_settings.enable = false;
        links.push_back(link);
        network->update(links);
        list = std::make_unique<NetworkLinkList>(&links, &network->getThreadedApi());
        // The manager starts the link on its own thread: wait for it, so that
        // neither side times the "no such link" answer.
        u64 ns = 0;
        for (int k = 0; k < 2000 && !network->getThreadedApi().getTimeSinceLastReceivedNs(links.front().uuid, &ns);
             ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    i32 frameNumber() override { return frame; }
    PluginLinkList* projectLinks() override { return list.get(); }
    ImDraw* drawList() override { return draw.get(); }

    std::unique_ptr<NetworkManager> network;
    std::vector<Config::LinkSettings> links;
    std::unique_ptr<NetworkLinkList> list;
    // Made anew for every frame, as a scene makes its list.
    std::unique_ptr<ImDraw> draw = ImDraw::create(nullptr, Ray{});
    i32 frame = 0;
};

struct Loaded {
    BenchHost host;
    std::unique_ptr<PluginManager> manager;
    PluginInstanceSettings settings;
    std::unique_ptr<PluginEntity> entity;

    Loaded() {
        manager = PluginManager::create(host, nullptr, {});
        manager->loadProgramPlugins({path_directory(KAVO_BENCH_FIXTURE_EVENTS)}, nullptr, false);
        settings.typeId = "11111111-2222-4333-8444-555555555555";
        entity = PluginEntity::create(*manager, &settings, false);
    }
    // Runs body inside one update call of the plug-in.
    bool inUpdate(const std::function<void(KavoPluginUpdateParams_s&)>& body) {
        bool ran = false;
        g_inUpdate = [&](KavoPluginUpdateParams_s& r) {
            ran = true;
            body(r);
        };
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        entity->update(identity, 0.016);
        g_inUpdate = nullptr;
        return ran;
    }
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

// --- Time since the link last received a datagram ---

void BM_LinkTimeSinceReceived_Host(benchmark::State& state) {
    const bool ran = loaded().inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (auto _ : state) {
            uint64_t ns = 0;
            benchmark::DoNotOptimize(r.link_time_since_last_received_packet_ns(nullptr, 0, &ns));
            benchmark::DoNotOptimize(ns);
        }
    });
    if (!ran) {
        state.SkipWithError("fixture not loaded");
    }
}

void BM_LinkTimeSinceReceived_Direct(benchmark::State& state) {
    BenchHost& host = loaded().host;
    const Uuid link = host.links.front().uuid;
    for (auto _ : state) {
        u64 ns = 0;
        benchmark::DoNotOptimize(host.network->getThreadedApi().getTimeSinceLastReceivedNs(link, &ns));
        benchmark::DoNotOptimize(ns);
    }
}

// Both in the same iterations, alternately, in batches of 1,000 calls (one
// call is too short for the clock): the figure to compare with the goal.
void BM_LinkTimeSinceReceived_HostBesideDirect(benchmark::State& state) {
    constexpr int kCalls = 1000;
    BenchHost& host = loaded().host;
    const Uuid link = host.links.front().uuid;
    NetworkManagerThreadedApi& api = host.network->getThreadedApi();
    const bool ran = loaded().inUpdate([&](KavoPluginUpdateParams_s& r) {
        kavo_bench::run_pair(
            state,
            [&] {
                bool ok = true;
                for (int k = 0; k < kCalls; ++k) {
                    uint64_t ns = 0;
                    ok &= r.link_time_since_last_received_packet_ns(nullptr, 0, &ns) == KavoLinkErrorOk;
                    benchmark::DoNotOptimize(ns);
                }
                return ok;
            },
            [&] {
                bool ok = true;
                for (int k = 0; k < kCalls; ++k) {
                    u64 ns = 0;
                    ok &= api.getTimeSinceLastReceivedNs(link, &ns);
                    benchmark::DoNotOptimize(ns);
                }
                return ok;
            });
    });
    if (!ran) {
        state.SkipWithError("fixture not loaded");
    }
}

// --- One frame's metadata block (set, then taken as the streamer does) ---
// The taker keeps its buffer, so neither side allocates once the buffers
// have grown: what is left is the call itself.

void BM_FrameMetadata_Host(benchmark::State& state) {
    const u8 block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    PluginManager& manager = *loaded().manager;
    std::vector<u8> taken;
    const bool ran = loaded().inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(r.set_zirodava_frame_metadata(block, sizeof(block)));
            benchmark::DoNotOptimize(manager.takeZirodavaFrameMetadata(&taken));
        }
    });
    if (!ran) {
        state.SkipWithError("fixture not loaded");
    }
}

// The engine's own call: the block with the frame number it keeps.
void BM_FrameMetadata_Direct(benchmark::State& state) {
    const u8 block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    PluginManager& manager = *loaded().manager;
    const BenchHost& host = loaded().host;
    std::vector<u8> taken;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.setZirodavaFrameMetadata(block, sizeof(block), host.frame));
        benchmark::DoNotOptimize(manager.takeZirodavaFrameMetadata(&taken));
    }
}

// --- 1,000 vertices of triangles into the draw list ---

struct Triangles {
    std::vector<float> positions;
    std::vector<float> colours;
    std::vector<Vec3> positionsVec;
    std::vector<Vec4> coloursVec;
    Triangles() {
        for (int i = 0; i < 999; ++i) { // whole triangles: 333 of them
            const float x = static_cast<float>(i % 37) * 0.01f, y = static_cast<float>(i / 37) * 0.01f;
            positions.insert(positions.end(), {x, y, 0.0f});
            colours.insert(colours.end(), {1.0f, 0.5f, 0.25f, 1.0f});
            positionsVec.push_back(Vec3{x, y, 0.0f});
            coloursVec.push_back(Vec4{1.0f, 0.5f, 0.25f, 1.0f});
        }
    }
};

void BM_DrawTriangles1000_Host(benchmark::State& state) {
    static const Triangles t;
    std::unique_ptr<ImDraw>& draw = loaded().host.draw;
    const bool ran = loaded().inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (auto _ : state) {
            r.draw_triangles(t.positions.data(), t.colours.data(), static_cast<uint32_t>(t.positionsVec.size()));
            state.PauseTiming();
            draw = ImDraw::create(nullptr, Ray{});
            state.ResumeTiming();
        }
    });
    if (!ran) {
        state.SkipWithError("fixture not loaded");
    }
}

void BM_DrawTriangles1000_Direct(benchmark::State& state) {
    static const Triangles t;
    std::unique_ptr<ImDraw> draw = ImDraw::create(nullptr, Ray{});
    for (auto _ : state) {
        draw->drawColoredTriangles(t.positionsVec, t.coloursVec);
        state.PauseTiming();
        draw = ImDraw::create(nullptr, Ray{});
        state.ResumeTiming();
    }
}

BENCHMARK(BM_LinkTimeSinceReceived_Direct);
BENCHMARK(BM_LinkTimeSinceReceived_Host);
BENCHMARK(BM_LinkTimeSinceReceived_HostBesideDirect)->MinTime(1.0);
BENCHMARK(BM_FrameMetadata_Direct);
BENCHMARK(BM_FrameMetadata_Host);
BENCHMARK(BM_DrawTriangles1000_Direct);
BENCHMARK(BM_DrawTriangles1000_Host);

} // namespace
