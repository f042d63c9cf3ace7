#pragma once
// What the harness's two tools share: a stop flag set by SIGINT and SIGTERM,
// and range-checked numbers from the command line.

#include <csignal>
#include <cstdlib>

namespace Kavo::e2e {

inline volatile std::sig_atomic_t g_stop_requested = 0;

inline void install_stop_signals() {
    auto handler = [](int) { g_stop_requested = 1; };
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

inline bool stop_requested() {
    return g_stop_requested != 0;
}

// The whole of text as a number within [min, max].
inline bool parse_number(const char* text, double min, double max, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= min && v <= max)) {
        return false;
    }
    *out = v;
    return true;
}

} // namespace Kavo::e2e
