/*
 * Lays flat-video children out on the output picture and reports where each one ends up in pixels.
 * An update settles each child's id, position and scale, writes the transform that makes the
 * camera see it there, and queues a deferred call that computes its region after the scenes were
 * updated. The regions are therefore complete only once those calls have run. The calls hold raw
 * pointers into Impl, which keeps the requests until the next update. The packer reaches the same
 * children through a host adapter, and the ids go out as a message.
 */
#include "entity/output_alignment.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "config/change.h"
#include "utils/checked_cast.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "scene/camera_control.h"
#include "services/entity_register/entity_register.h"
#include "services/video_packing/auto_packer_gui.h"
#include "utils/chrono.h"
#include "utils/log.h"

#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <stb/stb_rect_pack.h>

namespace Kavo {

namespace {

constexpr const char* kOutputAlignmentIcon = "\xee\x90\xab"; // U+E42B
constexpr i32 kMaxAlignmentId = 255;

using Config::RotationSetting;

// These two turns exchange width and height; a half turn keeps them.
bool is_quarter_turn(RotationSetting r) {
    return r == RotationSetting::ninety || r == RotationSetting::two_hundred_seventy;
}

// The clamp has to come before the cast, since converting an out-of-range floating-point value is
// undefined. An edge at 40000 becomes 32767.
i16 clamp_i16(r64 v) {
    return static_cast<i16>(std::clamp(v, -32768.0, 32767.0));
}

// Returns the first match as a pointer into `streams`, valid as long as that container is not
// changed.
Config::PanoramaVideoStream* find_stream(Config::PanoramaVideoSettings& video, i32 id) {
    for (Config::PanoramaVideoStream& s : video.streams) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

// The settings of a flat-video child with a stream 1, or null.
Config::PanoramaVideoSettings* flat_video_of(Config::EntitySettings* s) {
    if (s == nullptr || s->type != Config::EntityType::panorama_video) {
        return nullptr;
    }
    Config::PanoramaVideoSettings& video = s->typeData.panorama_video.pv;
    if (video.type != Config::PanoramaVideoType::flat_video_config || find_stream(video, 1) == nullptr) {
        return nullptr;
    }
    return &video;
}

} // namespace

// What compute_region needs from the update, copied at the time the child was laid out. The child
// is named by id rather than by pointer, so one that is removed before the call is simply not
// found.
struct OutputRegionRequest {
    Config::OutputAlignmentData data;
    r32 widthFraction = 0;
    r32 heightFraction = 0;
    i32 outputWidth = 0;
    i32 outputHeight = 0;
    SceneHost* host = nullptr;
    Uuid child;
    std::vector<OutputRegion>* regions = nullptr;
    u8 skip = 0;
    r32 outputScale = 1.0f;
    u8 autoPackerActive = 0;
};

// The program as the alignment's packer sees it.
class OutputAlignmentPackerHost : public AutoPackerHost {
public:
    explicit OutputAlignmentPackerHost(OutputAlignment* owner) : owner_(owner) {}

