#pragma once
// What the renderer and panorama video tests share: the scene host with a
// fake capture engine over the sync tests' GL host (headless llvmpipe), a
// capture whose transfer hands out a texture of a generated picture, an
// off-screen target with read-back, and the colour pipeline on the CPU.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "capture_test_support.h"
#include "gl_test_env.h"
#include "graphics/target/target.h"
#include "renderer/renderer_env.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "test_host.h"

namespace Kavo::test {

// An RGBA picture, first row first.
struct Picture {
    i32 width = 0;
    i32 height = 0;
    std::vector<u8> rgba;
    const u8* at(i32 x, i32 y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};
// Each pixel's colour encodes its place: r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = 128, a = 255.
Picture gradient_picture(i32 width, i32 height);
Picture solid_picture(i32 width, i32 height, u8 r, u8 g, u8 b, u8 a);
// The picture as a texture without an alpha channel, as decoded video arrives.
Texture rgb_texture(const Picture& picture);

// An image transfer that hands out one fixed texture (a generated picture).
class PictureTransfer final : public ImageTransferApi {
public:
    explicit PictureTransfer(const Picture& picture, TextureFilter filter = TextureFilter::Nearest);
    bool swapTextures(const ImageTransferSettings&, r64) override {
        ++swaps;
        return true;
    }
    Texture getTexture(const ImageTransferSettings&, bool secondary) override { return secondary ? Texture() : texture; }
    i32 getWidth() override { return texture.getWidth(); }
    i32 getHeight() override { return texture.getHeight(); }
    Vec2i getSize() override { return texture.getSize(); }
    ImageTransferStatistics getStatistics() override { return {}; }
    r32 getFrameInterval() override { return 1.0f / 30.0f; }
    r64 getLastPushTime() override { return 0.0; }
    r64 getLastUploadTime() override { return 0.0; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return {}; }
    NewFrameSignal* getNewFrameSignal() override { return nullptr; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "test"; }

    Texture texture;
    i32 swaps = 0;
};

// A capture of one stream whose transfer is a PictureTransfer.
class PictureCapture final : public VideoCaptureBase {
public:
    PictureCapture(CaptureEngine* engine, const Config::PanoramaVideoStream& stream, const Picture& picture,
                   TextureFilter filter = TextureFilter::Nearest)
        : VideoCaptureBase(stream.id, stream.uuid, engine, nullptr), transfer(picture, filter) {}
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream*) override { return &transfer; }
    void update(const CaptureUpdateParams&, Config::PanoramaVideoStream*) override { ++updates; }
    const char* getName() override { return "Picture"; }

    PictureTransfer transfer;
    i32 updates = 0;
};

// The scene host of the renderer tests: project, register, scene manager and
// a capture engine over the GL host.
class VideoSceneHost : public SceneHost {
public:
    explicit VideoSceneHost(CaptureEngine* engine) : captures(engine) {}
    ~VideoSceneHost() override { manager.clearScenes(); }
    SceneManager* getSceneManager() override { return &manager; }
    EntityRegister* getEntityRegister() override { return &reg; }
    Config::ProjectSettings& getProjectSettings() override { return project; }
    Config::ProjectSettings& getSavedProjectSettings() override { return saved; }
    i32 getApplicationType() override { return 2; }
    CaptureEngine* getCaptureEngine() override { return captures; }
    RawRecorderPanelHost* getRawRecorderPanelHost() override { return recordingPanelHost; }
    std::unique_ptr<RemoteRigFollower> makeRemoteRigFollower() override {
        return remoteRigFollowers ? remoteRigFollowers() : nullptr;
    }

    CaptureEngine* captures;
    // Makes the remote calibrations of stitched videos (none when empty).
    std::function<std::unique_ptr<RemoteRigFollower>()> remoteRigFollowers;
    RawRecorderPanelHost* recordingPanelHost = nullptr; // set by tests of the recording section
    Config::ProjectSettings project;
    Config::ProjectSettings saved;
    EntityRegister reg;
    SceneManager manager;
};

// Suite fixture: GL current on this thread as the render thread, one GL host
// per suite, a fresh fake engine and scene host per test.
class VideoGlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    RendererEnv env() { return RendererEnv::from(&scene); }

    static inline TestHost* gl = nullptr;
    FakeCaptureEngine engine{gl};
    VideoSceneHost scene{&engine};
};

// An RGBA8 colour target cleared to transparent black, bound with its viewport.
struct OffscreenTarget {
    OffscreenTarget(i32 width, i32 height);
    ~OffscreenTarget();
    // The picture, first row = top of the view (GL rows flipped).
    Picture read();
    Texture color;
    RenderTarget target;
};

// A recorder that drops every frame.
class DroppingRecorder final : public RawRecorderThreadedApi {
public:
    void pushFrame(const Frame&, i32, Option<std::vector<u8>>*) override {}
    void pushCodedData(Slice<const u8>, i32, i32) override {}
};

// GL's perspective projection (near 0.05, far 100), vertical field of view in radians.
Mat4 perspective(r32 fovY, r32 aspect);

// A flat video's settings with one stream (id 7) of the given input kind.
Config::EntitySettings make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType kind);

// The colour pipeline on the CPU for one opaque pixel (rgb 0..1, alpha in w),
// the premultiplied result; the curve and LUT are applied from the settings
// through the same formulas (curve by evaluate_curve, LUT trilinear).
Vec4 reference_color(Vec4 rgba, const Config::PanoramaVideoSettings& settings, const std::vector<r32>* lut,
                     i32 lutSize);

} // namespace Kavo::test
