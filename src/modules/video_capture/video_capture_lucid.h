#pragma once
// Kavo::VideoCaptureLucid (factory kind `lucid`, name "Lucid (Arena)"): live
// video of a Lucid Vision Labs camera through the Arena C runtime (table
// LucidInterface and the one system handle of the library manager, reached
// through CaptureEngine::getLucidInterface / getLucidSystem).
//
// The thread "Lucid Enumerate" lists the cameras on request (and only while
// no capture runs); `update` (render thread) finds the configured camera by
// serial and IP address in the newest list, starts the thread "Lucid
// Capture", which configures the camera through its GenICam nodes and copies
// each buffer into the stream's image transfer, and applies the size a
// camera clamped to or a buffer arrived in (the thread posts it and ends; the
// capture then starts again). A new enumeration is asked for every five
// seconds while no camera is found; a start sets `connectAllowed` to
// `auto_connect`.
//
// Buffers are checked before use: sizes beyond 32 bits, a stride that does
// not fit, or rows beyond the buffer's filled size skip the buffer with a
// warning, never an abort or a read past it.

#include <memory>
#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "utils/types.h"

namespace Kavo {

struct LucidInterface;

// One listed camera (sizes 0 when the camera did not report them).
struct LucidDeviceInfo {
    std::string serial;
    std::string model;
    std::string ip;
    i32 width = 0;
    i32 height = 0;
    i32 maxWidth = 0;
    i32 maxHeight = 0;
};

class VideoCaptureLucid final : public VideoCaptureBase {
public:
    // owner may be null.
    VideoCaptureLucid(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCaptureLucid() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "Lucid (Arena)"; }

    void start(const Config::PanoramaVideoStreamVideo& video);
    void stop();

    // State for the panel and tests.
    bool isRunning() const;
    bool isStarted() const;
    bool isConnectAllowed() const;
    i32 getSelectedDevice() const;
    std::string getMessage() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The Arena pixel format name of a format ("BayerRG8" for those without one).
const char* lucid_pixel_format_name(VideoCaptureFormat format);
// Index of the first device matching serial and IP (an empty setting matches
// any), or -1; *message explains a partial match or none, and is cleared on
// a full match.
i32 lucid_find_device(const std::vector<LucidDeviceInfo>& devices, const std::string& serial,
                      const std::string& ip, std::string* message);
// The runtime's cameras, each opened once to read its sizes for `format`.
std::vector<LucidDeviceInfo> lucid_enumerate_devices(LucidInterface* api, void* system,
                                                     VideoCaptureFormat format);
// True for 0; otherwise logs "Lucid <operation> failed (<code>): <text>".
bool lucid_check(i32 result, LucidInterface* api, const char* operation);

} // namespace Kavo
