/*
 * Shows the picture of another capture as a stream of its own, either by handing out the source's
 * image transfer directly or, with use_texture, by drawing a cropped copy into textures it owns.
 * Each update resolves the selector, derives crop and size settings and then queues or runs copy,
 * which draws and records the source's size, metadata and timings. Later updates and the panel
 * work from those records, so steps that depend on the source size lag one copy behind. When a
 * packed frame changes its layout, copy also has the stream's camera calibration converted to the
 * new crop.
 */
#include "modules/video_capture/video_capture_clone.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/gl/fbo.h"
#include "graphics/gl/global.h"
#include "graphics/graphics_host.h"
#include "graphics/im_draw/image_filter.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "modules/video_capture/capture_source_finder.h"
#include "modules/video_capture/clone_crop.h"
#include "sync/image_transfer.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

using CloneSettings = Config::PanoramaVideoStreamCaptureVideoClone;

// The reference points into the stream's configuration, so whatever update, copy or the panel
// writes through it changes the settings themselves.
CloneSettings& clone_settings(Config::PanoramaVideoStream* stream) {
    return stream->typeData.video.capture.implData.clone;
}

// What a selector text resolves to this frame.
struct SourceRef {
    // findSource sets all three or none. The pointers are meant for the current call only, as the
    // source may be gone by the next frame.
    VideoCaptureBase* capture = nullptr;
    Config::PanoramaVideoStream* stream = nullptr;
    ImageTransferApi* transfer = nullptr;
};

Texture make_rgb_texture(Vec2i size, TextureFilter filter) {
    return Texture::create(size, TextureKind::Tex2d, TextureFormat::RGB, filter, TextureWrap::ClampToEdge);
}

bool same_size(Vec2i a, Vec2i b) {
    return a.x == b.x && a.y == b.y;
}

} // namespace

// The transfer that readers get in texture mode. Picture, size, timings and metadata come from the
// last copy, while statistics, frame signal, frame count and drop detector are asked of the source
// at the time of the call.
struct VideoCaptureClone::Impl final : ImageTransferApi {
    CaptureEngine* engine = nullptr;
    VideoCaptureClone* self = nullptr;
    CaptureOwner* owner = nullptr;
    CaptureSourceFinder* sources = nullptr;

    // A 1x1 placeholder from create until the first copy draws; sourceSize tells the two apart.
    Texture output;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    // Null when the engine had no graphics host at creation; texture mode then neither draws nor
    // hands out a transfer.
    std::unique_ptr<Fbo> fbo;

    // The source of the last copy, found again by its selector on every use
    // (the source capture may be destroyed between frames).
    std::string sourceSelector;
    r32 frameInterval = 0.0f;
    r64 lastPushTime = 0.0;
    r64 lastUploadTime = 0.0;
    OptionalFrameMetadata metadata;
    NewFrameSignal idleSignal; // handed out while no source exists

    // Full size of the source picture before cropping, as of the last copy. Zero means that no
    // copy has seen a valid picture yet, and several steps wait for that.
    Vec2i sourceSize{0, 0};
    // Set by the panel button or requestMigration and cleared by followPacking, so it stays
    // pending until a copy finds a matching packed viewport.
    bool migrate = false;
    bool sourceFound = false;
    // Lets followPacking rewrite the camera view in the owner's settings. Migration of the stored
    // reference works without it.
    bool calibrationSync = false;
    // The baseline: the camera view that belongs to the stored calibration_crop and
    // calibration_size. lastWritten is the view followPacking last left in the settings; a
    // difference between it and the settings shows that something else edited the view.
    Config::CameraRigSettingsView lastSeen;    // `no` -1 until set
    Config::CameraRigSettingsView lastWritten;

    // Integer copy for readers of the secondary picture, made only when the source offers one.
    Texture intOutput;
    Shader intShader;
    std::unique_ptr<ImageFilter> imageFilter;

