// A scripted stand-in of the NDI runtime: the source finder lists the
// scripted sources; a receiver connected to a listed source delivers a
// moving picture about every 5 ms in the scripted FourCC, size and row
// padding (UYVY: a blue picture, RGBA: red, BGRA: blue, each with a bright
// column moving along); scripted failures of finder and receiver creation;
// counts of calls and of pictures not yet freed.
//
// Control: kavo_fake_ndi_control(command, text, a, b) -> value:
//   "reset"; "add_source" text=name; "remove_source" text=name;
//   "fail_find_create" a=0/1; "fail_recv_create" a=0/1;
//   "format" text=FourCC a=width b=height; "padding" a=bytes after each row;
//   "calls" text=function -> count; "outstanding" -> pictures not freed;
//   "bandwidth" -> bandwidth of the last receiver made.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/capture_devices/ndi_api.h"

// Backs the exported NDI calls with one shared state behind one mutex, so a control call on one
// thread steers finders and receivers used on another. A receiver holds just a source name and its
// own frame counter; the name is looked up again at each capture, and the picture takes its
// format, size and padding from the shared state at that moment. A delivered picture is a heap
// block that belongs to the caller until the video free call gets it back. The counting, lookup
// and fill helpers take no lock themselves, so their callers must hold it.
#define FAKE_NDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Kavo::ndi::AudioFrameV3;
using Kavo::ndi::FindCreate;
using Kavo::ndi::MetadataFrame;
using Kavo::ndi::RecvCreateV3;
using Kavo::ndi::Source;
using Kavo::ndi::Tally;
using Kavo::ndi::VideoFrameV2;

struct FakeNdiState {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::string> urls;
    // Source carries bare char pointers, so an entry is good only until names or urls change or
    // the next listing clears it.
    std::vector<Source> listed; // points into names and urls of the last listing
    bool failFind = false;
    bool failRecv = false;
    uint32_t fourcc = Kavo::ndi::fourcc('U', 'Y', 'V', 'Y');
    int32_t width = 64;
    int32_t height = 32;
    int32_t padding = 0;
    std::map<std::string, int64_t> calls;
    // Goes up in fake_ndi_fill and down in the video free call. The reset command leaves it alone,
    // so pictures still held across a reset are counted down when they are freed.
    int64_t outstanding = 0;
    int64_t bandwidth = -1;
};

FakeNdiState& fake_ndi() {
    static FakeNdiState state;
    return state;
}

struct FakeReceiver {
    std::string source;
    uint64_t frame = 0;
};

// Call with the mutex held. Locking here as well would be undefined behaviour, because the
// exported callers already own this non-recursive mutex.
void fake_ndi_count(const char* name) {
    ++fake_ndi().calls[name];
}

bool fake_ndi_listed(const std::string& name) {
    for (const std::string& n : fake_ndi().names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

void fake_ndi_fill(VideoFrameV2* video, uint64_t frame) {
    FakeNdiState& s = fake_ndi();
    const bool uyvy = s.fourcc == Kavo::ndi::fourcc('U', 'Y', 'V', 'Y');
    // A FourCC other than UYVY gets four bytes a pixel. With the default 64 x 32 UYVY and a
    // padding of 16, a row has 128 bytes, the stride is 144 and the block is 144 * 32 = 4608
    // bytes.
    const int32_t rowBytes = s.width * (uyvy ? 2 : 4);
    const int32_t stride = rowBytes + s.padding;
    auto* data = new uint8_t[static_cast<size_t>(stride) * s.height];
    std::memset(data, 0xEE, static_cast<size_t>(stride) * s.height); // padding bytes stand out
    // The column wraps at the right edge: at width 64, frame 70 lights column 6. The modulo needs
    // a width above zero.
    const int32_t bright = static_cast<int32_t>(frame % static_cast<uint64_t>(s.width));
    for (int32_t y = 0; y < s.height; ++y) {
        uint8_t* row = data + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < s.width; ++x) {
            const bool lit = x == bright;
            if (uyvy) {
                uint8_t* p = row + x * 2;
                p[0] = (x % 2 == 0) ? 200 : 60; // U on even pixels, V on odd
                // Only luma changes in the bright column; the chroma bytes stay as they are in the
                // rest of the row.
                p[1] = lit ? 235 : 110;
            } else {
                // RGBA and BGRA get identical bytes, so only the FourCC tells red from blue, and a
                // reader that swaps the two shows the wrong colour.
                uint8_t* p = row + x * 4;
                p[0] = 220; // R of RGBA, B of BGRA
                p[1] = lit ? 255 : 30;
                p[2] = 30;
                p[3] = 255;
            }
        }
    }
    *video = VideoFrameV2{};
    video->xres = s.width;
    video->yres = s.height;
    video->fourcc = s.fourcc;
    video->frameRateN = 200;
    video->frameRateD = 1;
    // NDI timecodes count in units of 100 ns, so 50000 is 5 ms: one frame at 200/1 frames a
    // second, matching the pause in the capture call.
    video->timecode = static_cast<int64_t>(frame) * 50000;
    video->data = data;
    video->lineStrideInBytes = stride;
    ++s.outstanding;
}

} // namespace

