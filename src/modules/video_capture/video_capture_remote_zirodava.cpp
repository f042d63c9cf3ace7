/*
 * Cuts one video out of a remote streamer's decoded packed frame and offers it as a capture that
 * is its own image transfer. beginFrame, setSource and setPacking just store state; the picture is
 * made later, by the first transfer texture read of the frame or by update, and both end in
 * Impl::draw. draw reads the stored metadata to find the main entry and the focus tiles, then
 * either hands out the source's texture itself or renders into a texture of its own. Separately,
 * renderers report what they show of the video, and the owner keeps the request for the streamer
 * here.
 */
#include "modules/video_capture/video_capture_remote_zirodava.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "graphics/gl/fbo.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/graphics_host.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer.h"

namespace Kavo {

namespace {

// The extent holds x_min, y_min, x_max, y_max of the whole video, of which the region is a part:
// {10, 20, 110, 80} gives 100 x 60.
Vec2i extent_size(const PackedViewport& v) {
    return Vec2i{v.extent[2] - v.extent[0], v.extent[3] - v.extent[1]};
}

// Can be zero or negative when the stream sends an inverted rectangle, so draw tests both sides
// before it uses the result.
Vec2i region_size(const PackedViewport& v) {
    return Vec2i{v.region[2] - v.region[0], v.region[3] - v.region[1]};
}

// The shader's crop takes the y pair first, then the x pair: region {10, 20, 110, 80} becomes (20,
// 80, 10, 110).
Vec4i crop_of(const PackedViewport& v) {
    return Vec4i{v.region[1], v.region[3], v.region[0], v.region[2]};
}

// (x, y) of a w x h rectangle in a W x H output, mirrored as the flags say.
Vec2i mirrored(u8 flags, Vec2i position, Vec2i size, Vec2i output) {
    // Without bit 0x40 the position is kept. Otherwise the low five bits pick the axis: 1 and 3
    // flip vertically, other values horizontally. A height of 20 at y 10 in an output of 100 moves
    // to 100 - 20 - 10 = 70.
    if ((flags & 0x40) == 0) {
        return position;
    }
    const i32 orientation = flags & 0x1f;
    if (orientation == 1 || orientation == 3) {
        return Vec2i{position.x, output.y - size.y - position.y};
    }
    return Vec2i{output.x - size.x - position.x, position.y};
}

// The viewport's region is the whole of a picture of this size.
bool is_whole_picture(const PackedViewport& v, Vec2i picture) {
    return v.region[0] == 0 && v.region[1] == 0 && v.region[2] == picture.x && v.region[3] == picture.y;
}

i32 max_texture_size() {
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    // The fallback keeps the limit positive when the query yields nothing, since draw clamps
    // texture sizes with it.
    return value > 0 ? value : 4096;
}

} // namespace

Uuid remote_capture_uuid(const Uuid& stream, u8 streamIndex) {
    Uuid uuid = stream;
    // create reads this byte back as the stream index, which then appears in the capture's name.
    uuid.bytes[15] = streamIndex;
    return uuid;
}

// Example: a 1920 x 1080 main extent has g = 120, so p:q is 16:9. With a widest tile extent of
// 2560 x 1600, k = min(160, 177) = 160 and the result is 2560 x 1440, the exact aspect without
// rounding.
Vec2i focus_composite_size(Vec2i mainExtent, Vec2i widest) {
    if (mainExtent.x <= 0 || mainExtent.y <= 0) {
        return widest;
    }
    const i32 g = std::gcd(mainExtent.x, mainExtent.y);
    const i32 p = mainExtent.x / g;
    const i32 q = mainExtent.y / g;
    if (widest.x >= p && widest.y >= q) {
        const i32 k = std::min(widest.x / p, widest.y / q);
        return Vec2i{k * p, k * q};
    }
    // Sides without a common factor end here easily: 1921 x 1080 has g = 1, so a 1280 x 720 tile
    // extent cannot hold even one step and 1921 x 1080 itself is returned.
    return Vec2i{p, q};
}

struct VideoCaptureRemoteZirodava::Impl final : ImageTransferApi {
    CaptureEngine* engine = nullptr;
    std::string name;
    // What renderers sample: the capture's own texture, or the source's
    // picture itself while this video is that whole picture (no copy).
    Texture output;
    // The last texture made by this capture. It is kept while output points at the source's
    // picture, so that useOwnTexture can switch back without a new allocation if the size still
    // fits.
    Texture own;
    // True while output is the source's texture. Rendering into output in that state would
    // overwrite the source's picture, so each path in draw that writes pixels calls useOwnTexture
    // first.
    bool sharesSource = false;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    std::unique_ptr<Fbo> fbo;
    r32 frameInterval = 0.0f;
    r64 lastPushTime = 0.0;
    r64 lastUploadTime = 0.0;
    // Stands in when there is no source or the source has no signal, so that getNewFrameSignal has
    // a valid pointer to return.
    NewFrameSignal idleSignal;
    // Settings that getTexture draws with; borrowed, and replaced at each beginFrame.
    Config::PanoramaVideoStream* stream = nullptr;
    OptionalFrameMetadata metadata;
    i32 mainIndex = 0;
    RemoteStreamMode mode = RemoteStreamMode::Packed;
    ImageTransferApi* source = nullptr;
    std::vector<i32> focusTiles;
    // Limits getTexture to one draw per frame. beginFrame clears it; update neither reads nor sets
    // it.
    bool updated = false;
    u8 streamIndex = 0;