    SourceRef findSource(const char* selector);
    // Uses the selector text kept by the last update or copy, because the ImageTransferApi calls
    // bring no stream to read it from.
    ImageTransferApi* currentSource() { return findSource(sourceSelector.c_str()).transfer; }
    void copy(Config::PanoramaVideoStream* stream);
    void followPacking(Config::PanoramaVideoStream* stream, const CloneAutoCrop& crop);

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings& settings, r64) override {
        // The picture arrives through copy, so there is nothing to swap here; only the clone's own
        // filter runs, on the already cropped copy.
        if (settings.apply_filter && imageFilter != nullptr && output.isValid()) {
            imageFilter->apply(image_filter_settings(settings.filter), output);
        }
        return true;
    }
    // The primary picture is the filtered copy when the filter is on and has produced one,
    // otherwise the plain copy. The secondary picture is the integer copy, or failing that the
    // source's own.
    Texture getTexture(const ImageTransferSettings& settings, bool secondary) override {
        if (!secondary) {
            if (settings.apply_filter && imageFilter != nullptr && imageFilter->getOutput().isValid()) {
                return imageFilter->getOutput();
            }
            return output;
        }
        if (intOutput.isValid()) {
            return intOutput;
        }
        // This fallback is the source's full picture, without the clone's hard crop.
        if (ImageTransferApi* source = currentSource()) {
            return source->getTexture(ImageTransferSettings{}, true);
        }
        return Texture();
    }
    i32 getWidth() override { return output.isValid() ? output.getWidth() : 0; }
    i32 getHeight() override { return output.isValid() ? output.getHeight() : 0; }
    Vec2i getSize() override { return output.isValid() ? output.getSize() : Vec2i{0, 0}; }
    ImageTransferStatistics getStatistics() override {
        ImageTransferApi* source = currentSource();
        return source != nullptr ? source->getStatistics() : ImageTransferStatistics{};
    }
    r32 getFrameInterval() override { return frameInterval; }
    r64 getLastPushTime() override { return lastPushTime; }
    r64 getLastUploadTime() override { return lastUploadTime; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return metadata; }
    // Never null: a missing source, or one without a signal, gives idleSignal, so a reader can
    // hold on to a signal at any time.
    NewFrameSignal* getNewFrameSignal() override {
        ImageTransferApi* source = currentSource();
        NewFrameSignal* signal = source != nullptr ? source->getNewFrameSignal() : nullptr;
        return signal != nullptr ? signal : &idleSignal;
    }
    // The clone has no counter of its own; the call takes from the source's.
    i32 takeNewFrameCount() override {
        ImageTransferApi* source = currentSource();
        return source != nullptr ? source->takeNewFrameCount() : 0;
    }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override {
        ImageTransferApi* source = currentSource();
        return source != nullptr ? source->getDropDetector() : nullptr;
    }
    const char* getFormatName() override { return "(Cloned)"; }
};

// Looks the selector up on behalf of the owner. No finder, an empty selector, no match or a source
// without a transfer all give an empty SourceRef, so callers need to test only transfer.
SourceRef VideoCaptureClone::Impl::findSource(const char* selector) {
    if (sources == nullptr || selector == nullptr || selector[0] == '\0') {
        return SourceRef{};
    }
    const CaptureSource found = sources->findCaptureSource(owner, selector);
    // A selector that names this clone counts as not found, because asking itself for a transfer
    // would lead back here without end.
    if (found.capture == nullptr || found.stream == nullptr || found.capture == self) {
        return SourceRef{};
    }
    SourceRef ref;
    ref.capture = found.capture;
    ref.stream = found.stream;
    // For a source that is itself a clone, this resolves that clone's own source in turn.
    ref.transfer = ref.capture->getImageTransfer(ref.stream);
    if (ref.transfer == nullptr) {
        return SourceRef{};
    }
    return ref;
}

