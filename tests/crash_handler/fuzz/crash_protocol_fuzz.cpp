// What the crash server takes from its client over the socket: a run of
// messages (8-byte header, payload) as the server splits and judges them, the
// crash context decoded and the last crash information written into a report.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crash_handler/crash_protocol.h"
#include "crash_handler/server/crash_report.h"

using namespace kavo_crash_handler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    server::CrashReport report;
    report.applicationName = "Kavo Fuzz";
    report.pid = 1;
    report.utcTime = "2026-12-15T00:00:00Z";
    size_t at = 0;
    while (size - at >= kHeaderSize) {
        const u32 kind = get_u32(data + at);
        const u32 length = get_u32(data + at + 4);
        at += kHeaderSize;
        if (length > kMaxPayload || length > size - at) {
            break; // refused, or the connection ended mid-message
        }
        const uint8_t* payload = data + at;
        at += length;
        if (kind == kMessageCrashInfo) {
            report.crashInfoJson.assign(reinterpret_cast<const char*>(payload), length);
        } else if (kind == kMessageCrashRequest && length == kCrashContextSize) {
            report.context = decode_crash_context(payload);
            const std::string json = server::report_json(report, "dump.core");
            if (json.empty() || json.front() != '{') {
                std::abort();
            }
        }
    }
    if (server::file_tag(report.applicationName + std::string(reinterpret_cast<const char*>(data), size)).empty()) {
        std::abort(); // never empty, whatever the name
    }
    return 0;
}