    Vec4i requestRegion{0, 0, 0, 0};
    r32 requestScale = 0.0f;
    // Starts true so that the first request counts as changed even if it equals the zero defaults.
    bool requestChanged = true;
    Vec4i visibleRegion{0, 0, 0, 0};
    r32 occupation = 0.0f;
    // True until a renderer reports in the current frame. beginFrame also reads it to learn
    // whether the frame before had any report.
    bool firstReport = true;

    void refreshName();
    // The pointer leads into the stored metadata, so it must not be kept across setPacking, which
    // replaces that metadata.
    const PackedViewport* entry(i32 index) const {
        if (!metadata.has_value() || index < 0 || static_cast<size_t>(index) >= metadata->packedViewports.size()) {
            return nullptr;
        }
        return &metadata->packedViewports[static_cast<size_t>(index)];
    }
    void draw(Config::PanoramaVideoStream* settings);
    // Back to the capture's own texture (made at `size` when there is none).
    void useOwnTexture(Vec2i size) {
        if (!sharesSource) {
            return;
        }
        sharesSource = false;
        if (!own.isValid() || own.getWidth() != size.x || own.getHeight() != size.y) {
            Texture made = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::LinearMipmap,
                                           TextureWrap::ClampToEdge);
            // If creation fails, own stays as it was, perhaps at another size. output still leaves
            // the source's picture, which matters more here than the size.
            if (made.isValid()) {
                own = made;
            }
        }
        output = own;
    }

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings&, r64) override { return true; }
    // The first call in a frame draws and later ones return the same texture. A draw that gave up
    // early also counts, so it is not repeated before the next beginFrame.
    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        if (secondary) {
            return Texture();
        }
        if (!updated) {
            draw(stream);
            updated = true;
        }
        return output;
    }
    i32 getWidth() override { return output.isValid() ? output.getWidth() : 0; }
    i32 getHeight() override { return output.isValid() ? output.getHeight() : 0; }
    Vec2i getSize() override { return output.isValid() ? output.getSize() : Vec2i{0, 0}; }
    ImageTransferStatistics getStatistics() override {
        return source != nullptr ? source->getStatistics() : ImageTransferStatistics{};
    }
    r32 getFrameInterval() override { return frameInterval; }
    r64 getLastPushTime() override { return lastPushTime; }
    r64 getLastUploadTime() override { return lastUploadTime; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    NewFrameSignal* getNewFrameSignal() override {
        NewFrameSignal* signal = source != nullptr ? source->getNewFrameSignal() : nullptr;
        return signal != nullptr ? signal : &idleSignal;
    }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "Remote Zirodava"; }
};

void VideoCaptureRemoteZirodava::Impl::refreshName() {
    switch (mode) {
    case RemoteStreamMode::Packed:
    case RemoteStreamMode::FullExtent: name = "Stream " + std::to_string(streamIndex); break;
    case RemoteStreamMode::FocusRegionComposite: name = "Focus Region Composite " + std::to_string(streamIndex); break;
    case RemoteStreamMode::Inactive: name = "Inactive"; break;
    }
}