// Keeps the calibrated camera view in step with the packed layout. The settings store the
// reference crop and size for which the baseline view lastSeen holds. While nobody else edits the
// view, each call converts lastSeen from that stored reference to the present one and writes the
// result. An edited or different view becomes the new baseline, stored together with the present
// reference.
void VideoCaptureClone::Impl::followPacking(Config::PanoramaVideoStream* stream, const CloneAutoCrop& crop) {
    CloneSettings& clone = clone_settings(stream);
    const CloneReference reference = clone_reference_crop(crop.extent, crop.margins, sourceSize);
    const auto store_reference = [&] {
        // The stored order is top, bottom, left, right; the comparison and storedCrop below read
        // x, y, z, w in that same order.
        clone.calibration_crop = Vec4i{reference.crop.top, reference.crop.bottom, reference.crop.left,
                                       reference.crop.right};
        clone.calibration_size = reference.size;
    };
    // Done before the calibrationSync test and before storedSize is read, so the rest of this call
    // already sees the migrated reference.
    if (migrate) {
        store_reference();
        migrate = false;
    }
    if (!calibrationSync || owner == nullptr) {
        return;
    }
    Config::PanoramaVideoSettings* video = owner->getPanoramaVideoSettings();
    Config::CameraRigSettingsView* view = video != nullptr ? find_camera_rig_view(*video, stream->id) : nullptr;
    if (view == nullptr) {
        return;
    }
    // True until a baseline has been taken, as create sets the number to -1.
    const bool lastUnset = lastSeen.no == -1;
    const Vec2i storedSize = clone.calibration_size;
    // First call with a reference from the saved project: the view in the settings is taken as it
    // stands, and conversion starts with the next call.
    if (lastUnset && storedSize.x != 0 && storedSize.y != 0) {
        lastSeen = *view;
        lastWritten = lastSeen;
        return;
    }
    const Vec4i stored = clone.calibration_crop; // top, bottom, left, right
    bool skipConversion = false;
    // A calibrated view without a stored reference cannot be converted, since the crop it was made
    // for is unknown. It is left untouched until it is edited or the user migrates.
    if (storedSize.x == 0 && storedSize.y == 0 && camera_view_is_calibrated(*view)) {
        if (lastUnset) {
            lastSeen = *view;
            lastWritten = lastSeen;
            return;
        }
        if (camera_views_equal(*view, lastWritten)) {
            return;
        }
        // The view was edited since the last call, so it is taken to fit the present layout: the
        // conversion is passed over and the end of the function stores it with the present
        // reference.
        skipConversion = true;
    }
    // False only when the stored crop uses up both width and height, as the all-zero reference of
    // a new stream does; there is then no picture to convert from.
    const bool leavesPicture = storedSize.x - stored.z - stored.w != 0 || storedSize.y - stored.x - stored.y != 0;
    // Conversion needs the same view number and a view equal to the one last written; otherwise it
    // would overwrite an edit made elsewhere.
    if (!skipConversion && lastSeen.no == view->no && leavesPicture && camera_views_equal(*view, lastWritten)) {
        const CropMarginsPx storedCrop{stored.x, stored.y, stored.z, stored.w};
        if (same_size(reference.size, storedSize) && reference.crop.top == stored.x &&
            reference.crop.bottom == stored.y && reference.crop.left == stored.z && reference.crop.right == stored.w) {
            // Back at the reference layout the baseline is restored exactly. If the reference is
            // 1920x1080 and the layout goes to 1280x720 and back, the view ends as it began,
            // without rounding left over.
            lastWritten = lastSeen;
        } else {
            // Starts from lastSeen each time, not from the previous result, so repeated layout
            // changes do not add up errors.
            adapt_camera_view_to_crop(&lastWritten, lastSeen, storedSize, storedCrop, reference.size, reference.crop);
        }
        *view = lastWritten;
        return;
    }
    // New baseline: view and reference must be stored together, because later conversions read
    // them as a pair.
    lastSeen = *view;
    lastWritten = lastSeen;
    store_reference();
}

