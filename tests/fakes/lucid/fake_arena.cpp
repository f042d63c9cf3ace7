// A stand-in for the Lucid Arena C runtime: scripted cameras behind the 36
// functions of the library manager's table.
//
// kavo_fake_lucid_control(command, reply, capacity) takes one command
// ("word key=value ..."); returns 0, or -1 for an unknown command:
//   reset                          forget cameras, failures and the log
//   camera serial= [model= ip= width= height= maxwidth= maxheight=
//          clampwidth= clampheight=]   list a camera (clamp: the largest size it takes)
//   disconnect serial= / reconnect serial=
//   fail call=<function> [count=]  the next count calls fail (-1: always)
//   padding bytes=                 row padding of buffers
//   buffer width= height=          buffers of this size whatever is configured (0: configured)
//   filled value=                  filled size of buffers (-1: the real size)
//   rate fps=                      frames per second (default 200)
//   log / frames                   call log (node writes, opens) or frames delivered, into reply
// Frame bytes: (x + 3 y + 5 n) & 0xff for byte x of row y of frame n; padding bytes 0xee.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Control commands and the ac functions meet in one mutex-guarded state: commands script cameras,
// failures and buffer shapes, and the ac calls read that script back as device behaviour. Added
// cameras become visible to the index-based calls after acSystemUpdateDevices copies the connected
// ones into a snapshot. An opened device then goes from node writes through acDeviceStartStream to
// acDeviceGetBuffer, which builds a patterned image on the heap that acDeviceRequeueBuffer frees.
// Node writes and stream starts are logged, so a test can check the order in which the caller
// configured the camera.
#define KAVO_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using u8 = std::uint8_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;
using i32 = std::int32_t;

namespace {

// Width and height seed the integer nodes of a device when it is opened. A clamp of 0 means no
// clamp.
struct LucidFakeCamera {
    std::string serial, model, ip;
    i64 width = 640, height = 480, maxWidth = 640, maxHeight = 480;
    i64 clampWidth = 0, clampHeight = 0;
    bool disconnected = false;
};

struct LucidFakeDevice;
// Both node maps of a device point back to it and share its integers; the stream flag affects the
// prefix in the log.
struct LucidFakeNodeMap {
    LucidFakeDevice* device = nullptr;
    bool stream = false;
};
// Its node maps are handed out by address and hold a pointer to the device, so it must stay where
// it was allocated until acSystemDestroyDevice deletes it.
struct LucidFakeDevice {
    size_t index = 0;
    std::string serial;
    LucidFakeNodeMap nodes;
    LucidFakeNodeMap streamNodes;
    std::map<std::string, i64> integers;
    std::string pixelFormat = "BayerRG8";
    bool streaming = false;
    // Counts delivered frames since the device was opened. Stopping and restarting the stream does
    // not set it back, so the byte pattern continues.
    long long frameNumber = 0;
};
struct LucidFakeBuffer {
    std::vector<u8> bytes;
    // filled is the size reported to the caller and may exceed bytes.size() when a test scripts a
    // larger value.
    u64 width = 0, height = 0, bpp = 8, padding = 0, filled = 0;
};

struct LucidFakeState {
    std::mutex mutex;
    std::vector<LucidFakeCamera> cameras;
    // Device indexes refer to this snapshot, not to cameras, so adding or disconnecting a camera
    // leaves them unchanged until the next successful update.
    std::vector<LucidFakeCamera> listed; // after the last update
    std::map<std::string, int> failures;
    std::vector<std::string> log;
    std::string lastError = "no error";
    u64 padding = 0;
    u64 bufferWidth = 0, bufferHeight = 0;
    long long filled = -1;
    double fps = 200.0;
    long long frames = 0;
};

// One state serves the whole process and outlives single tests, so a test that needs a clean start
// has to send reset.
LucidFakeState& lucid_fake() {
    static LucidFakeState state;
    return state;
}
int lucid_system_token = 0;

// Uses up one scripted failure per call, so callers invoke it once per operation and with the
// mutex held. A count of 2 fails twice and then stays at 0; a negative count is never decremented
// and therefore fails for good.
bool lucid_fails(LucidFakeState& s, const char* call) {
    const auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second == 0) {
        return false;
    }
    if (it->second > 0) {
        --it->second;
    }
    s.lastError = std::string("scripted failure of ") + call;
    return true;
}

// The pointer goes into the cameras vector, so it may be used only while the mutex is held and no
// camera is added. With duplicate serials the first one wins.
LucidFakeCamera* lucid_camera(LucidFakeState& s, const std::string& serial) {
    for (LucidFakeCamera& c : s.cameras) {
        if (c.serial == serial) {
            return &c;
        }
    }
    return nullptr;
}