// Runs in stages: no-signal card, timing, main entry and source checks, tile order, sharing the
// source's texture if possible, otherwise sizing the own texture and rendering. An early return
// leaves the last picture in output.
void VideoCaptureRemoteZirodava::Impl::draw(Config::PanoramaVideoStream* settings) {
    if (source == nullptr || fbo == nullptr || settings == nullptr) {
        return;
    }
    // A stream whose picture stopped changing: the source's detector paints its
    // card into this capture's own texture, which is what renderers show.
    const ImageTransferSettings& transfer = settings->typeData.video.image_transfer;
    // A negative timeout turns the card off. A valid output is needed because the card is painted
    // into it.
    if (output.isValid() && transfer.black_frame_timeout_ms >= 0.0f) {
        std::unique_ptr<GpuDropDetector>* detector = source->getDropDetector();
        if (detector != nullptr && *detector != nullptr && !(*detector)->isSignalPresent(transfer)) {
            useOwnTexture(output.getSize()); // the card never goes into the source's picture
            (*detector)->drawNoSignal(output);
            return;
        }
    }
    // Copied before the checks below, so the timing follows the source even while the mode is
    // Inactive or the metadata is absent.
    frameInterval = source->getFrameInterval();
    lastPushTime = source->getLastPushTime();
    lastUploadTime = source->getLastUploadTime();
    if (!metadata.has_value() || mode == RemoteStreamMode::Inactive) {
        return;
    }
    const PackedViewport* main = entry(mainIndex);
    if (main == nullptr) {
        return;
    }
    const Vec2i mainRegion = region_size(*main);
    if (mainRegion.x <= 0 || mainRegion.y <= 0) {
        return; // an inverted or empty rectangle from the stream
    }
    const Texture sourceTexture = source->getTexture(settings->typeData.video.image_transfer, false);
    if (!sourceTexture.isValid()) {
        return;
    }

    // Indices outside the metadata's list are dropped here, so the loops below need no null
    // checks.
    std::vector<const PackedViewport*> tiles;
    for (i32 index : focusTiles) {
        if (const PackedViewport* tile = entry(index)) {
            tiles.push_back(tile);
        }
    }
    // Ascending extent width puts the widest tile last. tiles.back() then sets the composite's
    // size, and that tile is drawn on top of the others; tiles of equal width keep the order they
    // were given in.
    std::stable_sort(tiles.begin(), tiles.end(), [](const PackedViewport* a, const PackedViewport* b) {
        return extent_size(*a).x < extent_size(*b).x;
    });
    // The packed frame holds this video alone, 1:1: its picture is the
    // source's, shown as it is without a pass over every pixel (while the
    // source keeps the mip levels this video asks for).
    const bool levelsAsAsked = !settings->typeData.video.image_transfer.generate_mipmaps ||
                               sourceTexture.getFilter() == TextureFilter::LinearMipmap;
    // Tiles rule out sharing, because they have to be blended over the main picture and that
    // cannot be done in the source's texture.
    if (mode == RemoteStreamMode::Packed && tiles.empty() && levelsAsAsked &&
        is_whole_picture(*main, sourceTexture.getSize())) {
        output = sourceTexture;
        sharesSource = true;
        settings->typeData.video.width = mainRegion.x;
        settings->typeData.video.height = mainRegion.y;
        return;
    }
    // Must come before the framebuffer attaches output, as the clear below would otherwise wipe
    // the source's picture.
    if (sharesSource) {
        useOwnTexture(output.getSize());
    }

    Vec2i size = output.isValid() ? output.getSize() : Vec2i{0, 0};
    switch (mode) {
    case RemoteStreamMode::Packed: size = mainRegion; break;
    case RemoteStreamMode::FullExtent: size = extent_size(*main); break;
    case RemoteStreamMode::FocusRegionComposite:
        size = focus_composite_size(extent_size(*main), tiles.empty() ? Vec2i{0, 0} : extent_size(*tiles.back()));
        break;
    default: break;
    }
    // Sizes come from the stream: bounded by what GL can hold.
    const i32 limit = max_texture_size();
    // Each side is clamped alone: with a limit of 16384, 20000 x 1000 becomes 16384 x 1000.
    size.x = std::min(size.x, limit);
    size.y = std::min(size.y, limit);
    // An empty size or a failed creation keeps the present texture, and the settings' width and
    // height then stay as they are. They change together with a new texture.
    if (size.x >= 1 && size.y >= 1 && (!output.isValid() || output.getWidth() != size.x || output.getHeight() != size.y)) {
        Texture made = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::LinearMipmap,
                                       TextureWrap::ClampToEdge);
        if (made.isValid()) {
            output = made;
            own = made;
            settings->typeData.video.width = size.x;
            settings->typeData.video.height = size.y;
        }
    }
    if (!output.isValid()) {
        return;
    }
    const Vec2i out = output.getSize();

    // Saved because the passes below change the viewport; it is put back at the end for the code
    // that draws next.
    const Vec4i viewport = gl_get_viewport();
    shader.setTexture("src_tex", sourceTexture);
    shader.setIVec4("crop", crop_of(*main));
    shader.setInt("edge_blend_width", 0);
    fbo->attachTexture(TargetAttachment::Color, output, 0, 0);
    fbo->bind(true);
    gl_set_viewport_size(out);
    // In FullExtent the quad covers just part of the output, so the rest has to be cleared or it
    // would show an earlier picture.
    fbo->clearColorAttachments(0, 0, 0, 0);
    if (mode == RemoteStreamMode::FullExtent) {
        // Example: extent {0, 0, 1920, 1080} with region {0, 0, 960, 540} draws 960 x 540 at (0,
        // 0). With a vertical flip, y becomes 1080 - 540 - 0 = 540.
        const Vec2i at = mirrored(main->flags, Vec2i{main->region[0] - main->extent[0], main->region[1] - main->extent[1]},
                                  mainRegion, out);
        gl_set_viewport(at.x, at.y, mainRegion.x, mainRegion.y);
    }
    quad->draw(shader);

    // These factors add the tile's colour as it is and weaken what lies below by the tile's alpha,
    // so they expect colour already multiplied by alpha.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    for (const PackedViewport* tile : tiles) {
        const Vec2i tileRegion = region_size(*tile);
        if (tileRegion.x <= 0 || tileRegion.y <= 0) {
            continue;
        }
        // Tile pixels per output pixel, taken from the widths and used for both axes. A tile
        // extent 3840 wide over an output of 1920 gives s = 2, so a region from x 1000 to 1600
        // lands at x 500 with width 300.
        const r32 s = static_cast<r32>(extent_size(*tile).x) / static_cast<r32>(out.x);
        // Skips tiles with an empty or inverted extent, which would lead to a division by zero or
        // a negative size.
        if (s <= 1e-4f) {
            continue;
        }
        shader.setIVec4("crop", crop_of(*tile));
        shader.setTexture("src_tex", sourceTexture);
        shader.setInt("edge_blend_width", 10);
        const i32 x = static_cast<i32>(std::floor(static_cast<r32>(tile->region[0] - tile->extent[0]) / s));
        const i32 y = static_cast<i32>(std::floor(static_cast<r32>(tile->region[1] - tile->extent[1]) / s));
        // A tile smaller than one output pixel is still drawn one pixel wide and high.
        const i32 w = std::max(static_cast<i32>(std::floor(static_cast<r32>(tileRegion.x) / s)), 1);
        const i32 h = std::max(static_cast<i32>(std::floor(static_cast<r32>(tileRegion.y) / s)), 1);
        const Vec2i at = mirrored(tile->flags, Vec2i{x, y}, Vec2i{w, h}, out);
        gl_set_viewport(at.x, at.y, w, h);
        quad->draw(shader);
    }
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    fbo->unbind();
    // Comes after the last draw, when the picture the mip levels depend on is finished.
    refresh_stream_mipmaps(output, TextureFilter::LinearMipmap,
                           settings->typeData.video.image_transfer.generate_mipmaps);
    gl_set_viewport_rect(viewport);
}

