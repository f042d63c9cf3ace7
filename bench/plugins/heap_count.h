#pragma once
// Every operator new of the process counted (heap_count.cpp replaces the
// global operator new and delete), so a benchmark can report how many
// allocations a step made and the most it held at once.
#include <cstddef>

namespace kavo_bench {

// Allocations made since the start.
std::size_t heap_allocations();
// Bytes allocated and not yet freed.
std::size_t heap_live_bytes();
// The most bytes live at once since the last heap_restart_peak.
std::size_t heap_peak_bytes();
// Starts a new peak from the bytes live now; returns them.
std::size_t heap_restart_peak();

} // namespace kavo_bench