// Draws the source into the clone's textures. It may run after update as a deferred step, so it
// resolves the source again. An early return leaves the previous copy in place. The caller must
// have checked that fbo exists.
void VideoCaptureClone::Impl::copy(Config::PanoramaVideoStream* stream) {
    CloneSettings& clone = clone_settings(stream);
    sourceSelector = clone.clone_stream;
    const SourceRef source = findSource(sourceSelector.c_str());
    if (source.transfer == nullptr) {
        return;
    }
    ImageTransferSettings& sourceSettings = source.stream->typeData.video.image_transfer;
    const bool applyFilter = sourceSettings.apply_filter;
    // The flag is switched off in the source's own settings just for this call and put back at
    // once, so that the source's display keeps its filter.
    sourceSettings.apply_filter = false; // the unfiltered picture is copied
    const Texture sourceTexture = source.transfer->getTexture(sourceSettings, false);
    sourceSettings.apply_filter = applyFilter;
    if (!sourceTexture.isValid()) {
        return;
    }
    metadata = source.transfer->getLastUploadedMetadata();
    frameInterval = source.transfer->getFrameInterval();
    lastPushTime = source.transfer->getLastPushTime();
    lastUploadTime = source.transfer->getLastUploadTime();
    sourceSize = sourceTexture.getSize();

    if (clone.auto_video_crop && metadata.has_value()) {
        const CloneAutoCrop crop = clone_auto_crop(*metadata, sourceSize, clone.auto_video_crop_id);
        if (crop.matched) {
            // Overwrites the stored crop with the viewport's, and so must come before the pixel
            // crop is worked out. Without a match the previous hard_crop stays in use.
            clone.hard_crop = crop.hardCrop;
            followPacking(stream, crop);
        }
    }

    const CropMarginsPx px = clone_pixel_crop(clone.hard_crop, sourceSize);
    const Vec2i size{sourceSize.x - px.left - px.right, sourceSize.y - px.top - px.bottom};
    // Margins that leave no pixel would ask for an empty texture, so the last good copy is kept.
    if (size.x < 1 || size.y < 1) {
        return;
    }
    // Textures are made anew only when the cropped size changes; the stream's configured size
    // follows at the same moment.
    if (!output.isValid() || !same_size(output.getSize(), size)) {
        Texture made = make_rgb_texture(size, TextureFilter::LinearMipmap);
        if (!made.isValid()) {
            return;
        }
        output = made;
        stream->typeData.video.width = size.x;
        stream->typeData.video.height = size.y;
    }
    // Computed from the whole-pixel margins rather than from hard_crop, so the drawn region
    // matches the target size. A left margin of 192 px in 1920 gives 0.1. The order is top,
    // bottom, left, right.
    const Vec4 crop{static_cast<r32>(px.top) / static_cast<r32>(sourceSize.y),
                    static_cast<r32>(px.bottom) / static_cast<r32>(sourceSize.y),
                    static_cast<r32>(px.left) / static_cast<r32>(sourceSize.x),
                    static_cast<r32>(px.right) / static_cast<r32>(sourceSize.x)};
    // Expects the caller to save the viewport, which is set to the target size here and not put
    // back. The color and integer passes share the same crop and size.
    const auto draw_into = [&](const Texture& target, Shader& program, const Texture& picture) {
        program.setTexture("src_tex", picture);
        program.setVec4("crop", crop);
        fbo->attachTexture(TargetAttachment::Color, target, 0, 0);
        fbo->bind(true);
        gl_set_viewport_size(size);
        quad->draw(program);
        fbo->unbind();
    };
    const Vec4i viewport = gl_get_viewport();
    draw_into(output, shader, sourceTexture);
    // Drawing fills only the attached level, so the smaller mipmap levels have to be brought up to
    // date after each copy.
    refresh_stream_mipmaps(output, TextureFilter::LinearMipmap,
                           stream->typeData.video.image_transfer.generate_mipmaps);

    const Texture sourceInt = source.transfer->getTexture(sourceSettings, true);
    if (sourceInt.isValid() && intShader.isValid()) {
        if (!intOutput.isValid() || !same_size(intOutput.getSize(), size)) {
            // Integer textures cannot be filtered linearly in OpenGL, hence Nearest.
            intOutput = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA16UI, TextureFilter::Nearest,
                                        TextureWrap::ClampToEdge);
        }
        if (intOutput.isValid()) {
            draw_into(intOutput, intShader, sourceInt);
        }
    }
    // Later drawing in the frame relies on the viewport that was set before the copy.
    gl_set_viewport_rect(viewport);
}

