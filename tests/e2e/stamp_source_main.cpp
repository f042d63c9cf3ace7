// kavo_stamp_source: the harness's stamped source as a program. Plays stamped
// frames into a shmsink at the given socket path until SIGINT or SIGTERM (or
// --seconds), for a streamer whose capture pipeline reads them with:
//   shmsrc socket-path=PATH is-live=true do-timestamp=true ! video/x-raw, format=RGBA, width=W, height=H, framerate=F/1
//
//   kavo_stamp_source --socket PATH [--width 1280] [--height 720] [--fps 30] [--seconds N] [--first-counter N]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/stamped_source.h"
#include "e2e/tool_support.h"

namespace {

// A whole number within [min, max].
bool parse_int(const char* text, long min, long max, long* out) {
    double v = 0;
    // The range is handed over before the cast to long is tried. The round trip through long then
    // refuses fractions: 29.97 becomes 29, which differs, so *out keeps its old value.
    if (!Kavo::e2e::parse_number(text, static_cast<double>(min), static_cast<double>(max), &v) ||
        v != static_cast<double>(static_cast<long>(v))) {
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}

// Returns the exit status for a bad command line, 2, so main can return the call directly; a
// source that cannot be created gives 1.
int usage(const char* message) {
    std::fprintf(stderr,
                 "kavo_stamp_source: %s\nusage: kavo_stamp_source --socket PATH [--width W] [--height H] [--fps F] "
                 "[--seconds N] [--first-counter N]\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string socket;
    long width = 1280;
    long height = 720;
    long fps = 30;
    long seconds = 0;
    long first = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a name standing last is refused here, even an unknown one.
        if (i + 1 >= argc) {
            return usage(("missing value after " + a).c_str());
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--socket") {
            socket = v;
        } else if (a == "--width") {
            // Odd sizes are refused as well: 1281 is in range but fails the remainder test.
            ok = parse_int(v, 256, 8192, &width) && width % 2 == 0;
        } else if (a == "--height") {
            ok = parse_int(v, 128, 8192, &height) && height % 2 == 0;
        } else if (a == "--fps") {
            ok = parse_int(v, 1, 240, &fps);
        } else if (a == "--seconds") {
            // 0, also the default, means no time limit; 86400 is one day.
            ok = parse_int(v, 0, 86400, &seconds);
        } else if (a == "--first-counter") {
            // The upper bound is the largest 32-bit unsigned value, so the later cast to u32 loses
            // nothing.
            ok = parse_int(v, 0, 0xFFFFFFFFL, &first);
        } else {
            return usage(("unknown argument " + a).c_str());
        }
        if (!ok) {
            return usage(("bad value for " + a + ": " + v).c_str());
        }
    }
    if (socket.empty()) {
        return usage("--socket is required");
    }
    // Done before the source is created, so that a stop signal during its setup is also seen by
    // the loop below.
    Kavo::e2e::install_stop_signals();
    std::string error;
    auto source = Kavo::e2e::StampedSource::create(socket, static_cast<Kavo::i32>(width),
                                                   static_cast<Kavo::i32>(height), static_cast<Kavo::i32>(fps), &error);
    if (!source) {
        std::fprintf(stderr, "kavo_stamp_source: %s\n", error.c_str());
        return 1;
    }
    source->feed().start(static_cast<Kavo::u32>(first));
    std::printf("kavo_stamp_source: %ldx%ld at %ld fps on %s; the streamer reads it with:\n%s\n", width, height, fps,
                socket.c_str(),
                Kavo::e2e::StampedSource::reader_pipeline(socket, static_cast<Kavo::i32>(width),
                                                          static_cast<Kavo::i32>(height), static_cast<Kavo::i32>(fps))
                    .c_str());
    // Output to a pipe is block buffered; without the flush, a program waiting for this line might
    // not see it until exit.
    std::fflush(stdout);
    // Ten waits of 100 ms make a second, so --seconds 5 gives 50 ticks. A stop request is noticed
    // within about one tick, and sleep overruns can make the run slightly longer than asked.
    const long ticks = seconds * 10;
    for (long t = 0; !Kavo::e2e::stop_requested() && (seconds == 0 || t < ticks); ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The feed is stopped before its counter is read, so the printed number is the final one.
    source->feed().stop();
    std::printf("kavo_stamp_source: %u frames sent\n", source->feed().framesPushed());
    return 0;
}
