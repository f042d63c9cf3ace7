#pragma once
// Kavo::PanoramaVideo: the scene entity that shows one panorama video. Its
// settings are the `pv` record of its entity settings; for each video stream
// it owns one capture (made by the capture factory) and it owns one renderer
// chosen by `type`: a 2D video (`flat_video_config`) with exactly one video
// stream gets a Kavo::VirtualScreen; the stitched and equirectangular
// renderers are not part of this build, so those types get no renderer.
//
// It owns a raw recorder (HasRawRecorder) for its whole life; the renderer's
// frame cache manager is built from the recorder and the plug-in host's image
// callbacks, and every capture gets it, so capture threads push pictures
// into the recording without touching the entity.
//
// Per frame (render thread): doUpdate updates the renderer, then each
// capture (the transfer uploads its newest picture); doDraw lets the renderer
// draw, then the view-fixed pass of a 2D video (not for off-screen passes).
//
// The entity rebuilds its renderer and captures only on the events that
// change the stream list (addStream, removeStream, setInputType) and on
// rebuild / recreateRenderer; it does not watch its settings otherwise.
//
// Registration: call register_panorama_video_entity() once at start-up so
// that instantiate_entity makes this class for `panorama_video` records.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entity/panorama_video/capture_settings_gui.h"
#include "entity/entity.h"
#include "entity/panorama_video/panorama_video_api.h"
#include "modules/video_capture/video_capture.h"
#include "graphics/texture/texture.h"
#include "gui/gui_open_file.h"
#include "renderer/video_renderer.h"