VideoCaptureClone::VideoCaptureClone(CaptureEngine* engine, Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {}

// Returns null without an engine or a stream. A missing owner or finder is accepted: the finder is
// then taken from the owner if possible, and without one no source is ever found.
std::unique_ptr<VideoCaptureClone> VideoCaptureClone::create(CaptureEngine* engine,
                                                             Config::PanoramaVideoStream* stream,
                                                             CaptureOwner* owner, CaptureSourceFinder* sources) {
    if (engine == nullptr || stream == nullptr) {
        return nullptr;
    }
    std::unique_ptr<VideoCaptureClone> clone(new VideoCaptureClone(engine, stream));
    Impl& m = *clone->impl_;
    m.engine = engine;
    m.self = clone.get();
    m.owner = owner;
    m.sources = sources;
    if (m.sources == nullptr && owner != nullptr) {
        m.sources = owner->getCaptureSourceFinder();
    }
    m.lastSeen.no = -1;
    if (owner != nullptr) {
        Config::PanoramaVideoSettings* video = owner->getPanoramaVideoSettings();
        // Calibration is followed only for this video type, unless setCalibrationSync changes it
        // later.
        m.calibrationSync = video != nullptr && video->type == Config::PanoramaVideoType::panorama_video_config;
    }
    if (GraphicsHost* gl = engine->getImageTransferHost()) {
        m.output = make_rgb_texture(Vec2i{1, 1}, TextureFilter::Linear);
        m.quad = gl->getMeshFactory().instanceVertTex("quad");
        m.shader = gl->getShaderFactory().instanceVertFrag("clone_crop", "clone_crop", {}, {});
        m.intShader = gl->getShaderFactory().instanceVertFrag("clone_crop", "clone_crop_uint", {}, {});
        m.fbo = std::make_unique<Fbo>();
        m.imageFilter = ImageFilter::create();
    }
    return clone;
}

VideoCaptureClone::~VideoCaptureClone() = default;

VideoCaptureBase* VideoCaptureClone::findSourceCapture(const Config::PanoramaVideoStream* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    return impl_->findSource(stream->typeData.video.capture.implData.clone.clone_stream.c_str()).capture;
}

Vec2i VideoCaptureClone::getSourceSize() const {
    return impl_->sourceSize;
}

void VideoCaptureClone::requestMigration() {
    impl_->migrate = true;
}

void VideoCaptureClone::setCalibrationSync(bool enabled) {
    impl_->calibrationSync = enabled;
}

// Returns one of three things: null when the source cannot be resolved, the source's own transfer
// in direct mode, or the clone's copy in texture mode. Callers should fetch it anew each frame,
// since the mode and the source can change.
ImageTransferApi* VideoCaptureClone::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    const CloneSettings& clone = stream->typeData.video.capture.implData.clone;
    const SourceRef source = impl_->findSource(clone.clone_stream.c_str());
    if (source.transfer == nullptr) {
        return nullptr;
    }
    impl_->sourceFound = true;
    if (!clone.use_texture) {
        return source.transfer;
    }
    return impl_->fbo != nullptr ? impl_.get() : nullptr;
}