FAKE_NDI_EXPORT bool NDIlib_initialize() {
    return true;
}

FAKE_NDI_EXPORT void* NDIlib_find_create_v2(const FindCreate*) {
    std::lock_guard lock(fake_ndi().mutex);
    fake_ndi_count("NDIlib_find_create_v2");
    // The call is counted before this test, so scripted failures count too. The int is just a
    // non-null handle; the destroy call deletes it as an int, so the two types must stay the same.
    return fake_ndi().failFind ? nullptr : new int(1);
}

FAKE_NDI_EXPORT bool NDIlib_find_wait_for_sources(void*, uint32_t timeoutMs) {
    // A timeout of 500 waits 20 ms, one of 5 waits 5 ms. The true result says nothing about a
    // change, so callers have to fetch the list to see one.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 20 ? timeoutMs : 20));
    return true;
}

FAKE_NDI_EXPORT const Source* NDIlib_find_get_current_sources(void*, uint32_t* count) {
    FakeNdiState& s = fake_ndi();
    std::lock_guard lock(s.mutex);
    s.listed.clear();
    for (size_t i = 0; i < s.names.size(); ++i) {
        s.listed.push_back(Source{s.names[i].c_str(), s.urls[i].c_str()});
    }
    *count = static_cast<uint32_t>(s.listed.size());
    // The array stays owned by the state: callers copy what they need and free nothing. An empty
    // list gives null and a count of 0.
    return s.listed.empty() ? nullptr : s.listed.data();
}

FAKE_NDI_EXPORT void NDIlib_find_destroy(void* finder) {
    delete static_cast<int*>(finder);
}

FAKE_NDI_EXPORT void* NDIlib_recv_create_v3(const RecvCreateV3* settings) {
    FakeNdiState& s = fake_ndi();
    std::lock_guard lock(s.mutex);
    fake_ndi_count("NDIlib_recv_create_v3");
    if (s.failRecv || settings == nullptr) {
        return nullptr;
    }
    // Recorded only for a receiver that is really made, so a failed creation keeps the earlier
    // value.
    s.bandwidth = settings->bandwidth;
    auto* receiver = new FakeReceiver;
    // The name is copied, so the settings may go away after the call. It need not be listed yet:
    // captures return no frame until a source of that name is added.
    receiver->source = settings->source.ndiName != nullptr ? settings->source.ndiName : "";
    return receiver;
}

FAKE_NDI_EXPORT bool NDIlib_recv_set_tally(void*, const Tally*) {
    std::lock_guard lock(fake_ndi().mutex);
    fake_ndi_count("NDIlib_recv_set_tally");
    return true;
}

FAKE_NDI_EXPORT bool NDIlib_recv_send_metadata(void*, const MetadataFrame* frame) {
    std::lock_guard lock(fake_ndi().mutex);
    if (frame != nullptr && frame->data != nullptr && std::strstr(frame->data, "ndi_hwaccel") != nullptr) {
        // Counted under "hwaccel", not under the function's name, and only for metadata that
        // mentions ndi_hwaccel.
        fake_ndi_count("hwaccel");
    }
    return true;
}