// Bits per pixel decide the row length of generated frames; 12 bits at width 640 give 960 bytes.
// Any name not listed counts as 8 bits, which covers the default BayerRG8.
u64 lucid_bpp(const std::string& format) {
    if (format == "RGB8" || format == "BGR8") {
        return 24;
    }
    if (format == "YCbCr422_8_CbYCrY") {
        return 16;
    }
    if (format == "YCbCr411_8_CbYYCrYY") {
        return 12;
    }
    return 8;
}

// size is the capacity on entry and the length with terminator on success: "TRI032S-C" needs 10
// and sets it to 10. If the text does not fit, neither text nor size is touched.
i32 lucid_copy_text(const std::string& value, char* text, u64* size) {
    if (*size < value.size() + 1) {
        return -1009;
    }
    std::memcpy(text, value.c_str(), value.size() + 1);
    *size = value.size() + 1;
    return 0;
}

} // namespace

KAVO_FAKE_EXPORT int kavo_fake_lucid_control(const char* command, char* reply, int capacity) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::istringstream in(command != nullptr ? command : "");
    std::string word, token;
    in >> word;
    std::map<std::string, std::string> args;
    // Tokens are split at white space, so a value cannot contain a space. A token without = is
    // ignored, and the last of several equal keys wins.
    while (in >> token) {
        const size_t eq = token.find('=');
        if (eq != std::string::npos) {
            args[token.substr(0, eq)] = token.substr(eq + 1);
        }
    }
    // The fallback applies only to an absent key; a value that does not start with a number reads
    // as 0.
    auto number = [&](const char* key, long long fallback) {
        return args.count(key) ? std::atoll(args[key].c_str()) : fallback;
    };
    if (word == "reset") {
        s.cameras.clear();
        s.listed.clear();
        s.failures.clear();
        s.log.clear();
        s.padding = 0;
        s.bufferWidth = s.bufferHeight = 0;
        s.filled = -1;
        s.fps = 200.0;
        s.frames = 0;
    } else if (word == "camera") {
        LucidFakeCamera c;
        c.serial = args["serial"];
        c.model = args.count("model") ? args["model"] : "TRI032S-C";
        c.ip = args.count("ip") ? args["ip"] : "169.254.1.1";
        c.width = number("width", 640);
        c.height = number("height", 480);
        // The maximum follows the configured size unless given, so a camera with width=800 alone
        // also reports WidthMax 800.
        c.maxWidth = number("maxwidth", c.width);
        c.maxHeight = number("maxheight", c.height);
        c.clampWidth = number("clampwidth", 0);
        c.clampHeight = number("clampheight", 0);
        s.cameras.push_back(c);
    } else if (word == "disconnect" || word == "reconnect") {
        // An unknown serial is ignored and the command still returns 0. An open device notices the
        // change at its next acDeviceGetBuffer, while the list changes at the next update.
        if (LucidFakeCamera* c = lucid_camera(s, args["serial"])) {
            c->disconnected = word == "disconnect";
        }
    } else if (word == "fail") {
        // The count replaces an earlier one rather than adding to it, so count=0 cancels a
        // scripted failure.
        s.failures[args["call"]] = static_cast<int>(number("count", 1));
    } else if (word == "padding") {
        s.padding = static_cast<u64>(number("bytes", 0));
    } else if (word == "buffer") {
        s.bufferWidth = static_cast<u64>(number("width", 0));
        s.bufferHeight = static_cast<u64>(number("height", 0));
    } else if (word == "filled") {
        s.filled = number("value", -1);
    } else if (word == "rate") {
        // The floor of 1 keeps the frame period at one second or less and rules out a division by
        // zero in acDeviceGetBuffer.
        s.fps = static_cast<double>(std::max(1ll, number("fps", 200)));
    } else if (word == "log" || word == "frames") {
        std::string out;
        if (word == "frames") {
            out = std::to_string(s.frames);
        } else {
            for (const std::string& line : s.log) {
                out += line + "\n";
            }
        }
        if (reply != nullptr && capacity > 0) {
            // A long log keeps its newest lines.
            const size_t keep = static_cast<size_t>(capacity) - 1;
            std::snprintf(reply, static_cast<size_t>(capacity), "%s",
                          (out.size() > keep ? out.substr(out.size() - keep) : out).c_str());
        }
        // For log and frames the result is the length of the full text, even if the reply was cut
        // or null, so a caller can detect truncation by comparing it with the capacity.
        return static_cast<int>(out.size());
    } else {
        return -1;
    }
    return 0;
}

