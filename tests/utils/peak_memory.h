#pragma once
// Resident memory and file reads of the test process, for the tests that
// must show an operation's cost stays bounded: the kernel's peak (VmHWM) is
// reset, the operation runs, and the new peak is compared with what was
// resident before; bytes read are compared before and after.

#include <cstdint>
#include <fstream>
#include <string>

namespace Kavo::test {

// A field of /proc/self/status in kB; -1 when it cannot be read.
inline long proc_status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// Starts a measurement: the peak set back to what is resident now (writing 5
// to clear_refs). Returns the resident kB at the start.
inline long start_peak_measurement() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return proc_status_kb("VmRSS");
}

// How far the peak rose above `start` (kB) since start_peak_measurement.
inline long peak_rise_kb(long start) { return proc_status_kb("VmHWM") - start; }

// Bytes this process has read so far, from every file (/proc/self/io).
inline std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

} // namespace Kavo::test