FAKE_NDI_EXPORT int32_t NDIlib_recv_capture_v3(void* receiver, VideoFrameV2* video, AudioFrameV3*, MetadataFrame*,
                                               uint32_t timeoutMs) {
    auto* r = static_cast<FakeReceiver*>(receiver);
    bool listed = false;
    {
        // The lock covers just the lookup and is dropped before the sleeps below, so control calls
        // and other receivers are not held up by a waiting capture.
        std::lock_guard lock(fake_ndi().mutex);
        listed = fake_ndi_listed(r->source);
    }
    if (!listed || video == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 20 ? timeoutMs : 20));
        return Kavo::ndi::frame_none;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(fake_ndi().mutex);
    // The counter moves only with delivered pictures, so after a source is removed and added again
    // the column goes on from where it stopped.
    fake_ndi_fill(video, r->frame++);
    return Kavo::ndi::frame_video;
}

FAKE_NDI_EXPORT void NDIlib_recv_free_video_v2(void*, const VideoFrameV2* frame) {
    std::lock_guard lock(fake_ndi().mutex);
    if (frame != nullptr && frame->data != nullptr) {
        // Matches the new[] in fake_ndi_fill. The frame is const and its pointer is not cleared,
        // so each picture must come back exactly once; it may come back after its receiver is
        // destroyed.
        delete[] frame->data;
        --fake_ndi().outstanding;
    }
}

// Capture never fills audio or metadata, so these two have nothing to release.
FAKE_NDI_EXPORT void NDIlib_recv_free_audio_v3(void*, const AudioFrameV3*) {}
FAKE_NDI_EXPORT void NDIlib_recv_free_metadata(void*, const MetadataFrame*) {}

FAKE_NDI_EXPORT void NDIlib_recv_destroy(void* receiver) {
    std::lock_guard lock(fake_ndi().mutex);
    fake_ndi_count("NDIlib_recv_destroy");
    delete static_cast<FakeReceiver*>(receiver);
}

FAKE_NDI_EXPORT int64_t kavo_fake_ndi_control(const char* command, const char* text, int64_t a, int64_t b) {
    FakeNdiState& s = fake_ndi();
    std::lock_guard lock(s.mutex);
    const std::string c = command != nullptr ? command : "";
    const std::string t = text != nullptr ? text : "";
    if (c == "reset") {
        s.names.clear();
        s.urls.clear();
        s.failFind = s.failRecv = false;
        s.fourcc = Kavo::ndi::fourcc('U', 'Y', 'V', 'Y');
        s.width = 64;
        s.height = 32;
        s.padding = 0;
        s.calls.clear();
        s.bandwidth = -1;
    } else if (c == "add_source") {
        s.names.push_back(t);
        // names has already grown here, so the first source gets 5960 + 1 = 5961.
        s.urls.push_back("127.0.0.1:" + std::to_string(5960 + s.names.size()));
    } else if (c == "remove_source") {
        for (size_t i = 0; i < s.names.size(); ++i) {
            if (s.names[i] == t) {
                // Both vectors lose the same index, because the listing pairs names[i] with
                // urls[i]. Of duplicate names only the first goes.
                s.names.erase(s.names.begin() + static_cast<long>(i));
                s.urls.erase(s.urls.begin() + static_cast<long>(i));
                break;
            }
        }
    } else if (c == "fail_find_create") {
        s.failFind = a != 0;
    } else if (c == "fail_recv_create") {
        s.failRecv = a != 0;
    } else if (c == "format" && t.size() == 4) {
        s.fourcc = Kavo::ndi::fourcc(t[0], t[1], t[2], t[3]);
        s.width = static_cast<int32_t>(a);
        s.height = static_cast<int32_t>(b);
    } else if (c == "padding") {
        s.padding = static_cast<int32_t>(a);
    } else if (c == "calls") {
        // A function that was never called reads as 0, since the map creates the entry on lookup.
        return s.calls[t];
    } else if (c == "outstanding") {
        return s.outstanding;
    } else if (c == "bandwidth") {
        return s.bandwidth;
    } else {
        return -1;
    }
    return 0;
}
