// A stand-in for the Spinnaker wrapper library: scripted cameras behind the
// wrapper's 14 functions, with the record layouts of
// modules/video_capture/spinnaker_records.h.
//
// kavo_fake_spinnaker_control(command, reply, capacity) takes one command
// ("word key=value ..."); returns 0, or -1 for an unknown command:
//   reset                          forget cameras, failures and the log
//   camera serial= [vendor= model= link= width= height=]   list a camera
//   unlist serial=                 the camera leaves the list
//   disconnect serial=             unlisted, and its frames fail from now on
//   reconnect serial=              listed again, frames flow again
//   fail call=<function> [count=]  the next count calls fail (-1: always)
//   pattern value=                 colour filter code that configure writes
//   padding bytes=                 row stride = row bytes + bytes
//   stride value=                  a forced stride (0: back to row bytes + padding)
//   rate fps=                      frames per second (default 200)
//   still value=                   1: every frame shows frame 0's bytes (0: moving)
//   throughput value=              what get_throughput writes (-1: nothing)
//   applied exposure= gain=        values the camera holds when asked nothing
//   relist value=                  listings a reset camera stays away (default 2)
//   count value=                   forced count of get_cameras (-999: real)
//   log                            the call log, one call a line, into reply (its
//                                  newest part when it does not fit)
//   frames                         frames delivered so far, into reply
// Frame bytes: (x + 3 y + 5 n) & 0xff for byte x of row y of frame n (n = 0
// while still).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/camera_sdk/spinnaker_records.h"

// Plays cameras from one mutex-guarded state that the control function scripts and the exported
// calls read. Opening a camera hands out a heap handle with its serial, configuration, acquisition
// flag and frame counter; each frame request looks the serial up again, so commands also reach
// cameras already open. The expected order is open, configure, begin, get frames, end, close:
// frames need the acquisition flag and take size and format from the stored configuration.
// Functions that can be scripted to fail log the call first, apart from frame requests, which are
// not logged.
#define KAVO_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using Kavo::SpinnakerCameraConfig;
using Kavo::SpinnakerCameraInfo;
using Kavo::SpinnakerFrame;

namespace {

struct FakeCamera {
    SpinnakerCameraInfo info{};
    bool listed = true;
    bool disconnected = false;
    // Listings this camera still has to miss. While it is above zero the camera cannot be opened
    // either, but a handle that is already open keeps delivering frames.
    int hiddenListings = 0;
};

struct FakeOpen {
    // The serial is kept instead of a pointer to the FakeCamera, because adding a camera can move
    // the vector's elements and reset removes them.
    std::string serial;
    SpinnakerCameraConfig config{};
    bool configured = false;
    bool acquiring = false;
    long long frameNumber = 0;
    double exposureUs = 10000.0;
    double gain = 1.0;
};

struct FakeState {
    std::mutex mutex;
    std::vector<FakeCamera> cameras;
    // Failures left for each call, keyed by the short name such as get_next_frame. 0 means none
    // left, a negative number means without end.
    std::map<std::string, int> failures;
    std::vector<std::string> log;
    // Holds the latest failure text. Neither a later success nor the reset command clears it.
    std::string lastError = "no error";
    int pattern = 0;
    int padding = 0;
    bool still = false;
    unsigned long long forcedStride = 0;
    double fps = 200.0;
    long long throughput = 400;
    int relist = 2;
    // -999 stands for the real count, which leaves other negative numbers such as -1 free to be
    // forced.
    int forcedCount = -999;
    long long framesDelivered = 0;
    // Negative means no override: a camera asked nothing then keeps the value in its handle.
    double appliedExposure = -2.0;
    double appliedGain = -2.0;
};

FakeState& fake() {
    static FakeState state;
    return state;
}

// Splits at white space, so a value cannot contain a blank: "model=Cam 7" stores Cam and drops 7,
// which has no equals sign. Only the first equals sign divides a token, and a repeated key keeps
// its last value.
std::map<std::string, std::string> fake_args(std::istringstream& in) {
    std::map<std::string, std::string> args;
    std::string token;
    while (in >> token) {
        const size_t eq = token.find('=');
        if (eq != std::string::npos) {
            args[token.substr(0, eq)] = token.substr(eq + 1);
        }
    }
    return args;
}

long long fake_number(const std::map<std::string, std::string>& args, const char* key, long long fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::atoll(it->second.c_str());
}

// Text that is too long is cut to capacity - 1 characters and still ends with a zero byte.
void fake_copy_text(char* dst, const std::string& text, size_t capacity) {
    std::snprintf(dst, capacity, "%s", text.c_str());
}

// True when the call is scripted to fail (the count goes down).
bool fake_fails(FakeState& s, const char* call) {
    const auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second == 0) {
        return false;
    }
    // With count=2 the first two calls fail and bring the entry to 0, and the third succeeds. A
    // negative entry is not counted down, so it goes on failing.
    if (it->second > 0) {
        --it->second;
    }
    s.lastError = std::string("scripted failure of ") + call;
    return true;
}

