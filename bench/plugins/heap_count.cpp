// The counting operator new and delete of heap_count.h: each block carries
// its size in front of it.
#include "heap_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// A whole max_align_t rather than a bare size_t, so the pointer handed out keeps malloc's
// alignment.
constexpr std::size_t kHeader = sizeof(std::max_align_t);

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_live_bytes{0};
std::atomic<std::size_t> g_peak_bytes{0};

} // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *block = size;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // one: with live 300 and peak 200, a rival's 350 stops it.
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return reinterpret_cast<char*>(block) + kHeader;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    // The size is read from the header, so p must have come from the operator new above.
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader);
    g_live_bytes.fetch_sub(*block, std::memory_order_relaxed);
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace kavo_bench {

std::size_t heap_allocations() { return g_allocations.load(); }
std::size_t heap_live_bytes() { return g_live_bytes.load(); }
std::size_t heap_peak_bytes() { return g_peak_bytes.load(); }

// The peak restarts at the live bytes, not zero, so subtracting the returned value leaves a step's
// own growth: 500 live rising to 800 gives 300.
std::size_t heap_restart_peak() {
    const std::size_t live = g_live_bytes.load();
    g_peak_bytes.store(live);
    return live;
}

} // namespace kavo_bench