// The base gets no image transfer; Impl fills that role and is handed out by getImageTransfer.
VideoCaptureRemoteZirodava::VideoCaptureRemoteZirodava(CaptureEngine* engine, const Uuid& captureUuid, i32 streamId)
    : VideoCaptureBase(streamId, captureUuid, engine, nullptr), impl_(std::make_unique<Impl>()) {}

std::unique_ptr<VideoCaptureRemoteZirodava> VideoCaptureRemoteZirodava::create(CaptureEngine* engine,
                                                                               const Uuid& captureUuid,
                                                                               Config::PanoramaVideoStream* stream,
                                                                               ImageTransferApi* source,
                                                                               RemoteStreamMode mode, i32 streamId) {
    std::unique_ptr<VideoCaptureRemoteZirodava> capture(new VideoCaptureRemoteZirodava(engine, captureUuid, streamId));
    Impl& m = *capture->impl_;
    m.engine = engine;
    m.stream = stream;
    m.source = source;
    m.mode = mode;
    m.streamIndex = captureUuid.bytes[15];
    m.refreshName();
    // Without a graphics host fbo stays null, which makes draw return at once and getImageTransfer
    // return null.
    if (engine != nullptr) {
        if (GraphicsHost* gl = engine->getImageTransferHost()) {
            // A 1 x 1 placeholder, so that renderers have a valid texture before the first draw
            // replaces it.
            m.output = Texture::create(Vec2i{1, 1}, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Linear,
                                       TextureWrap::ClampToEdge);
            m.own = m.output;
            m.quad = gl->getMeshFactory().instanceVertTex("full_render_quad");
            m.shader = gl->getShaderFactory().instanceVertFrag("clone_crop", "clone_crop_texel", {}, {});
            m.fbo = std::make_unique<Fbo>();
        }
    }
    return capture;
}

