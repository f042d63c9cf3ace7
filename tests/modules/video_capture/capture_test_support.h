#pragma once
// The engine and owner as captures see them, for tests: the sync tests' GL
// host, a clock the test sets, the entity register's removals; and a render
// loop that runs update and swapTextures until a picture was uploaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "types/frame_cache_manager.h"
#include "test_host.h"

namespace Kavo::test {

class FakeCaptureEngine : public CaptureEngine {
public:
    explicit FakeCaptureEngine(ImageTransferHost* host_) : host(host_) {}
    ImageTransferHost* getImageTransferHost() override { return host; }
    void removeCapture(const Uuid& uuid) override { removed.push_back(uuid); }
    std::string getProjectPath() override { return projectPath; }
    bool requestExclusiveStart(const Uuid&, r32, i32) override { return true; }
    r64 now() override { return clock; }
    VideoCaptureBase* findCapture(const Uuid& uuid) override {
        for (VideoCaptureBase* capture : captures) {
            if (capture->getCaptureUuid() == uuid) {
                return capture;
            }
        }
        return nullptr;
    }

    ImageTransferHost* host;
    std::vector<VideoCaptureBase*> captures; // what findCapture finds
    std::vector<Uuid> removed;
    // Outside the test folders: a name only, no capture writes there.
    std::string projectPath = "/tmp/kavo-project";
    r64 clock = 1000.0;
};

struct FakeCaptureOwner : CaptureOwner {
    void updateFrameCacheManagers() override { ++calls; }
    i32 calls = 0;
};

// Frame cache plug-in callbacks that drop every image.
struct NoPluginCallbacks : PluginImageDispatch {
    void dispatch(const std::string&, i32, const Frame&) override {}
};

// Suite fixture for captures on real GL: GStreamer with the captures' sink
// registered, the render thread with a GL context, one host per suite, and a
// fresh fake engine and owner per test.
class GlCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static inline TestHost* host = nullptr;
    FakeCaptureEngine engine{host};
    FakeCaptureOwner owner;
};

// One ImGui frame around the capture's stream panel (an ImGui context must
// be current).
void draw_stream_panel(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream);

// A video stream with a GStreamer capture of the text.
Config::PanoramaVideoStream make_gstreamer_stream(const std::string& text, VideoCaptureFormat format,
                                                  i32 width, i32 height, bool useNvdec);

// Render loop: update, then swap the capture's transfer, until `pictures`
// new pictures were uploaded; waits on the transfer's new-frame signal
// between frames. False after 60 s.
bool run_until_pictures(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, i32 pictures);

} // namespace Kavo::test