KAVO_FAKE_EXPORT i32 acOpenSystem(void** system) {
    *system = &lucid_system_token;
    return 0;
}
KAVO_FAKE_EXPORT i32 acCloseSystem(void*) {
    return 0;
}
KAVO_FAKE_EXPORT i32 acGetLastErrorMessage(char* text, u64* size) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    return lucid_copy_text(s.lastError, text, size);
}
KAVO_FAKE_EXPORT i32 acSystemUpdateDevices(void*, u64) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Checked before the list is cleared, so a failed update leaves the previous snapshot in
    // place.
    if (lucid_fails(s, "acSystemUpdateDevices")) {
        return -1001;
    }
    s.listed.clear();
    for (const LucidFakeCamera& c : s.cameras) {
        if (!c.disconnected) {
            s.listed.push_back(c);
        }
    }
    return 0;
}
KAVO_FAKE_EXPORT i32 acSystemGetNumDevices(void*, u64* count) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    *count = s.listed.size();
    return 0;
}
// Shared by the three text getters; field selects model (0), serial (1) or IP address (other
// values). An index out of range returns before lucid_fails runs and so does not use up a scripted
// failure.
static i32 lucid_device_text(u64 index, char* text, u64* size, int field, const char* call) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.listed.size() || lucid_fails(s, call)) {
        return -1002;
    }
    const LucidFakeCamera& c = s.listed[index];
    return lucid_copy_text(field == 0 ? c.model : field == 1 ? c.serial : c.ip, text, size);
}
KAVO_FAKE_EXPORT i32 acSystemGetDeviceModel(void*, u64 index, char* text, u64* size) {
    return lucid_device_text(index, text, size, 0, "acSystemGetDeviceModel");
}
KAVO_FAKE_EXPORT i32 acSystemGetDeviceSerial(void*, u64 index, char* text, u64* size) {
    return lucid_device_text(index, text, size, 1, "acSystemGetDeviceSerial");
}
KAVO_FAKE_EXPORT i32 acSystemGetDeviceIpAddressStr(void*, u64 index, char* text, u64* size) {
    return lucid_device_text(index, text, size, 2, "acSystemGetDeviceIpAddressStr");
}
KAVO_FAKE_EXPORT i32 acSystemCreateDevice(void*, u64 index, void** device) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.listed.size() || lucid_fails(s, "acSystemCreateDevice")) {
        // Replaces the message lucid_fails may just have set, so both causes read the same through
        // acGetLastErrorMessage.
        s.lastError = "cannot open device";
        return -1003;
    }
    auto* d = new LucidFakeDevice;
    d->index = index;
    d->serial = s.listed[index].serial;
    d->nodes.device = d;
    d->streamNodes.device = d;
    d->streamNodes.stream = true;
    const LucidFakeCamera& c = s.listed[index];
    // Later width and height changes act on this copy, so closing and reopening the device brings
    // back the scripted size.
    d->integers = {
        {"Width", c.width}, {"Height", c.height}, {"WidthMax", c.maxWidth}, {"HeightMax", c.maxHeight}};
    s.log.push_back("open " + d->serial);
    *device = d;
    return 0;
}
// Node map pointers obtained from the device become invalid here. Buffers are separate allocations
// and still have to be requeued.
KAVO_FAKE_EXPORT i32 acSystemDestroyDevice(void*, void* device) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* d = static_cast<LucidFakeDevice*>(device);
    s.log.push_back("close " + d->serial);
    delete d;
    return 0;
}
KAVO_FAKE_EXPORT i32 acDeviceStartStream(void* device) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Logged before the failure check, so a start that fails still appears in the log.
    s.log.emplace_back("start stream");
    if (lucid_fails(s, "acDeviceStartStream")) {
        return -1004;
    }
    static_cast<LucidFakeDevice*>(device)->streaming = true;
    return 0;
}
KAVO_FAKE_EXPORT i32 acDeviceStopStream(void* device) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.emplace_back("stop stream");
    static_cast<LucidFakeDevice*>(device)->streaming = false;
    return 0;
}
// Waits one frame period, then builds a frame from the settings in force at that moment. The
// timeout argument is ignored: a failure also comes back after one period, 5000 microseconds at
// 200 fps.
KAVO_FAKE_EXPORT i32 acDeviceGetBuffer(void* device, u64, void** buffer) {
    double fps = 200.0;
    {
        // The rate is copied under a short lock and the sleep happens without it; otherwise
        // control commands and other devices would stall for the whole frame period.
        std::lock_guard<std::mutex> lock(lucid_fake().mutex);
        fps = lucid_fake().fps;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(1e6 / fps)));
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* d = static_cast<LucidFakeDevice*>(device);
    LucidFakeCamera* c = lucid_camera(s, d->serial);
    // The scripted failure is tested last, so calls on a disconnected or stopped device do not
    // consume it. The camera is looked up by serial each time because the vector may have changed
    // since the device was opened.
    if (c == nullptr || c->disconnected || !d->streaming || lucid_fails(s, "acDeviceGetBuffer")) {
        return -1011;
    }
    auto* b = new LucidFakeBuffer;
    b->width = s.bufferWidth != 0 ? s.bufferWidth : static_cast<u64>(d->integers["Width"]);
    b->height = s.bufferHeight != 0 ? s.bufferHeight : static_cast<u64>(d->integers["Height"]);
    b->bpp = lucid_bpp(d->pixelFormat);
    b->padding = s.padding;
    // For RGB8 at width 640 a row has 640 * 24 / 8 = 1920 bytes, and padding of 8 makes the stride
    // 1928. The division rounds down for 12 bits and odd widths.
    const u64 rowBytes = b->width * b->bpp / 8;
    const u64 stride = rowBytes + b->padding;
    b->bytes.assign(stride * b->height, 0xee);
    // Advanced only for delivered frames, so failed calls leave no gap in the pattern.
    const long long n = d->frameNumber++;
    for (u64 y = 0; y < b->height; ++y) {
        for (u64 x = 0; x < rowBytes; ++x) {
            // Byte 10 of row 100 in frame 2 is (10 + 300 + 10) & 0xff = 64. Only rowBytes are
            // written, so padding keeps 0xee and a reader that ignores the stride gets visibly
            // wrong data.
            b->bytes[y * stride + x] = static_cast<u8>((x + 3 * y + 5 * static_cast<u64>(n)) & 0xff);
        }
    }
    b->filled = s.filled >= 0 ? static_cast<u64>(s.filled) : b->bytes.size();
    b->bytes.resize(std::min<u64>(b->bytes.size(), b->filled)); // no byte beyond the filled size exists
    ++s.frames;
    *buffer = b;
    return 0;
}
// Frees the buffer instead of recycling it, so the data pointer from acImageGetData is dead
// afterwards and a buffer may be requeued only once.
KAVO_FAKE_EXPORT i32 acDeviceRequeueBuffer(void*, void* buffer) {
    delete static_cast<LucidFakeBuffer*>(buffer);
    return 0;
}
KAVO_FAKE_EXPORT i32 acDeviceIsConnected(void* device, u8* connected) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    LucidFakeCamera* c = lucid_camera(s, static_cast<LucidFakeDevice*>(device)->serial);
    *connected = c != nullptr && !c->disconnected ? 1 : 0;
    return 0;
}
// Needs no lock because the address of the embedded node map is fixed for the life of the device.
KAVO_FAKE_EXPORT i32 acDeviceGetNodeMap(void* device, void** nodeMap) {
    *nodeMap = &static_cast<LucidFakeDevice*>(device)->nodes;
    return 0;
}
KAVO_FAKE_EXPORT i32 acDeviceGetTLStreamNodeMap(void* device, void** nodeMap) {
    *nodeMap = &static_cast<LucidFakeDevice*>(device)->streamNodes;
    return 0;
}
KAVO_FAKE_EXPORT i32 acNodeMapSetEnumerationValue(void* nodeMap, const char* node, const char* entry) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* map = static_cast<LucidFakeNodeMap*>(nodeMap);
    s.log.push_back(std::string(map->stream ? "stream " : "") + node + "=" + entry);
    // The node name itself is the failure key, so "fail call=PixelFormat" makes this write fail.
    // The attempt is already logged and the old format stays in effect.
    if (lucid_fails(s, node)) {
        return -1005;
    }
    if (std::strcmp(node, "PixelFormat") == 0) {
        map->device->pixelFormat = entry;
    }
    return 0;
}
// A clamped write still returns 0 and logs the requested value: with clampwidth=600, writing 640
// logs Width=640 but stores 600. The caller learns the real size only by reading the node back.
KAVO_FAKE_EXPORT i32 acNodeMapSetIntegerValue(void* nodeMap, const char* node, i64 value) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* map = static_cast<LucidFakeNodeMap*>(nodeMap);
    s.log.push_back(std::string(node) + "=" + std::to_string(value));
    LucidFakeCamera* c = lucid_camera(s, map->device->serial);
    if (c != nullptr && std::strcmp(node, "Width") == 0 && c->clampWidth > 0) {
        value = std::min(value, c->clampWidth);
    }
    if (c != nullptr && std::strcmp(node, "Height") == 0 && c->clampHeight > 0) {
        value = std::min(value, c->clampHeight);
    }
    // Any name is accepted and can be read back afterwards; Width and Height also set the size of
    // the next frame.
    map->device->integers[node] = value;
    return 0;
}
KAVO_FAKE_EXPORT i32 acNodeMapSetFloatValue(void* nodeMap, const char* node, double value) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    (void)nodeMap;
    char line[128];
    // One decimal is kept, so 12.34 is logged as 12.3; tests must compare against the rounded
    // text. The value itself is not stored.
    std::snprintf(line, sizeof(line), "%s=%.1f", node, value);
    s.log.emplace_back(line);
    return 0;
}
KAVO_FAKE_EXPORT i32 acNodeMapSetBooleanValue(void* nodeMap, const char* node, u8 value) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* map = static_cast<LucidFakeNodeMap*>(nodeMap);
    s.log.push_back(std::string(map->stream ? "stream " : "") + node + "=" + (value ? "true" : "false"));
    return 0;
}
// Succeeds for the four size nodes set at opening and for integers written since. Using find
// instead of operator[] keeps a read from creating an unknown node.
KAVO_FAKE_EXPORT i32 acNodeMapGetIntegerValue(void* nodeMap, const char* node, i64* value) {
    LucidFakeState& s = lucid_fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* map = static_cast<LucidFakeNodeMap*>(nodeMap);
    const auto it = map->device->integers.find(node);
    if (it == map->device->integers.end()) {
        return -1006;
    }
    *value = it->second;
    return 0;
}
// The getters from here to acNodeMapGetEnumerationValue report the same error as an unknown
// integer node and leave the output untouched, so callers have to cope without these values.
KAVO_FAKE_EXPORT i32 acNodeMapGetFloatValue(void*, const char*, double*) {
    return -1006;
}
KAVO_FAKE_EXPORT i32 acNodeMapGetBooleanValue(void*, const char*, u8*) {
    return -1006;
}
KAVO_FAKE_EXPORT i32 acNodeMapGetStringValue(void*, const char*, char*, u64*) {
    return -1006;
}
KAVO_FAKE_EXPORT i32 acNodeMapGetEnumerationValue(void*, const char*, char*, u64*) {
    return -1006;
}
// Buffer getters take no lock: a buffer is filled before it is handed out and no other call
// changes it until it is requeued.
KAVO_FAKE_EXPORT i32 acImageGetWidth(void* buffer, u64* v) {
    *v = static_cast<LucidFakeBuffer*>(buffer)->width;
    return 0;
}
KAVO_FAKE_EXPORT i32 acImageGetHeight(void* buffer, u64* v) {
    *v = static_cast<LucidFakeBuffer*>(buffer)->height;
    return 0;
}
// A buffer scripted with filled value=0 has no bytes and yields a null pointer together with a
// successful return code.
KAVO_FAKE_EXPORT i32 acImageGetData(void* buffer, u8** data) {
    auto* b = static_cast<LucidFakeBuffer*>(buffer);
    *data = b->bytes.empty() ? nullptr : b->bytes.data();
    return 0;
}
KAVO_FAKE_EXPORT i32 acImageGetTimestampNs(void*, u64* v) {
    *v = 0;
    return 0;
}
// Reports 0 whatever format was set; the bits per pixel are what reflects the PixelFormat node.
KAVO_FAKE_EXPORT i32 acImageGetPixelFormat(void*, u64* v) {
    *v = 0;
    return 0;
}
KAVO_FAKE_EXPORT i32 acImageGetBitsPerPixel(void* buffer, u64* v) {
    *v = static_cast<LucidFakeBuffer*>(buffer)->bpp;
    return 0;
}
KAVO_FAKE_EXPORT i32 acImageGetPaddingX(void* buffer, u64* v) {
    *v = static_cast<LucidFakeBuffer*>(buffer)->padding;
    return 0;
}
// May disagree with stride times height when scripted, which lets a test present a short frame.
KAVO_FAKE_EXPORT i32 acBufferGetSizeFilled(void* buffer, u64* v) {
    *v = static_cast<LucidFakeBuffer*>(buffer)->filled;
    return 0;
}
// Stays 0 even for a shortened buffer, so the filled size is the only sign that data is lacking.
KAVO_FAKE_EXPORT i32 acBufferIsIncomplete(void*, u8* v) {
    *v = 0;
    return 0;
}
KAVO_FAKE_EXPORT i32 acBufferHasImageData(void*, u8* v) {
    *v = 1;
    return 0;
}