    Uuid alignmentUuid() override { return owner_->getUuid(); }
    std::vector<AutoPackerAlignmentEntry> alignmentEntries() override {
        std::vector<AutoPackerAlignmentEntry> out;
        // Reads the entries of the latest update, so the packer sees the children that doUpdate
        // has just accepted.
        for (const OutputAlignmentEntry& e : owner_->getAlignmentData()) {
            out.push_back(AutoPackerAlignmentEntry{e.id, e.skip != 0, e.uuid});
        }
        return out;
    }
    // Writes to `out` only on success. The settings pointer leads to the entity's live settings,
    // so a change made through it takes effect there.
    bool findVideo(const Uuid& uuid, AutoPackerVideo* out) override {
        SceneHost* host = owner_->getHost();
        EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
        Entity* entity = reg != nullptr ? reg->getEntity(uuid) : nullptr;
        Config::EntitySettings* s = entity != nullptr ? entity->getSettings() : nullptr;
        if (s == nullptr || s->type != Config::EntityType::panorama_video) {
            return false;
        }
        out->settings = &s->typeData.panorama_video.pv;
        out->name = entity->getName();
        out->disabled = entity->isDisabled();
        // 1 x 1 stands for a frame size that is not known yet, and avoids zero as a divisor.
        out->frameSize = Vec2i{1, 1};
        if (auto* captures = dynamic_cast<HasVideoCaptures*>(entity)) {
            const Vec2i size = captures->getStreamTextureSize(1);
            if (size.x > 0 && size.y > 0) {
                out->frameSize = size;
            }
        }
        return true;
    }
    i32 messageCount(const char* name) override {
        SceneHost* host = owner_->getHost();
        return host != nullptr ? host->getComChannelMessageCount(name) : 0;
    }
    std::vector<u8> message(const char* name, i32 index) override {
        SceneHost* host = owner_->getHost();
        return host != nullptr ? host->getComChannelMessage(name, index) : std::vector<u8>{};
    }
    Vec2i maxZirodavaResolution() override {
        SceneHost* host = owner_->getHost();
        if (host == nullptr) {
            return Vec2i{0, 0};
        }
        SceneManager* manager = host->getSceneManager();
        // Without a scene manager, -1 is passed as the scene id.
        return get_max_zirodava_resolution(
            host->getProjectSettings().stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings,
            manager != nullptr ? manager->getActiveSceneId() : -1);
    }
    Vec2i outputSize() override {
        SceneHost* host = owner_->getHost();
        FrameState* state = host != nullptr ? host->getFrameState() : nullptr;
        // The frame state's size takes precedence over the host's, which is used when there is no
        // frame state.
        if (state != nullptr) {
            return state->getOutputSize();
        }
        return host != nullptr ? host->getOutputSize() : Vec2i{0, 0};
    }
    // Without a frame state the request is dropped, and nothing is kept to repeat it later.
    void requestOutputSize(Vec2i size) override {
        if (FrameState* state = frameState()) {
            state->setFixedOutputSize(size);
        }
    }
    void withdrawOutputSize() override {
        if (FrameState* state = frameState()) {
            state->clearOutputSize();
        }
    }
    r64 now() override { return time_now_seconds(); }

private:
    FrameState* frameState() {
        SceneHost* host = owner_->getHost();
        return host != nullptr ? host->getFrameState() : nullptr;
    }
    // Not owned. This host lives inside the owner's Impl, so the owner outlives it.
    OutputAlignment* owner_;
};

struct OutputAlignment::Impl {
    explicit Impl(OutputAlignment* owner) : packerHost(owner), packer(AutoPacker::create(&packerHost)) {}
    // Must be declared before `packer`, which is created with its address. Members are destroyed
    // in reverse order, so the host is still there when the packer goes.
    OutputAlignmentPackerHost packerHost;
    std::unique_ptr<AutoPacker> packer;
    bool packerResult = true;
    bool enabled = true;
    // In degrees, across the width of the view. Zero until it is set, and doUpdate does nothing
    // below 1.
    r32 cameraFov = 0.0f;
    r32 outputScale = 1.0f;
    bool autoLayoutFailed = false;
    std::vector<OutputRegion> regions;
    std::vector<OutputAlignmentEntry> entries;
    std::vector<Config::AlignmentData> lastSentList;
    std::string lastSentText;
    i32 lastSentSceneId = -1;
    Timer resendTimer;
    // Held by pointer so that each request keeps its address while the vector grows; the deferred
    // calls refer to them.
    std::vector<std::unique_ptr<OutputRegionRequest>> requests;
    bool autoPackerActive = false; // the project's automatic_video_packing, taken each frame
};

namespace {

// The deferred call: one child's region, after every scene was updated.
void compute_region(void* argument) {
    const OutputRegionRequest& r = *static_cast<OutputRegionRequest*>(argument);
    const i32 W = r.outputWidth;
    const i32 H = r.outputHeight;
    // Without an output there is no region, and the divisions by W and H below need both to be
    // non-zero.
    if (W == 0 || H == 0) {
        return;
    }
    if (r.data.id < 0 || r.data.id > kMaxAlignmentId) {
        // The record holds the id in one byte; the receiver expects 1..255.
        KAVO_LOG_WARN("Output alignment id %d of a child is outside 1..255; the child is left out", r.data.id);
        return;
    }
    // The crop is read from the child now, not from the request. If the child is gone or has no
    // stream 1, the defaults of CropData stand.
    Config::CropData crop;
    EntityRegister* reg = r.host != nullptr ? r.host->getEntityRegister() : nullptr;
    if (Entity* child = reg != nullptr ? reg->getEntity(r.child) : nullptr) {
        if (Config::PanoramaVideoSettings* video = flat_video_of(child->getSettings())) {
            crop = find_stream(*video, 1)->typeData.video.crop;
        }
    }
    // Clearing the lowest bit makes the scaled size even: 1366 * 0.5 = 683 becomes 682.
    const i32 sw = KAVO_CAST(i32, static_cast<r64>(W) * r.outputScale) & ~1;
    const i32 sh = KAVO_CAST(i32, static_cast<r64>(H) * r.outputScale) & ~1;

    OutputRegion region;
    region.id = static_cast<u8>(r.data.id);
    // The two lowest bits hold the rotation, the upper ones a switch each. A skipped and mirrored
    // child without packing has 0xC0 plus its rotation.
    region.flags = static_cast<u8>(static_cast<i32>(r.data.rot) & 3);
    if (r.autoPackerActive != 0) {
        region.flags |= 0x20;
    }
    if (r.data.mirror) {
        region.flags |= 0x40;
    }
    if (r.skip != 0) {
        region.flags |= 0x80;
    }
    // The crop is stored per edge of the unturned picture, while the region needs it per edge of
    // the output. At ninety the picture's top comes to lie on the left, so up = 0.1 with the rest
    // 0 gives startX = 0.1 and zero for the other three.
    r32 startX = crop.left, endX = crop.right, startY = crop.up, endY = crop.down;
    switch (r.data.rot) {
    case RotationSetting::ninety:
        startX = crop.up, endX = crop.down, startY = crop.right, endY = crop.left;
        break;
    case RotationSetting::hundred_eighty:
        startX = crop.right, endX = crop.left, startY = crop.down, endY = crop.up;
        break;
    case RotationSetting::two_hundred_seventy:
        startX = crop.down, endX = crop.up, startY = crop.left, endY = crop.right;
        break;
    default:
        break;
    }
    const r64 w = r.widthFraction;
    const r64 h = r.heightFraction;
    const r64 sx = w * startX, ex = w * endX, sy = h * startY, ey = h * endY;
    const r64 px = r.data.position_px.x;
    const r64 py = r.data.position_px.y;
    // The source rectangle covers the whole picture, the visible one what the crop leaves, and
    // position_px is the corner of the visible one. With W = sw = 1000, x = 100, w = 0.5 and
    // startX = 0.1, sx is 0.05: the source runs from 50 to 550 and the visible part from 100 to
    // 550.
    const r64 srcLeft = (px / W - sx) * sw;
    const r64 srcTop = (py / H - sy) * sh;
    const r64 srcRight = srcLeft + w * sw;
    const r64 srcBottom = srcTop + h * sh;
    const r64 visLeft = px * sw / W;
    const r64 visTop = py * sh / H;
    const r64 visRight = visLeft + (w - sx - ex) * sw;
    const r64 visBottom = visTop + (h - sy - ey) * sh;
    // Halves go down horizontally and away from zero vertically: 10.5 becomes 10 for left and
    // right, 11 for top and bottom. Both edges of an axis use the same rule, so pictures that
    // share an edge meet on the same pixel.
    auto lr = [](r64 v) { return clamp_i16(std::ceil(v - 0.5)); };
    auto tb = [](r64 v) { return clamp_i16(std::round(v)); };
    region.sourceLeft = lr(srcLeft);
    region.sourceRight = lr(srcRight);
    region.sourceTop = tb(srcTop);
    region.sourceBottom = tb(srcBottom);
    region.visibleLeft = lr(visLeft);
    region.visibleRight = lr(visRight);
    region.visibleTop = tb(visTop);
    region.visibleBottom = tb(visBottom);
    r.regions->push_back(region);
}

} // namespace

OutputAlignment::OutputAlignment(SceneHost* host, Config::EntitySettings* settings)
    : Entity(host, settings), impl_(std::make_unique<Impl>(this)) {}

OutputAlignment::~OutputAlignment() = default;

const char* OutputAlignment::getIcon() { return kOutputAlignmentIcon; }
void OutputAlignment::setOutputScale(r32 scale) { impl_->outputScale = scale; }
void OutputAlignment::setCameraFieldOfView(r32 degrees) { impl_->cameraFov = degrees; }
void OutputAlignment::setEnabled(bool enabled) { impl_->enabled = enabled; }
bool OutputAlignment::autoLayoutFailed() const { return impl_->autoLayoutFailed; }
AutoPacker* OutputAlignment::getAutoPacker() { return impl_->packer.get(); }
bool OutputAlignment::autoPackerResult() const { return impl_->packerResult; }

void OutputAlignment::drawZirodavaGui() {
    if (impl_->autoPackerActive && impl_->packer) {
        draw_auto_packer_gui(*impl_->packer);
    }
}

void OutputAlignment::doDrawGuiProperties(GuiParameters* /*gui*/) { drawZirodavaGui(); }
const std::vector<OutputAlignmentEntry>& OutputAlignment::getAlignmentData() const { return impl_->entries; }

// Returns 0 with the regions copied, or 1 with `out` emptied. The list is also empty between the
// start of an update and its deferred calls.
i32 OutputAlignment::getOutputRegions(std::vector<OutputRegion>* out) const {
    if (impl_->regions.empty()) {
        out->clear();
        return 1;
    }
    *out = impl_->regions;
    return 0;
}

// Gathers the children that can be laid out, with their sizes after crop, turn and scale. The
// pointers in the result lead to the live settings: writing through them changes the child, and
// they hold only while the children stay as they are.
std::vector<OutputAlignmentChild> OutputAlignment::collectChildren(bool autoPackerActive) {
    std::vector<OutputAlignmentChild> out;
    for (const auto& childPtr : getChildren()) {
        Entity* child = childPtr.get();
        Config::PanoramaVideoSettings* video = child != nullptr ? flat_video_of(child->getSettings()) : nullptr;
        if (video == nullptr) {
            continue;
        }
        OutputAlignmentChild c;
        c.entity = child;
        c.settings = child->getSettings();
        c.video = video;
        c.stream = find_stream(*video, 1);
        c.data = &video->typeData.flat_video_config.output_alignment_data;
        // Written to the settings themselves, so turning packing off again does not bring back an
        // earlier rotation or mirroring.
        if (autoPackerActive) {
            c.data->rot = RotationSetting::zero;
            c.data->mirror = false;
        }
        const Config::CropData& crop = c.stream->typeData.video.crop;
        c.cropX = crop.left + crop.right;
        c.cropY = crop.up + crop.down;
        if (auto* captures = dynamic_cast<HasVideoCaptures*>(child)) {
            const Vec2i size = captures->getStreamTextureSize(1);
            // An empty size is ignored, so textureSize keeps its default until the stream has a
            // real one.
            if (size.x > 0 && size.y > 0) {
                c.textureSize = size;
            }
        }
        c.rotatedSize = c.textureSize;
        // A 1920 x 1080 picture at ninety counts as 1080 x 1920, and its crop sums change axes
        // with it.
        if (is_quarter_turn(c.data->rot)) {
            c.rotatedSize = Vec2i{c.textureSize.y, c.textureSize.x};
            std::swap(c.cropX, c.cropY);
        }
        // With a turned width of 1080, cropX 0.25 and scale 0.5, the result is 0.75 * 0.5 * 1080 =
        // 405 pixels.
        c.scaledSize.x = KAVO_CAST(i32, std::round((1.0 - c.cropX) * c.data->scale * c.rotatedSize.x));
        c.scaledSize.y = KAVO_CAST(i32, std::round((1.0 - c.cropY) * c.data->scale * c.rotatedSize.y));
        out.push_back(c);
    }
    return out;
}

// Goes one above the highest id in use, so gaps stay open while there is room. Once 255 is taken
// the lowest free id is used: with 1 and 255 in use the result is 2. With 255 children or more the
// number above the highest is returned even when it exceeds 255, and compute_region then leaves
// that child out.
i32 OutputAlignment::nextAlignmentId() {
    // False, because true would reset rotation and mirroring of the children just to count ids.
    std::vector<OutputAlignmentChild> children = collectChildren(false);
    i32 highest = 0;
    for (const OutputAlignmentChild& c : children) {
        highest = std::max(highest, c.data->id);
    }
    const i32 next = std::max(highest + 1, 1);
    if (next > kMaxAlignmentId && children.size() < static_cast<size_t>(kMaxAlignmentId)) {
        for (i32 id = 1; id <= kMaxAlignmentId; ++id) {
            if (std::none_of(children.begin(), children.end(),
                             [id](const OutputAlignmentChild& c) { return c.data->id == id; })) {
                return id;
            }
        }
    }
    return next;
}

void OutputAlignment::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    Impl& d = *impl_;
    // Until the camera has a usable angle nothing is recomputed; regions and entries of the last
    // pass stay.
    if (d.cameraFov < 1.0f) {
        return;
    }
    SceneHost* host = getHost();
    d.autoPackerActive = host != nullptr && host->getProjectSettings().automatic_video_packing;
    // Crop changes have to be in the settings before collectChildren derives the children's sizes
    // from them.
    if (d.autoPackerActive) {
        d.packer->applyCropUpdates();
    }
    // The children's positions are worked out for a camera at rest and an alignment without a
    // transform of its own; either one moving would shift the pictures away from their pixels.
    if (d.enabled && params != nullptr && params->events != nullptr) {
        params->events->raise(SceneEventType::InhibitMouseLook);
        params->events->raise(SceneEventType::ResetView);
        resetTransform();
    }
    // This frees the requests of the last pass, so the deferred calls that point to them must have
    // run by now.
    d.regions.clear();
    d.entries.clear();
    d.requests.clear();
    const Vec2i output = host != nullptr ? host->getOutputSize() : Vec2i{0, 0};
    const i32 W = output.x;
    const i32 H = output.y;
    std::vector<OutputAlignmentChild> children = collectChildren(d.autoPackerActive);
    // The right end of the children that already have an id, used below to put a new child beside
    // them. A child at x = 100 that is 405 wide gives 505.
    i32 rightEdge = 0;
    for (const OutputAlignmentChild& c : children) {
        if (c.data->id != 0) {
            rightEdge = std::max(rightEdge, c.data->position_px.x + c.scaledSize.x);
        }
    }
    std::vector<Config::AlignmentData> message;
    std::vector<i32> used;
    for (OutputAlignmentChild& c : children) {
        Config::AlignmentData item;
        item.name = c.settings->id;
        item.id = c.data->id;
        // Added before the early exits below, so a child still waiting for its texture is reported
        // too, with the id it has so far.
        message.push_back(item);
        Config::OutputAlignmentData& data = *c.data;
        const bool noTexture = c.textureSize.x == 1 && c.textureSize.y == 1;
        // A non-zero fraction is a one-time request: 0.25 of a width of 1920 becomes x = 480, and
        // the fractions are then cleared so that later moves are not overwritten. Without a
        // texture the child is skipped with its request intact and tried again in the next update;
        // until then it has no region.
        if (data.alignmentFromLeftPrecent != 0.0f || data.alignmentFromTopPrecent != 0.0f) {
            if (noTexture) {
                continue;
            }
            data.position_px.x = KAVO_CAST(i32, std::clamp(std::round(static_cast<r64>(W) * data.alignmentFromLeftPrecent),
                                                           -2147483648.0, 2147483647.0));
            data.position_px.y = KAVO_CAST(i32, std::clamp(std::round(static_cast<r64>(H) * data.alignmentFromTopPrecent),
                                                           -2147483648.0, 2147483647.0));
            data.alignmentFromLeftPrecent = 0.0f;
            data.alignmentFromTopPrecent = 0.0f;
        }
        // Here 1 means that no request is pending. A 3840 x 2160 picture asked to fill 0.5 of 1080
        // gets the scale 540 / 2160 = 0.25. At a quarter turn its height on the output is the
        // texture's width, so the division turns this into 540 / 3840, about 0.14.
        if (data.sizePrecentageHeight != 1.0f) {
            if (noTexture) {
                continue;
            }
            data.scale = static_cast<r32>(H) * data.sizePrecentageHeight / static_cast<r32>(c.textureSize.y);
            if (is_quarter_turn(data.rot)) {
                data.scale /= static_cast<r32>(c.textureSize.x) / static_cast<r32>(c.textureSize.y);
            }
            data.sizePrecentageHeight = 1.0f;
            // Taken over into the flag because the entity's scale is rewritten from it below when
            // the alignment is enabled.
            if (c.settings->scale.x < -1.0f) {
                data.mirror = true;
            }
        }
        // Zero marks a child that was not placed yet. If there is no room to the right of the
        // others, it keeps its position.
        if (data.id == 0) {
            data.id = nextAlignmentId();
            if (rightEdge < W) {
                data.position_px.x = rightEdge;
            }
        } else if (std::find(used.begin(), used.end(), data.id) != used.end()) {
            data.id = nextAlignmentId();
        }
        used.push_back(data.id);
        message.back().id = data.id;

        // The uncropped, turned picture as a share of the output. The width formula reduces to
        // rotatedSize.x * scale / W: 1920 pixels at scale 0.5 on an output of 1920 give 0.5.
        const r32 heightFraction = H > 0 ? static_cast<r32>(c.rotatedSize.y) * data.scale / static_cast<r32>(H) : 0.0f;
        const r32 widthFraction =
            H > 0 && W > 0 ? (static_cast<r32>(c.rotatedSize.x) / static_cast<r32>(c.rotatedSize.y)) * heightFraction /
                                 (static_cast<r32>(W) / static_cast<r32>(H))
                           : 0.0f;
        if (d.enabled && W > 0 && H > 0) {
            const r32 z = getSettings() != nullptr ? getSettings()->typeData.output_alignment.z_postion : -5.0f;
            const r32 g = is_quarter_turn(data.rot)
                              ? static_cast<r32>(c.textureSize.x) / static_cast<r32>(c.textureSize.y)
                              : 1.0f;
            const r32 aspect = static_cast<r32>(W) / static_cast<r32>(H);
            // The width the camera sees at distance |z|: 90 degrees at z = -5 gives 2 * 5 *
            // tan(45) = 10, and at 16:9 a height of 5.625.
            const r32 visibleWidth = 2.0f * std::fabs(z) * std::tan(d.cameraFov * 0.5f * kPi / 180.0f);
            // Divided by g so that `s` fits a picture lying on its side; position.y multiplies by
            // g again to get back to the real height.
            const r32 visibleHeight = visibleWidth / aspect / g;
            const r32 s = visibleHeight * heightFraction * 0.5f;
            // Half the height, since `s` scales outwards from the centre. Mirroring is a negative
            // x scale.
            c.settings->scale = Vec3{data.mirror ? -s : s, s, s};
            // Turns the left edge in pixels into the centre of the visible part, first in -1..1
            // and then in scene units. With x = 480, W = 1920, a width share of 0.5 and no crop,
            // the bracket is 0.5 + 0.5 - 1 = 0, the middle of the view.
            c.settings->position.x =
                ((1.0f - c.cropX) * widthFraction + 2.0f * static_cast<r32>(data.position_px.x) / static_cast<r32>(W) - 1.0f) *
                visibleWidth * 0.5f;
            // Negated because pixels count downwards and the scene's y points up.
            c.settings->position.y =
                -((1.0f - c.cropY) * heightFraction + 2.0f * static_cast<r32>(data.position_px.y) / static_cast<r32>(H) -
                  1.0f) *
                visibleHeight * 0.5f * g;
            c.settings->position.z = z;
            c.settings->rotation = Rotation::fromEulerDeg(Vec3{0, 0, 0});
            const r32 turn = data.rot == RotationSetting::ninety           ? 90.0f
                             : data.rot == RotationSetting::hundred_eighty ? 180.0f
                             : data.rot == RotationSetting::two_hundred_seventy ? 270.0f
                                                                                : 0.0f;
            // The turn goes into pre_rotation and the ordinary rotation is cleared above, so a
            // rotation set by hand does not survive here.
            c.settings->pre_rotation = Rotation::fromEulerDeg(Vec3{0, 0, turn});
        }
        auto request = std::make_unique<OutputRegionRequest>();
        // Copied after id, position and scale are settled, so the region matches the transform
        // just written.
        request->data = data;
        request->widthFraction = widthFraction;
        request->heightFraction = heightFraction;
        request->outputWidth = W;
        request->outputHeight = H;
        request->host = host;
        request->child = c.settings->uuid;
        request->regions = &d.regions;
        request->skip = 0;
        request->outputScale = d.outputScale;
        request->autoPackerActive = d.autoPackerActive ? 1 : 0;
        d.entries.push_back(OutputAlignmentEntry{data.id, 0, c.settings->uuid});
        // The raw pointer has to be taken before the move below empties `request`. The object
        // itself stays where it is.
        if (params != nullptr && params->deferredCalls != nullptr) {
            params->deferredCalls->push_back(DeferredCall{&compute_region, request.get(), this});
        }
        d.requests.push_back(std::move(request));
    }
    // Runs after the loop because the packer reads the entries filled there.
    if (d.autoPackerActive) {
        d.packerResult = d.packer->update();
    }