// The pointer goes into the vector, so use it only under the lock that was held for the search.
// Unlisted cameras are found too; callers check the flags themselves. With duplicate serials the
// first camera wins.
FakeCamera* fake_find(FakeState& s, const std::string& serial) {
    for (FakeCamera& c : s.cameras) {
        if (serial == c.info.serial) {
            return &c;
        }
    }
    return nullptr;
}

// Row bytes of a wrapper pixel format code.
unsigned long long fake_row_bytes(unsigned format, unsigned width) {
    switch (format) {
    case 1:
        // Four pixels take five bytes: a width of 2448 gives 3060. Widths that are not a multiple
        // of four round down.
        return width * 5ull / 4;
    case 5:
        return width * 2ull;
    case 7:
    case 8:
        return width * 3ull;
    default:
        return width;
    }
}

} // namespace

KAVO_FAKE_EXPORT int kavo_fake_spinnaker_control(const char* command, char* reply, int capacity) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::istringstream in(command != nullptr ? command : "");
    std::string word;
    in >> word;
    const auto args = fake_args(in);
    auto text = [&](const char* key) {
        const auto it = args.find(key);
        return it == args.end() ? std::string() : it->second;
    };
    if (word == "reset") {
        // Handles that are open survive a reset, but their camera is gone, so their next frame
        // request fails until a camera with the same serial is added.
        s.cameras.clear();
        s.failures.clear();
        s.log.clear();
        s.pattern = 0;
        s.padding = 0;
        s.still = false;
        s.forcedStride = 0;
        s.fps = 200.0;
        s.throughput = 400;
        s.relist = 2;
        s.forcedCount = -999;
        s.framesDelivered = 0;
        s.appliedExposure = s.appliedGain = -2.0;
    } else if (word == "camera") {
        FakeCamera c;
        std::snprintf(c.info.serial, sizeof(c.info.serial), "%s", text("serial").c_str());
        // The string returned by text() is a temporary that lives to the end of the full
        // statement, so its c_str() is valid while snprintf copies it.
        std::snprintf(c.info.vendor, sizeof(c.info.vendor), "%s",
                      args.count("vendor") ? text("vendor").c_str() : "FLIR");
        std::snprintf(c.info.model, sizeof(c.info.model), "%s",
                      args.count("model") ? text("model").c_str() : "Blackfly S");
        c.info.linkSpeedMbps = fake_number(args, "link", 5000);
        c.info.maxWidth = static_cast<int>(fake_number(args, "width", 2448));
        c.info.maxHeight = static_cast<int>(fake_number(args, "height", 2048));
        s.cameras.push_back(c);
    } else if (word == "unlist" || word == "disconnect") {
        if (FakeCamera* c = fake_find(s, text("serial"))) {
            c->listed = false;
            // unlist sets this to false, so frames keep flowing on an open handle, even one that
            // an earlier disconnect had stopped. A serial that is not found changes nothing and
            // the command still returns 0.
            c->disconnected = word == "disconnect";
        }
    } else if (word == "reconnect") {
        if (FakeCamera* c = fake_find(s, text("serial"))) {
            c->listed = true;
            c->disconnected = false;
        }
    } else if (word == "fail") {
        // Replaces the count left from an earlier command instead of adding to it. Only functions
        // that ask fake_fails react, so a name such as get_throughput is stored without effect.
        s.failures[text("call")] = static_cast<int>(fake_number(args, "count", 1));
    } else if (word == "pattern") {
        s.pattern = static_cast<int>(fake_number(args, "value", 0));
    } else if (word == "still") {
        s.still = fake_number(args, "value", 1) != 0;
    } else if (word == "padding") {
        s.padding = static_cast<int>(fake_number(args, "bytes", 0));
    } else if (word == "stride") {
        s.forcedStride = static_cast<unsigned long long>(fake_number(args, "value", 0));
    } else if (word == "rate") {
        // At least 1, because the frame call divides by this value; the longest wait is therefore
        // one second.
        s.fps = static_cast<double>(std::max(1ll, fake_number(args, "fps", 200)));
    } else if (word == "throughput") {
        s.throughput = fake_number(args, "value", 400);
    } else if (word == "applied") {
        // Both values are set together: "applied gain=6" also puts the exposure override back to
        // -2.
        s.appliedExposure = static_cast<double>(fake_number(args, "exposure", -2));
        s.appliedGain = static_cast<double>(fake_number(args, "gain", -2));
    } else if (word == "relist") {
        s.relist = static_cast<int>(fake_number(args, "value", 2));
    } else if (word == "count") {
        s.forcedCount = static_cast<int>(fake_number(args, "value", -999));
    } else if (word == "log" || word == "frames") {
        std::string out;
        if (word == "frames") {
            out = std::to_string(s.framesDelivered);
        } else {
            for (const std::string& line : s.log) {
                out += line + "\n";
            }
        }
        if (reply != nullptr && capacity > 0) {
            // A long log keeps its newest lines.
            const size_t keep = static_cast<size_t>(capacity) - 1;
            // With a capacity of 10 and a log of 25 characters, the last 9 are copied, so the
            // reply can begin in the middle of a line.
            fake_copy_text(reply, out.size() > keep ? out.substr(out.size() - keep) : out,
                           static_cast<size_t>(capacity));
        }
        // This is the full length, not the copied one: a result of capacity or more tells the
        // caller that the reply was cut, and a call with a null reply gives the size needed.
        return static_cast<int>(out.size());
    } else {
        return -1;
    }
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_init_library() {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("init_library");
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_destroy_library() {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("destroy_library");
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_get_last_error_description(void*, char* text, int capacity) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (text != nullptr && capacity > 0) {
        fake_copy_text(text, s.lastError, static_cast<size_t>(capacity));
    }
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_get_cameras(SpinnakerCameraInfo* cameras, int capacity, int* count,
                                                   bool rescan) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back(rescan ? "get_cameras rescan" : "get_cameras");
    if (fake_fails(s, "get_cameras")) {
        return 1;
    }
    int n = 0;
    for (FakeCamera& c : s.cameras) {
        // Each listing that gets this far uses up one miss: with relist at 2 the camera is absent
        // twice and back the third time. A listing that fails by script returns earlier and uses
        // up none.
        if (c.hiddenListings > 0) {
            --c.hiddenListings;
            continue;
        }
        // Cameras beyond the caller's capacity are left out and not counted in n. A forced count
        // replaces only the number reported below; the records written stay the same.
        if (c.listed && n < capacity) {
            cameras[n++] = c.info;
        }
    }
    *count = s.forcedCount != -999 ? s.forcedCount : n;
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_init_camera(void** camera, const SpinnakerCameraInfo* info) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back(std::string("init_camera ") + info->serial);
    // Made before the outcome is known, so a failed open returns a handle as well, and the caller
    // must pass it to deinit_camera or it leaks.
    auto* open = new FakeOpen;
    open->serial = info->serial;
    *camera = open; // set even when the open fails, as the wrapper may
    FakeCamera* c = fake_find(s, info->serial);
    if (fake_fails(s, "init_camera")) {
        return 1;
    }
    // Result 2 means the camera is unknown, unlisted or still hidden after a reset; result 1 is a
    // scripted failure.
    if (c == nullptr || !c->listed || c->hiddenListings > 0) {
        s.lastError = std::string("no camera ") + info->serial;
        return 2;
    }
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_deinit_camera(void* camera) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("deinit_camera");
    // Ends the life of the handle, which no other call may use afterwards. A null handle is
    // harmless to delete.
    delete static_cast<FakeOpen*>(camera);
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_begin_acquisition(void* camera) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("begin_acquisition");
    if (fake_fails(s, "begin_acquisition")) {
        return 1;
    }
    static_cast<FakeOpen*>(camera)->acquiring = true;
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_end_acquisition(void* camera) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("end_acquisition");
    // Cleared before the failure test, so acquisition stops even when the call reports an error.
    static_cast<FakeOpen*>(camera)->acquiring = false;
    return fake_fails(s, "end_acquisition") ? 1 : 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_configure_camera(void* camera, const SpinnakerCameraConfig* config,
                                                        int* pattern) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    char line[256];
    // Logged before the failure test, so a rejected configuration can be read in the log as well;
    // the pattern is also written in that case.
    std::snprintf(
        line, sizeof(line),
        "configure %ux%u format=%u fps=%.1f auto_fps=%d exposure=%.1f gain=%.2f buffers=%u binning=%ux%u "
        "offset=%u,%u center=%d",
        config->width, config->height, config->pixelFormat, static_cast<double>(config->frameRate),
        config->autoFrameRate ? 1 : 0, static_cast<double>(config->exposureTimeUs),
        static_cast<double>(config->gain), config->bufferCount, config->binningX, config->binningY,
        config->offsetX, config->offsetY, config->centerImage ? 1 : 0);
    s.log.emplace_back(line);
    *pattern = s.pattern;
    if (fake_fails(s, "configure_camera")) {
        return 1;
    }
    auto* open = static_cast<FakeOpen*>(camera);
    // Copied only on success: after a failed call, frames keep the size and format configured
    // before.
    open->config = *config;
    open->configured = true;
    return 0;
}

// The buffer is ignored: get_next_frame writes into the buffer named in its own frame record.
KAVO_FAKE_EXPORT int spinnaker_wrapper_set_user_buffer(void*, void*, unsigned long long) {
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_set_exposure_gain(void* camera, double* exposureUs, double* gain) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    char line[96];
    // The requested values have to be logged here, since both arguments are overwritten with the
    // held values further down.
    std::snprintf(line, sizeof(line), "set_exposure_gain %.1f %.3f", *exposureUs, *gain);
    s.log.emplace_back(line);
    auto* open = static_cast<FakeOpen*>(camera);
    // A request of zero or more wins over the scripted value. Asked for -1 with "applied
    // exposure=5000", the handle takes 5000 and reports it; without that script a new handle
    // reports its initial 10000.
    if (*exposureUs >= 0.0) {
        open->exposureUs = *exposureUs;
    } else if (s.appliedExposure >= 0.0) {
        open->exposureUs = s.appliedExposure;
    }
    if (*gain >= 0.0) {
        open->gain = *gain;
    } else if (s.appliedGain >= 0.0) {
        open->gain = s.appliedGain;
    }
    *exposureUs = open->exposureUs;
    *gain = open->gain;
    // Tested last, so a failing call has already changed the handle and written both values back.
    return fake_fails(s, "set_exposure_gain") ? 1 : 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_get_next_frame(void* camera, SpinnakerFrame* frame) {
    auto* open = static_cast<FakeOpen*>(camera);
    double fps = 200.0;
    {
        FakeState& s = fake();
        // The rate is read under a short lock of its own and the wait runs unlocked, or control
        // calls and other cameras would stall for a whole frame time. At 200 frames a second the
        // wait is 5000 microseconds.
        std::lock_guard<std::mutex> lock(s.mutex);
        fps = s.fps;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(1e6 / fps)));
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (fake_fails(s, "get_next_frame")) {
        return 1;
    }
    FakeCamera* c = fake_find(s, open->serial);
    // Checked after the wait, so a disconnect during it already fails this frame. The listed flag
    // plays no part here, which is how an unlisted camera goes on delivering.
    if (c == nullptr || c->disconnected || !open->acquiring) {
        s.lastError = "camera disconnected";
        return 3;
    }
    const unsigned w = open->config.width;
    const unsigned h = open->config.height;
    const unsigned long long rowBytes = fake_row_bytes(open->config.pixelFormat, w);
    // A forced stride replaces row bytes and padding together. One shorter than the row cuts the
    // row's end off.
    const unsigned long long stride =
        s.forcedStride != 0 ? s.forcedStride : rowBytes + static_cast<unsigned>(s.padding);
    const unsigned long long size = frame->bufferSize;
    const long long n = s.still ? 0 : open->frameNumber;
    // Counts on while the picture is still, so when movement returns the pattern jumps to the
    // current frame number instead of going on from 0.
    ++open->frameNumber;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned long long x = 0; x < stride; ++x) {
            const unsigned long long at = y * stride + x;
            // Keeps writes inside the caller's buffer. In a buffer that is too small the remaining
            // rows stop at once, yet the call still succeeds and reports the full stride.
            if (at >= size) {
                break;
            }
            // Byte 10 of row 2 in frame 3 is 10 + 6 + 15 = 31. Bytes past the row's end get 0xee,
            // so a reader that ignores the stride shows them.
            frame->buffer[at] = x < rowBytes ? static_cast<unsigned char>((x + 3 * y + 5 * n) & 0xff) : 0xee;
        }
    }
    frame->stride = stride;
    ++s.framesDelivered;
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_wrapper_get_throughput(void*, long long* megabitsPerSecond) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("get_throughput");
    // When negative, the caller's variable stays untouched while the call still reports success.
    if (s.throughput >= 0) {
        *megabitsPerSecond = s.throughput;
    }
    return 0;
}

KAVO_FAKE_EXPORT int spinnaker_reset_camera(const SpinnakerCameraInfo* info) {
    FakeState& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back(std::string("reset_camera ") + info->serial);
    if (fake_fails(s, "reset_camera")) {
        return 1;
    }
    if (FakeCamera* c = fake_find(s, info->serial)) {
        // Starts the countdown that get_cameras works off; with relist at 0 the camera stays
        // visible. An unknown serial is accepted and changes nothing.
        c->hiddenListings = s.relist;
    }
    return 0;
}
