// The configurator's mDNS browser under a flood of responses naming new
// services (12,805 instances from 50 senders of the link, each with its own
// host, TTLs of the longest): what it keeps, and what one services() call
// costs the render thread afterwards, beside services() of a browser that
// heard only a handful of senders (the ordinary case).
//
// Counters: ours_us / base_us / ratio (services() after the flood beside the
// ordinary browser's), rss_growth_kb (resident memory after the flood minus
// before it), listed (instances services() returns after the flood).
// Before the browser was bounded (issue figures): 6 -> 309 MB after 15 s of
// such responses, 0.85-6.7 s per services() call at 12,805 services.
// Goal: memory flat (a few MB), services() within 10x of the ordinary browser.
// A second benchmark times the two while the flood goes on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

#include "bench/bench_pair.h"
#include "net/mdns/dns_message.h"
#include "net/mdns/mdns_service.h"

namespace {

using namespace net::mdns;

long browser_bench_resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Sends instance i of the type from 127.0.0.<source>.
class MdnsFlood {
public:
    explicit MdnsFlood(int source) {
        socket_.open(asio::ip::udp::v4());
        socket_.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0." + std::to_string(source)), 0));
        socket_.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
    }
    void send(const std::string& type, int i) {
        Message m;
        m.flags = kFlagResponse;
        const std::string name = "flood" + std::to_string(i) + "." + type;
        const std::string host = "flood" + std::to_string(i) + ".local";
        Record ptr;
        ptr.name = type;
        ptr.type = kTypePtr;
        ptr.ttl = 0xFFFFFFFFu;
        ptr.target = name;
        Record srv;
        srv.name = name;
        srv.type = kTypeSrv;
        srv.ttl = 0xFFFFFFFFu;
        srv.port = 4000;
        srv.target = host;
        Record a;
        a.name = host;
        a.type = kTypeA;
        a.ttl = 0xFFFFFFFFu;
        a.ipv4 = {127, 0, 0, 9};
        m.records = {ptr, srv, a};
        const auto bytes = encode_message(m);
        socket_.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address_v4(kGroup), kPort));
    }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_{io_};
};

// The two browsers each benchmark compares: one for a service type the
// flood names, and an ordinary one that four senders give one instance each.
struct BrowserPair {
    std::string floodedType;
    std::unique_ptr<Browser> flooded;
    std::unique_ptr<Browser> ordinary;

    // The types end in the process id, so runs at once do not hear each other.
    bool start(benchmark::State& state, const std::string& floodedTag, const std::string& ordinaryTag) {
        const std::string pid = std::to_string(::getpid() % 100000);
        floodedType = "_kavo_bench_" + floodedTag + pid + "._tcp.local";
        const std::string ordinaryType = "_kavo_bench_" + ordinaryTag + pid + "._tcp.local";
        std::string error;
        flooded = Browser::start(floodedType, "127.0.0.1", &error);
        ordinary = Browser::start(ordinaryType, "127.0.0.1", &error);
        if (!kavo_bench::check(state, flooded != nullptr && ordinary != nullptr, "no browser")) {
            return false;
        }
        for (int source = 2; source < 6; ++source) {
            MdnsFlood(source).send(ordinaryType, source);
        }
        return true;
    }

    // One timed call: the list the configurator's window asks for each frame.
    static auto listing(Browser& browser) {
        return [&browser] {
            benchmark::DoNotOptimize(browser.services());
            return true;
        };
    }
};

void BM_MdnsBrowserAfterAFloodBesideAnOrdinaryOne(benchmark::State& state) {
    BrowserPair pair;
    if (!pair.start(state, "flood", "plain")) {
        return;
    }
    Browser* flooded = pair.flooded.get();
    const std::string& floodedType = pair.floodedType;
    const long before = browser_bench_resident_kb();
    constexpr int kInstances = 12805;
    std::vector<std::unique_ptr<MdnsFlood>> senders;
    for (int source = 10; source < 60; ++source) {
        senders.push_back(std::make_unique<MdnsFlood>(source));
    }
    for (int i = 0; i < kInstances; ++i) {
        senders[static_cast<std::size_t>(i) % senders.size()]->send(floodedType, i);
        if (i % 64 == 63) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // within the socket's buffer
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last datagrams handled
    state.counters["rss_growth_kb"] = static_cast<double>(browser_bench_resident_kb() - before);
    state.counters["listed"] = static_cast<double>(flooded->services().size());
    kavo_bench::run_pair(
        state,
        pair.listing(*pair.flooded), pair.listing(*pair.ordinary));
}
BENCHMARK(BM_MdnsBrowserAfterAFloodBesideAnOrdinaryOne)->Iterations(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same two browsers while the flood goes on: 200 senders keep naming new
// services (each sender cycling through its own names, so the browser stays
// at its cap and keeps making room) while services() is called as the
// configurator's window calls it, once a frame. The receive thread handles
// the flood and keeps the listing ready; services() copies it: what that
// costs a call, beside the ordinary browser's call in the same iterations.
// Goal: at most 1 ms a call during the flood.
// Counters as above, ours_max_us (the longest flooded call), and
// held_instances / held_hosts (what the flooded
// browser holds at the end) and handled_per_s (flood responses it handled a
// second while timed).
void BM_MdnsBrowserDuringAFloodBesideAnOrdinaryOne(benchmark::State& state) {
    BrowserPair pair;
    if (!pair.start(state, "flow", "calm")) {
        return;
    }
    Browser* flooded = pair.flooded.get();
    const std::string& floodedType = pair.floodedType;
    const long before = browser_bench_resident_kb();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::vector<std::unique_ptr<MdnsFlood>> senders;
        for (int source = 10; source < 210; ++source) {
            senders.push_back(std::make_unique<MdnsFlood>(source));
        }
        for (int i = 0; !stop.load(); ++i) {
            senders[static_cast<std::size_t>(i) % senders.size()]->send(floodedType, i % 100000);
            if (i % 64 == 63) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // within the socket's buffer
            }
        }
    });
    // The browser at its cap before timing starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flooded->held().instances < kMaxBrowsedInstances && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool full = flooded->held().instances >= kMaxBrowsedInstances;
    const std::uint64_t handledBefore = flooded->held().responses;
    const auto timedFrom = std::chrono::steady_clock::now();
    // The longest flooded call too: the render thread meets the worst one.
    double longestUs = 0;
    auto timedListing = [&, listing = pair.listing(*pair.flooded)] {
        const auto from = std::chrono::steady_clock::now();
        listing();
        longestUs = std::max(
            longestUs, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count());
        return true;
    };
    if (kavo_bench::check(state, full, "the flooded browser did not reach its cap in 10 s")) {
        kavo_bench::run_pair_with(
            state,
            timedListing, pair.listing(*pair.ordinary),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(16)); }); // one frame apart
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - timedFrom).count();
    const Browser::Held held = flooded->held();
    stop = true;
    flood.join();
    state.counters["rss_growth_kb"] = static_cast<double>(browser_bench_resident_kb() - before);
    state.counters["held_instances"] = static_cast<double>(held.instances);
    state.counters["held_hosts"] = static_cast<double>(held.hosts);
    state.counters["ours_max_us"] = longestUs;
    state.counters["handled_per_s"] = static_cast<double>(held.responses - handledBefore) / seconds;
}
BENCHMARK(BM_MdnsBrowserDuringAFloodBesideAnOrdinaryOne)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