namespace Kavo {

// How the entity makes a stream's capture (instance_video_capture by default).
using VideoCaptureMaker = std::function<std::unique_ptr<VideoCaptureBase>(
    CaptureEngine* engine, i32 streamId, CaptureOwner* owner, Config::PanoramaVideoSettings& settings)>;

class RawRecorderPanel;

// The input panel's own state, one set per entity shared by its inputs: each
// open input panel sets and uses the preview in turn within a frame.
struct PanoramaVideoPanelState {
    // The texture the panel last showed; released kPreviewFrames updates
    // after the panel last showed an input, so a closed panel holds no
    // texture of a capture that moved on.
    static constexpr i32 kPreviewFrames = 30;
    Texture previewTexture;
    i32 previewFramesLeft = 0;
    bool showTextureWindow = false; // the "Texture" window
    GuiOpenFile saveTextureDialog;
    // The input whose "Save Texture" dialog is open (only it shows the
    // button meanwhile); -1 when none is.
    i32 saveTextureStreamId = -1;
};

class PanoramaVideo final : public Entity,
                            public PanoramaVideoApi,
                            public HasRawRecorder,
                            public VideoRendererOwner {
public:
    static std::unique_ptr<PanoramaVideo> create(SceneHost* host, Config::EntitySettings* settings,
                                                 VideoCaptureMaker maker = {});
    ~PanoramaVideo() override;

    // --- Entity ---
    const char* getTypeName() override; // "Stitched Video", "Equirectangular Video", "2D Video"
    const char* getIcon() override;
    bool showsPostRotation() override;

    // --- HasVideoCaptures / PanoramaVideoApi ---
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override;
    Uuid getUuid() override;
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return impl_ != nullptr; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;
    Config::PanoramaVideoSettings* getPanoramaVideoSettings() override;
    VideoRenderer* getVideoRenderer() override;
    void recreateRenderer(bool layoutNewViews) override;
    void updateFrameCacheManagers() override;
    std::vector<VideoCaptureBase*> listCaptures() override { return getCaptureList(); }
    std::string getCaptureOwnerLabel() override;
    VideoCaptureBase* findCaptureByStreamId(i32 streamId) override { return getVideoCapture(streamId); }
    CaptureSourceFinder* getCaptureSourceFinder() override; // the scene host

    // The captures in creation order (non-owning).
    std::vector<VideoCaptureBase*> getCaptureList();

    // --- VideoRendererOwner (through the entity register) ---
    std::vector<i32> getRemoteZirodavaVpIds(Config::PanoramaVideoSettings* settings) override;
    i32 getRemoteZirodavaId(Config::PanoramaVideoSettings* settings) override;

    // --- Recording ---
    // The entity's recorder: made with the entity, kept through rebuilds;
    // every capture pushes its pictures into it through the renderer's frame
    // cache manager while it records.
    RawRecorder* getRawRecorder() override;
    // The "Raw Recording (solo)" section of the property panel.
    void drawRawRecorderGui();

    // --- Streams (the input panel's actions) ---
    // Appends a clone input with a fresh id (one more than the largest id of
    // any stream or capture, so an id is never given twice); returns the id.
    i32 addStream();
    // False when no stream has the id.
    bool removeStream(i32 streamId);
    // Replaces the stream's input by a default record of the kind (unless the
    // caller has already written the record) and remakes its capture; false
    // when no stream has the id.
    bool setInputType(i32 streamId, Config::PanoramaVideoStreamCaptureVideoType kind, bool resetRecord = true);
    // The property panel (inputs and the renderer's panel).
    void doDrawGuiProperties(GuiParameters* gui) override;
    // A single-input video (2D, equirectangular) without any stream gets one;
    // a video that has streams is left alone, even when no capture could be made.
    void ensureSingleInput();

    // Destroys everything and builds it again from the settings.
    void rebuild();

    // Frame extraction: pictures written so far (each file name carries its frame index).
    i32 getExtractedFrameCount() const;

    // --- Read-back of a 2D video's picture ---
    struct DownloadedView {
        const u8* pixels = nullptr; // RGB, top row first; valid until the next update
        i32 width = 0;
        i32 height = 0;
    };
    // Call each frame while the picture is wanted: every call keeps the
    // read-back running for four more updates; the picture arrives a few
    // frames after the first call (empty until then).
    DownloadedView getDownloadedImage();
    // Index 0: the texture being read back; any other index: empty.
    Texture getDownloadTexture(i32 index);
    // The unit of the inputs' "Statistics" graphs (a choice of the panel).
    StatisticsUnit* getStatisticsUnit() { return &statisticsUnit_; }
    PanoramaVideoPanelState& getPanelState() { return panel_; }

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;
    bool doCoversView(const DrawParameters& params) override;

private:
    struct Impl;
    PanoramaVideo(SceneHost* host, Config::EntitySettings* settings, VideoCaptureMaker maker);
    void buildImpl();
    void createVideoCaptureFor(Config::PanoramaVideoStream* stream);
    void extractFrames();
    void readBackStep(VideoCaptureBase* capture, Config::PanoramaVideoStream* stream);
    // Automatic packing: what this draw of a stitched video shows of each
    // clone input's remote video, reported to its remote streamer capture.
    void reportStitchedVisibleRegions(const Mat4& viewProjection, const std::vector<VideoCaptureBase*>& captures);
    // A clone stream's switches: the remote streamer's name for the packed
    // video it shows, and the calibration and crop of the stitched video it
    // clones, copied every frame.
    void syncClone(VideoCaptureBase* capture, Config::PanoramaVideoStream& stream);

    VideoCaptureMaker maker_;
    // Before impl_: the recorder outlives the renderer's frame cache manager
    // and the captures that push into it.
    std::unique_ptr<RawRecorder> rawRecorder_;
    std::unique_ptr<RawRecorderPanel> recorderPanel_;
    std::unique_ptr<Impl> impl_;
    StatisticsUnit statisticsUnit_ = StatisticsUnitFps;
    PanoramaVideoPanelState panel_;
};

// The kind name and icon glyph (UTF-8) of a video type; a value outside the
// enum aborts ("Invalid enum value").
const char* panorama_video_kind_name(Config::PanoramaVideoType type);
const char* panorama_video_kind_icon(Config::PanoramaVideoType type);

// Makes instantiate_entity build Kavo::PanoramaVideo for `panorama_video`
// records (maker: how captures are made; empty for the capture factory).
void register_panorama_video_entity(VideoCaptureMaker maker = {});

} // namespace Kavo