// Runs before copy and prepares the settings for it: mode, focus region and size. In direct mode
// it only mirrors the source's values and draws nothing.
void VideoCaptureClone::update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) {
    if (stream == nullptr) {
        return;
    }
    Impl& m = *impl_;
    CloneSettings& clone = clone_settings(stream);
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    // Automatic crop works on the copied picture, so direct mode is switched off once a source
    // size is known.
    if (clone.auto_video_crop && m.sourceSize.x > 0 && m.sourceSize.y > 0 && !clone.use_texture) {
        clone.use_texture = true;
    }
    const SourceRef source = m.findSource(clone.clone_stream.c_str());
    if (source.transfer != nullptr) {
        m.sourceSelector = clone.clone_stream;
    }

    Config::PanoramaVideoStreamCaptureFocusRegion& focus = clone.focus_region;
    if (focus.enable && source.transfer != nullptr) {
        const Config::CropData& sourceCrop = source.stream->typeData.video.crop;
        // With a focus region the hard crop follows the source's display crop, and the region is
        // then placed inside what remains.
        clone.hard_crop = Vec4{sourceCrop.up, sourceCrop.down, sourceCrop.left, sourceCrop.right};
        const CropMarginsPx px = clone_pixel_crop(clone.hard_crop, m.sourceSize);
        const i32 f = m.sourceSize.x - px.left - px.right;
        const i32 d = m.sourceSize.y - px.top - px.bottom;
        // Keeps the divisions below away from zero and gives the clamps a valid range.
        if (f > 1 && d > 1) {
            focus.size.x = std::clamp(focus.size.x, 1, f);
            focus.size.y = std::clamp(focus.size.y, 1, d);
            const i32 hx = focus.size.x / 2;
            const i32 hy = focus.size.y / 2;
            // Holds the region inside the picture. With f = 1000 and a width of 200, hx is 100 and
            // a center of 950 moves to 900; the left crop becomes 0.8 and the right crop 0. The
            // size is at most f, so the lower bound never exceeds the upper one.
            focus.center.x = std::clamp(focus.center.x, hx, f - hx);
            focus.center.y = std::clamp(focus.center.y, hy, d - hy);
            const r32 rf = static_cast<r32>(f);
            const r32 rd = static_cast<r32>(d);
            video.crop.left = std::max(static_cast<r32>(focus.center.x - hx) / rf, 0.0f);
            video.crop.right = std::min(static_cast<r32>(std::max(f - hx - focus.center.x, 0)) / rf, 1.0f);
            video.crop.up = std::max(static_cast<r32>(focus.center.y - hy) / rd, 0.0f);
            video.crop.down = std::min(static_cast<r32>(std::max(d - hy - focus.center.y, 0)) / rd, 1.0f);
        }
    }

    if (!clone.use_texture) {
        if (source.transfer != nullptr) {
            ImageTransferSettings& sourceSettings = source.stream->typeData.video.image_transfer;
            const Texture texture = source.transfer->getTexture(sourceSettings, false);
            if (texture.isValid()) {
                // Size and filter settings are copied from the source because in direct mode
                // readers get the source's own transfer.
                video.width = texture.getWidth();
                video.height = texture.getHeight();
                video.image_transfer.apply_filter = sourceSettings.apply_filter;
                video.image_transfer.filter = sourceSettings.filter;
            }
        }
        return;
    }
    if (m.fbo == nullptr) {
        return;
    }
    // The test on sourceSize keeps the size of the 1x1 placeholder out of the stream's settings.
    if (m.output.isValid() && m.sourceSize.x > 0) {
        video.width = m.output.getWidth();
        video.height = m.output.getHeight();
    }
    if (params.deferredDraws != nullptr) {
        // Copying waits until every capture of the scene has updated, so the source picture is
        // this frame's. Both this clone and the stream must outlive the queued step.
        params.deferredDraws->push_back([this, stream] { impl_->copy(stream); });
    } else {
        m.copy(stream);
    }
}