VideoCaptureRemoteZirodava::~VideoCaptureRemoteZirodava() = default;

// Call once per frame before renderers run. The last frame's visible region stays readable until
// the first new report replaces it, and is zeroed here if no report came.
void VideoCaptureRemoteZirodava::beginFrame(Config::PanoramaVideoStream* stream) {
    impl_->updated = false;
    impl_->stream = stream;
    if (impl_->firstReport) {
        // No renderer showed this video during the last frame: nothing of it is visible.
        impl_->visibleRegion = Vec4i{0, 0, 0, 0};
        impl_->occupation = 0.0f;
    }
    impl_->firstReport = true;
}

void VideoCaptureRemoteZirodava::setSource(ImageTransferApi* source) {
    impl_->source = source;
}

ImageTransferApi* VideoCaptureRemoteZirodava::getSource() const {
    return impl_->source;
}

// Takes effect at the next draw. Call it before the frame's first texture read, since getTexture
// does not draw a second time in the same frame.
void VideoCaptureRemoteZirodava::setPacking(RemoteStreamMode mode, i32 mainIndex, std::vector<i32> focusTiles,
                                           const OptionalFrameMetadata& metadata) {
    Impl& m = *impl_;
    if (m.mode != mode) {
        m.mode = mode;
        m.refreshName();
    }
    m.mainIndex = mainIndex;
    m.focusTiles = std::move(focusTiles);
    m.metadata = metadata;
}

RemoteStreamMode VideoCaptureRemoteZirodava::getMode() const {
    return impl_->mode;
}

Option<PackedViewport> VideoCaptureRemoteZirodava::getPackedViewport() const {
    const PackedViewport* main = impl_->entry(impl_->mainIndex);
    return main != nullptr ? Option<PackedViewport>(*main) : Option<PackedViewport>::none();
}

// Returns the last result without drawing, unlike the transfer's getTexture.
Texture VideoCaptureRemoteZirodava::getTexture() const {
    return impl_->output;
}

void VideoCaptureRemoteZirodava::accumulateVisibleRegion(Vec4i rect, r32 occupation) {
    Impl& m = *impl_;
    if (m.firstReport) {
        m.visibleRegion = rect;
        m.occupation = occupation;
        m.firstReport = false;
        return;
    }
    // Grows minima and maxima apart: (0, 30000, 0, 20000) with (10000, 65535, 5000, 40000) gives
    // (0, 65535, 0, 40000).
    m.visibleRegion = Vec4i{std::min(m.visibleRegion.x, rect.x), std::max(m.visibleRegion.y, rect.y),
                            std::min(m.visibleRegion.z, rect.z), std::max(m.visibleRegion.w, rect.w)};
    m.occupation = std::max(m.occupation, occupation);
}

Vec4i VideoCaptureRemoteZirodava::getVisibleRegion() const {
    return impl_->visibleRegion;
}

r32 VideoCaptureRemoteZirodava::getScreenOccupation() const {
    return impl_->occupation;
}

// Compares with the values of the previous call. The changed flag is set here but not reset by an
// equal request, so it survives until clearVideoRequestChanged.
void VideoCaptureRemoteZirodava::setVideoRequest(Vec4i region, r32 scale) {
    Impl& m = *impl_;
    if (region.x != m.requestRegion.x || region.y != m.requestRegion.y || region.z != m.requestRegion.z ||
        region.w != m.requestRegion.w || std::fabs(scale - m.requestScale) > 1e-5f) {
        m.requestChanged = true;
    }
    m.requestRegion = region;
    m.requestScale = scale;
}

Vec4i VideoCaptureRemoteZirodava::getVideoRequestRegion() const {
    return impl_->requestRegion;
}

r32 VideoCaptureRemoteZirodava::getVideoRequestScale() const {
    return impl_->requestScale;
}

bool VideoCaptureRemoteZirodava::isVideoRequestChanged() const {
    return impl_->requestChanged;
}

void VideoCaptureRemoteZirodava::clearVideoRequestChanged() {
    impl_->requestChanged = false;
}

ImageTransferApi* VideoCaptureRemoteZirodava::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_->fbo != nullptr ? impl_.get() : nullptr;
}

// Draws even if the frame's picture was already made, and falls back to the stored settings when
// given none.
void VideoCaptureRemoteZirodava::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    impl_->draw(stream != nullptr ? stream : impl_->stream);
}

// The pointer is valid until setPacking changes the mode, which rewrites the string.
const char* VideoCaptureRemoteZirodava::getName() {
    return impl_->name.c_str();
}

} // namespace Kavo