    // The alignment message, on change and about once a second.
    SceneManager* manager = host != nullptr ? host->getSceneManager() : nullptr;
    Scene* active = manager != nullptr ? manager->getActiveScene() : nullptr;
    // Returns without recording anything, so a change made meanwhile is still found once a scene
    // is active. Past this point `host` is not null, since the manager came from it.
    if (active == nullptr) {
        return;
    }
    // Compares the object found, not just its id, so an entity with the same id in the active
    // scene does not make this one send.
    const bool partOfActive = find_output_alignment_by_uuid(active->getRootEntity(), getUuid()) == this;
    ComChannelSink* channel = host->getComChannel();
    Config::AlignmentMessage newMessage;
    newMessage.alignmentData = message;
    Config::AlignmentMessage lastMessage;
    lastMessage.alignmentData = d.lastSentList;
    std::vector<Config::Change> changes;
    newMessage.diff(lastMessage, &changes);
    // A switch of the active scene counts as a change, so the message goes out at once even when
    // the list is the same.
    if (!changes.empty() || active->getId() != d.lastSentSceneId) {
        // Recorded even if this alignment may not send; when its scene becomes active, the
        // differing scene id triggers the message.
        d.lastSentList = message;
        d.lastSentSceneId = active->getId();
        d.resendTimer.start();
        std::string text;
        if (newMessage.saveToMemory(&text, true)) {
            d.lastSentText = text;
            if (partOfActive && channel != nullptr) {
                (void)KAVO_CAST(i32, d.lastSentText.size());
                channel->sendMessage("ALIGNMENT_MESSAGE_ID", d.lastSentText);
            }
        }
    } else if (d.resendTimer.elapsedSeconds() > 1.0) {
        // Repeats the stored text without building it again. The timer restarts even when nothing
        // may be sent.
        d.resendTimer.start();
        if (partOfActive && channel != nullptr && !d.lastSentText.empty()) {
            channel->sendMessage("ALIGNMENT_MESSAGE_ID", d.lastSentText);
        }
    }
}

// Packs the children's scaled sizes into the output and moves them only when all of them fit, so a
// failed attempt leaves the layout alone. With fewer than two children it returns false without
// touching the failure flag.
bool OutputAlignment::autoLayout() {
    Impl& d = *impl_;
    std::vector<OutputAlignmentChild> children = collectChildren(d.autoPackerActive);
    if (children.size() < 2) {
        return false;
    }
    const Vec2i output = getHost() != nullptr ? getHost()->getOutputSize() : Vec2i{0, 0};
    std::vector<stbrp_rect> rects(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        const Vec2i s = children[i].scaledSize;
        if (s.x < 0 || s.y < 0 || s.x > 65535 || s.y > 65535) {
            // Larger than the packer's coordinates: report failure, move nothing.
            d.autoLayoutFailed = true;
            return false;
        }
        // Carries the child's index through the packer, so the result can be matched to its child
        // whatever order the rectangles have.
        rects[i].id = static_cast<int>(i);
        rects[i].w = static_cast<stbrp_coord>(s.x);
        rects[i].h = static_cast<stbrp_coord>(s.y);
    }
    constexpr int kNodes = 8192;
    std::vector<stbrp_node> nodes(kNodes);
    stbrp_context context;
    stbrp_init_target(&context, output.x, output.y, nodes.data(), kNodes);
    // stb_rect_pack returns 1 only if every rectangle was placed.
    const bool packed = stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size())) == 1;
    if (!packed) {
        d.autoLayoutFailed = true;
        return false;
    }
    d.autoLayoutFailed = false;
    for (const stbrp_rect& r : rects) {
        children[static_cast<size_t>(r.id)].data->position_px = Vec2i{r.x, r.y};
    }
    return true;
}

// Copies the records as they lie in memory, so the struct's field order and padding are the byte
// format. An empty list skips the copy, since data() may then be null.
std::vector<u8> OutputAlignment::regionBytes(const std::vector<OutputRegion>& regions) {
    std::vector<u8> out(regions.size() * sizeof(OutputRegion));
    if (!regions.empty()) {
        std::memcpy(out.data(), regions.data(), out.size());
    }
    return out;
}

// Searches depth first. A nil id matches nothing, and an entity with the right id but of another
// kind gives null without a look at its children.
OutputAlignment* find_output_alignment_by_uuid(Entity* entity, const Uuid& uuid) {
    if (entity == nullptr || uuid.isNil()) {
        return nullptr;
    }
    if (entity->getUuid() == uuid) {
        return dynamic_cast<OutputAlignment*>(entity);
    }
    for (const auto& child : entity->getChildren()) {
        if (OutputAlignment* found = find_output_alignment_by_uuid(child.get(), uuid)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace Kavo