// Edits the clone settings in place; changes take effect with the next update or copy. Metadata
// and sizes shown here are those of the last copy.
void VideoCaptureClone::drawStreamGui(Config::PanoramaVideoStream* stream) {
    if (stream == nullptr) {
        return;
    }
    Impl& m = *impl_;
    CloneSettings& clone = clone_settings(stream);
    ImGui::Text("Source: %s", clone.clone_stream.empty() ? "(none)" : clone.clone_stream.c_str());
    VideoCaptureBase* source = findSourceCapture(stream);
    if (source == nullptr) {
        ImGui::TextUnformatted("Source not found");
    }

    // Automatic crop of a remote streamer's packed frame.
    if (source != nullptr) {
        // Only this kind of source may use the automatic crop, so a switch to another source turns
        // it off. While the source is missing the setting is kept.
        if (std::string(source->getName()) != "LLTP") {
            clone.auto_video_crop = false;
        } else if (!clone.focus_region.enable) {
            ImGui::Checkbox("Auto Video Crop", &clone.auto_video_crop);
        }
    }
    if (clone.auto_video_crop) {
        const bool hasEntries = m.metadata.has_value() && m.metadata->hasPackedViewports != 0 &&
                                !m.metadata->packedViewports.empty();
        if (hasEntries) {
            std::vector<std::string> labels;
            // Stays -1 when the chosen id is not in the present metadata; the preview is then
            // empty, but the stored id is kept.
            i32 selected = -1;
            for (const PackedViewport& entry : m.metadata->packedViewports) {
                if (entry.streamIndex == clone.auto_video_crop_id) {
                    selected = static_cast<i32>(labels.size());
                }
                labels.push_back("ID: " + std::to_string(entry.streamIndex));
            }
            const char* preview = selected >= 0 ? labels[static_cast<size_t>(selected)].c_str() : "";
            if (ImGui::BeginCombo("Follow Video", preview)) {
                for (size_t i = 0; i < labels.size(); ++i) {
                    if (ImGui::Selectable(labels[i].c_str(), static_cast<i32>(i) == selected)) {
                        // Labels were added in the order of packedViewports, so the same index
                        // serves both lists.
                        clone.auto_video_crop_id = m.metadata->packedViewports[i].streamIndex;
                    }
                }
                ImGui::EndCombo();
            }
            Config::PanoramaVideoSettings* video = m.owner != nullptr ? m.owner->getPanoramaVideoSettings() : nullptr;
            Config::CameraRigSettingsView* view = video != nullptr ? find_camera_rig_view(*video, stream->id) : nullptr;
            // The same condition that makes followPacking leave a calibrated view alone: no
            // reference is stored, and the button supplies one.
            if (view != nullptr && clone.calibration_size.x == 0 && clone.calibration_size.y == 0 &&
                camera_view_is_calibrated(*view)) {
                ImGui::TextUnformatted("Old project version.");
                if (ImGui::IsItemHovered()) {
                    ImGui::SetTooltip("The project was saved with an earlier version of Kavo.\nCropping a calibrated "
                                      "stream may not give expected behaviour.");
                }
                if (ImGui::Button("Migrate to new version.")) {
                    m.migrate = true;
                }
                if (ImGui::IsItemHovered()) {
                    ImGui::SetTooltip("The current resolution and cropping will be set as source.\nMake sure the "
                                      "correct scene is active in the streamer and player.");
                }
            }
            clone.sync_calibration = false;
        } else {
            ImGui::TextUnformatted("Can't find any OutputAlignment metadata in stream");
            // Metadata is read only by copy, so copying has to be on for viewports to be found at
            // all.
            clone.use_texture = true;
        }
    }

    // With a focus region, update sets hard_crop itself, and the controls below would be
    // overwritten.
    if (clone.focus_region.enable) {
        return;
    }
    ImGui::Checkbox("Copy To Texture", &clone.use_texture);
    const i32 w = m.sourceSize.x;
    const i32 h = m.sourceSize.y;
    if (!clone.use_texture || w <= 0 || h <= 0) {
        return;
    }
    const CropMarginsPx px = clone_pixel_crop(clone.hard_crop, m.sourceSize);
    // The crop is shown but cannot be edited here, as copy replaces it from the metadata.
    if (clone.auto_video_crop) {
        ImGui::TextUnformatted("Hard Crop");
        const struct {
            const char* name;
            i32 pixels;
            r32 fraction;
        } rows[] = {{"Up:", px.top, clone.hard_crop.x},
                    {"Down:", px.bottom, clone.hard_crop.y},
                    {"Left:", px.left, clone.hard_crop.z},
                    {"Right:", px.right, clone.hard_crop.w}};
        for (const auto& row : rows) {
            ImGui::Text("%s %d px %.2f %%", row.name, row.pixels, static_cast<r64>(row.fraction) * 100.0);
        }
        return;
    }
    if (ImGui::TreeNode("Hard Crop")) {
        i32 top = px.top;
        i32 bottom = px.bottom;
        i32 left = px.left;
        i32 right = px.right;
        // Each upper limit leaves at least one pixel next to the opposite margin: with h = 1080
        // and bottom = 80, top can be dragged to 999.
        bool changed = ImGui::DragInt("Top", &top, 0.07f, 0, std::max(h - bottom - 1, 0), "%d px");
        changed |= ImGui::DragInt("Bottom", &bottom, 0.07f, 0, std::max(h - top - 1, 0), "%d px");
        changed |= ImGui::DragInt("Left", &left, 0.07f, 0, std::max(w - right - 1, 0), "%d px");
        changed |= ImGui::DragInt("Right", &right, 0.07f, 0, std::max(w - left - 1, 0), "%d px");
        // Written back only after an edit, so merely showing the panel does not round the stored
        // fractions to whole pixels.
        if (changed) {
            clone.hard_crop = Vec4{static_cast<r32>(top) / static_cast<r32>(h),
                                   static_cast<r32>(bottom) / static_cast<r32>(h),
                                   static_cast<r32>(left) / static_cast<r32>(w),
                                   static_cast<r32>(right) / static_cast<r32>(w)};
        }
        ImGui::TreePop();
    }
}

} // namespace Kavo
