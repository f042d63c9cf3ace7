/*
 * Gathers the flat videos and groups under a flexbox into a flat list, has the layout library give
 * each a cell, and turns each video's cell into a scale, position and rotation for the
 * first-person camera. Flexbox::doUpdate drives this: it collects entries, compares them with
 * those of the last layout, lays out again only on a difference, then places the stored results on
 * each update. The field of view comes from doDraw, so an update works with the value of the
 * latest draw. The property panels edit the settings directly, and the next update notices the
 * change by diffing.
 */
#include "entity/flexbox.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "camera/camera_fps.h"
#include "config/panorama_video_settings_helpers.h"
#include "entity/entity_factory.h"
#include "entity/flexbox/flexbox_layouting.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/imgui_user.h"
#include "math/color.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"

namespace Kavo {

namespace {

constexpr const char* kFlexboxIcon = "\xee\x90\xab"; // U+E42B
constexpr r32 kFlexboxPi = 3.14159265358979f;
// Crop sums that differ by less than this count as equal, so float rounding alone does not start a
// new layout.
constexpr r32 kFlexboxCropEpsilon = 5.9604645e-7f;
constexpr const char* kFlexboxFailedText = "Flexbox calculation failed. Try to adjusting the settings.";

// One or three quarter turns exchange width and height; a half turn (2) keeps them.
bool flexbox_quarter_turn(i32 rotation) { return rotation == 1 || rotation == 3; }

// The stream with id 1 of a flat video's settings; null for any other entity.
Config::PanoramaVideoStream* flat_video_stream(Config::EntitySettings* s) {
    if (s == nullptr || s->type != Config::EntityType::panorama_video ||
        s->typeData.panorama_video.pv.type != Config::PanoramaVideoType::flat_video_config) {
        return nullptr;
    }
    std::vector<Config::PanoramaVideoStream>& streams = s->typeData.panorama_video.pv.streams;
    return find_stream_by_id({streams.data(), static_cast<i64>(streams.size())}, 1);
}

// The size of the picture of the capture with the uuid; (0, 0) when there is none.
Vec2i flexbox_capture_size(EntityRegister* entities, const Uuid& capture) {
    // A nil uuid means no capture is chosen. The zero size returned here ends as a 0 x 0 aspect in
    // run_flexbox_layout, which means the item has no ratio to keep.
    if (entities == nullptr || capture.isNil()) {
        return Vec2i{0, 0};
    }
    HasVideoCaptures* owner = entities->getVideoCaptureOwner(capture);
    if (owner == nullptr) {
        return Vec2i{0, 0};
    }
    // One owner can run several captures, so the uuid is matched first to learn which stream's
    // texture to measure.
    for (const VideoCaptureInfo& info : owner->getVideoCaptures()) {
        if (info.captureUuid == capture) {
            return owner->getStreamTextureSize(info.streamId);
        }
    }
    return Vec2i{0, 0};
}

// An item size as the layout takes it: 0..65535 (a crop of 1 or more gives 0).
u16 flexbox_item_extent(r32 value) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN or a negative float
    // to u16 would be undefined. The cast truncates, so 0.9 gives 0 as well.
    if (!(value > 0.0f)) {
        return 0;
    }
    return static_cast<u16>(std::min(value, 65535.0f));
}

void flexbox_add_message(Entity* entity, bool error, const std::string& text) {
    if (entity != nullptr && entity->getHost() != nullptr && entity->getSettings() != nullptr) {
        entity->getHost()->addEntityMessage(entity->getUuid(), error, text);
    }
}

// Counts the entity itself and its whole subtree, disabled entities included.
i32 count_flexboxes(Entity* entity) {
    if (entity == nullptr) {
        return 0;
    }
    i32 n = entity->getSettings() != nullptr && entity->getSettings()->type == Config::EntityType::flexbox ? 1 : 0;
    for (const auto& child : entity->getChildren()) {
        n += count_flexboxes(child.get());
    }
    return n;
}

// Hides the placement controls and resets the placement, as the layout owns it.
void flexbox_take_placement(Entity* entity) {
    entity->setHideTransformGui();
    entity->setHideEyeGui();
    entity->resetTransform();
}

// The window, less the GUI's column and row while it shows and shrinks the view.
Vec2i flexbox_view_size(SceneHost* host) {
    if (host == nullptr) {
        return Vec2i{0, 0};
    }
    Vec2i view = host->getViewSize();
    // Showing or hiding the GUI changes this size, which doUpdate compares with the last one, so
    // toggling it runs a new layout. The result can drop to zero or below in a tiny window;
    // apply_flexbox_placement then places nothing.
    if (host->isGuiVisible() && host->shrinkViewWhenGuiVisible()) {
        view.x -= KAVO_CAST(i32, KavoGuiWideWidth());
        view.y -= KAVO_CAST(i32, KavoGuiRowHeight());
    }
    return view;
}

} // namespace

// --- Gathering and layout ------------------------------------------------------------

i32 get_packed_video_rotation(EntityRegister* entities, Entity* flatVideo) {
    // Follows the video's clone setting to the capture it clones, then to that capture's owner,
    // and reads the rotation from the packed viewport. Each link that is missing or of another
    // kind ends in 0, so an ordinary video simply counts as not rotated.
    Config::PanoramaVideoStream* stream = flatVideo != nullptr ? flat_video_stream(flatVideo->getSettings()) : nullptr;
    if (entities == nullptr || stream == nullptr) {
        return 0;
    }
    const Config::PanoramaVideoStreamCaptureVideo& capture = stream->typeData.video.capture;
    if (capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone) {
        return 0;
    }
    Uuid source;
    if (!parse_uuid(capture.implData.clone.clone_stream.c_str(), &source)) {
        return 0;
    }
    // The register returns the owner as HasVideoCaptures; the cast across to Entity is needed to
    // reach its settings and type.
    auto* owner = dynamic_cast<Entity*>(entities->getVideoCaptureOwner(source));
    if (owner == nullptr || owner->getSettings() == nullptr ||
        owner->getSettings()->type != Config::EntityType::remote_zirodava) {
        return 0;
    }
    // A packed video's capture uuid is the streamer's stream uuid with the
    // last byte set to the packed stream index.
    const Uuid& streamUuid = owner->getSettings()->typeData.remote_zirodava.stream.uuid;
    // Only the first 15 bytes are compared because the last one holds the packed stream index,
    // which is checked against the capture itself below.
    if (!std::equal(source.bytes, source.bytes + 15, streamUuid.bytes)) {
        return 0;
    }
    auto* packed = dynamic_cast<VideoCaptureRemoteZirodava*>(entities->getVideoCapture(source));
    if (packed == nullptr || packed->getUuidStreamIndex() != source.bytes[15]) {
        return 0;
    }
    const Option<PackedViewport> viewport = packed->getPackedViewport();
    if (!viewport) {
        return 0;
    }
    // Only the low five bits are read, and only 1 to 3 are quarter turns that matter here. Other
    // values become 0, which keeps the result within the range the swaps and the angle table work
    // with.
    const i32 turns = viewport->flags & 0x1f;
    return turns >= 1 && turns <= 3 ? turns : 0;
}

// Flattens the tree depth first. Parents are named by index and not by pointer, because push_back
// may move the entries. For a group A holding B and C, followed by a video D, the list is A (top
// level), B (parent 0), C (parent 0), D (top level), so a parent's index is always lower than its
// children's. A disabled group is skipped together with everything below it.
void collect_flexbox_inputs(EntityRegister* entities, Entity* parent, u32 parentIndex,
                            std::vector<FlexboxLayoutEntry>* out) {
    for (const auto& childPtr : parent->getChildren()) {
        Entity* child = childPtr.get();
        Config::EntitySettings* s = child != nullptr ? child->getSettings() : nullptr;
        if (s == nullptr || child->isDisabled()) {
            continue;
        }
        if (s->type == Config::EntityType::flexbox_group) {
            const Config::FlexboxGroupSettings& g = s->typeData.flexbox_group;
            FlexboxLayoutEntry e;
            e.uuid = s->uuid;
            e.is_video = 0;
            e.data = g.flexbox_data;
            e.content_size = flexbox_capture_size(entities, g.follow_video_capture_aspect_ratio);
            // The override wins over the followed capture, but only when both numbers are
            // positive; 16:0 leaves the followed size in place.
            if (g.custom_aspect_ratio.x > 0 && g.custom_aspect_ratio.y > 0) {
                e.content_size = g.custom_aspect_ratio;
            }
            e.parent = parentIndex;
            out->push_back(e);
            if (!child->getChildren().empty()) {
                // The group was just pushed, so size() - 1 is its own index and becomes the parent
                // index of its children.
                collect_flexbox_inputs(entities, child, static_cast<u32>(out->size() - 1), out);
            }
            continue;
        }
        Config::PanoramaVideoStream* stream = flat_video_stream(s);
        if (stream == nullptr) {
            continue;
        }
        FlexboxLayoutEntry e;
        e.uuid = s->uuid;
        e.is_video = 1;
        e.data = s->typeData.panorama_video.pv.typeData.flat_video_config.flexbox_data;
        auto* owner = dynamic_cast<HasVideoCaptures*>(child);
        const Vec2i size = owner != nullptr ? owner->getStreamTextureSize(1) : Vec2i{0, 0};
        if (size.x <= 1 && size.y <= 1) {
            e.content_size = Vec2i{1280, 800};
            e.has_signal = false;
        } else {
            e.content_size = size;
            e.has_signal = true;
        }
        const Config::CropData& crop = stream->typeData.video.crop;
        e.crop = Vec2{crop.left + crop.right, crop.up + crop.down};
        e.packed_rotation = get_packed_video_rotation(entities, child);
        // From here on size and crop describe the picture as it appears on screen. The two swaps
        // are separate so that two quarter turns cancel: 1920x1080 with one turn becomes
        // 1080x1920, with both it is 1920x1080 again. Crop sums must swap along with the size, or
        // the crop would be taken off the wrong axis.
        if (flexbox_quarter_turn(e.packed_rotation)) {
            std::swap(e.content_size.x, e.content_size.y);
            std::swap(e.crop.x, e.crop.y);
        }
        if (flexbox_quarter_turn(static_cast<i32>(e.data.rot))) {
            std::swap(e.content_size.x, e.content_size.y);
            std::swap(e.crop.x, e.crop.y);
        }
        e.parent = parentIndex;
        out->push_back(e);
    }
}

// The item settings are diffed against the cache, the gathered values against the results. Cells
// are not compared, since freshly gathered items have none yet. The length check comes first
// because the loop indexes all three lists with the same i.
bool flexbox_inputs_changed(const std::vector<FlexboxLayoutEntry>& items,
                            const std::vector<Config::FlexboxData>& cache,
                            const std::vector<FlexboxLayoutEntry>& results) {
    if (items.size() != results.size() || items.size() != cache.size()) {
        return true;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const FlexboxLayoutEntry& a = items[i];
        const FlexboxLayoutEntry& b = results[i];
        if (a.uuid != b.uuid || !(a.content_size == b.content_size) ||
            std::fabs(a.crop.x - b.crop.x) >= kFlexboxCropEpsilon ||
            std::fabs(a.crop.y - b.crop.y) >= kFlexboxCropEpsilon || a.packed_rotation != b.packed_rotation ||
            a.parent != b.parent) {
            return true;
        }
        std::vector<Config::Change> changes;
        a.data.diff(cache[i], &changes);
        if (!changes.empty()) {
            return true;
        }
    }
    return false;
}

// Inputs and outputs run parallel to the entries, so index i means the same item in all three and
// parent indices need no translation. The inputs point into the entries' flexbox data, so the
// vector must not be resized until the layout call returns. On failure the cells are left
// untouched; they are 0 for freshly collected entries.
bool run_flexbox_layout(Vec2i view, const Vec4& padding, std::vector<FlexboxLayoutEntry>* entries) {
    std::vector<FlexboxVideoInput> inputs(entries->size());
    std::vector<FlexboxVideoOutput> outputs(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
        const FlexboxLayoutEntry& e = (*entries)[i];
        FlexboxVideoInput& in = inputs[i];
        // The visible part of the picture sets the ratio: 1920x1080 with a quarter cropped off the
        // width gives 1440x1080.
        in.aspect_width = flexbox_item_extent((1.0f - e.crop.x) * static_cast<r32>(e.content_size.x));
        in.aspect_height = flexbox_item_extent((1.0f - e.crop.y) * static_cast<r32>(e.content_size.y));
        if (in.aspect_width == 0 || in.aspect_height == 0) {
            // Cropped away entirely (or no content): the item keeps no ratio.
            in.aspect_width = in.aspect_height = 0;
        }
        in.parent = e.parent;
        in.no_aspect_box = e.is_video == 0 ? 1 : 0;
        in.flexbox_data = &e.data;
    }
    const r32 pad[4] = {padding.x, padding.y, padding.z, padding.w};
    if (entries->empty() || !flexbox_layouting::calculate_video_layout(&view, pad, inputs.data(), outputs.data(),
                                                                       entries->size())) {
        return false;
    }
    for (size_t i = 0; i < entries->size(); ++i) {
        FlexboxLayoutEntry& e = (*entries)[i];
        e.w = KAVO_CAST(i32, outputs[i].width);
        e.h = KAVO_CAST(i32, outputs[i].height);
        e.x = KAVO_CAST(i32, outputs[i].x);
        e.y = KAVO_CAST(i32, outputs[i].y);
    }
    return true;
}

// Works on a plane 5 units in front of the camera, which the field of view, taken as horizontal,
// sees 10 * r wide and V high. With 90 degrees and a 1920x1080 view, r is 1 and V is 5.625. A cell
// filling the view gets scale 2.8125, half of V, at the centre. A cell covering the left half (x
// 0, w 960) has its centre at (0 + 0.5 - 1) * 5 = -2.5.
void apply_flexbox_placement(r32 fovDegrees, Vec2i view, const FlexboxLayoutEntry& entry,
                             Config::EntitySettings* video) {
    // Also guards the divisions by W and H below.
    if (video == nullptr || view.x <= 0 || view.y <= 0) {
        return;
    }
    const r32 W = static_cast<r32>(view.x);
    const r32 H = static_cast<r32>(view.y);
    const r32 r = std::tan(fovDegrees * 0.5f * kFlexboxPi / 180.0f);
    const r32 V = 10.0f * r / (W / H);
    const bool packedTurn = flexbox_quarter_turn(entry.packed_rotation);
    const bool ownTurn = flexbox_quarter_turn(static_cast<i32>(entry.data.rot));
    // The scale refers to the picture's height before rotation, which is the width on screen when
    // exactly one of the two rotations is a quarter turn. Since content_size is already turned,
    // its x/y ratio converts the cell height: 1920x1080 turned once is 1080x1920, so t is 0.5625,
    // and a cell 960 high needs an unturned height of 540.
    const r32 t = packedTurn != ownTurn && entry.content_size.y != 0
                      ? static_cast<r32>(entry.content_size.x) / static_cast<r32>(entry.content_size.y)
                      : 1.0f;
    // The cell shows only the part left after cropping, so the whole picture is scaled up by 1 /
    // visible. With half the height cropped, the scale doubles. A crop of 1 or more would divide
    // by zero or flip the sign, and gives scale 0 instead.
    const r32 visible = 1.0f - entry.crop.y;
    const r32 s = visible > 0.0f ? t * static_cast<r32>(entry.h) / visible / H * V * 0.5f : 0.0f;
    video->scale = Vec3{entry.data.mirror ? -s : s, s, s};
    const r32 x = static_cast<r32>(entry.x);
    const r32 y = static_cast<r32>(entry.y);
    // The Y factor is negative because cells count down from the top of the view while the scene's
    // Y points up.
    video->position = Vec3{(2.0f * x / W + static_cast<r32>(entry.w) / W - 1.0f) * 5.0f * r,
                           (2.0f * y / H + static_cast<r32>(entry.h) / H - 1.0f) * (-V / 2.0f), -5.0f};
    // One quarter turn is 270 degrees here, so turns run against the direction of the Euler angle.
    // The two rotations add up: packed 1 and own 1 give 540 degrees, a half turn, which agrees
    // with the two size swaps cancelling out.
    static constexpr r32 kQuarterDegrees[4] = {0.0f, 270.0f, 180.0f, 90.0f};
    const i32 packed = std::clamp(entry.packed_rotation, 0, 3);
    const i32 own = std::clamp(static_cast<i32>(entry.data.rot), 0, 3);
    video->rotation = Rotation::fromEulerDeg(Vec3{0, 0, 0});
    video->pre_rotation = Rotation::fromEulerDeg(Vec3{0, 0, kQuarterDegrees[packed] + kQuarterDegrees[own]});
}

Flexbox* find_flexbox_ancestor(Entity* entity) {
    for (Entity* up = entity != nullptr ? entity->getParent() : nullptr; up != nullptr; up = up->getParent()) {
        Config::EntitySettings* s = up->getSettings();
        if (s != nullptr && s->type == Config::EntityType::flexbox_group) {
            continue;
        }
        // Mirrors collect_flexbox_inputs, which descends through groups only: an entity below any
        // other kind is not an item of a flexbox further up.
        return dynamic_cast<Flexbox*>(up);
    }
    return nullptr;
}

// --- Highlight ------------------------------------------------------------------------

namespace {

struct FlexboxHighlight {
    Vec4 fill;
    Vec4 border;
    r32 borderThickness = 1.0f;
    Vec4 text;
};

// Converts the cell to its centre in pixel space, whose Y runs up from the bottom. In a view 1080
// high, a cell with y 0 and h 540 has its centre at 1080 - 270 = 810. A video's label sits at that
// centre; a group's sits just below its top edge, where the labels of its items are less likely to
// cover it.
void draw_flexbox_highlight(const FlexboxLayoutEntry& e, ImDraw* draw, const FlexboxHighlight& look, Vec2i view,
                            bool bounds, bool selected, const std::string& label) {
    const r32 cx = std::ceil(static_cast<r32>(e.x) + static_cast<r32>(e.w) * 0.5f - 0.5f);
    const r32 cy = static_cast<r32>(view.y) - std::ceil(static_cast<r32>(e.y) + static_cast<r32>(e.h) * 0.5f - 0.5f);
    const Vec3 centre{cx, cy, 0.0f};
    const Vec2 size{static_cast<r32>(e.w), static_cast<r32>(e.h)};
    const Vec3 labelAt = e.is_video != 0 ? Vec3{cx + 5.0f, cy, 0.0f}
                                         : Vec3{cx + 5.0f, cy + static_cast<r32>(e.h) * 0.5f - 22.5f, 0.0f};
    draw->beginPixelSpace();
    // Without the depth test the highlight stays visible over the videos, whatever their depth. It
    // is switched back on before leaving so that later drawing is not affected.
    draw->setDepthTest(false);
    bool show = bounds || selected;
    if (!show) {
        // An invisible rectangle gives the hover test a shape to check; the visible one follows
        // only if it is hovered.
        draw->drawRect(centre, size, Vec4{0, 0, 0, 0});
        show = draw->isLastShapeHovered();
    }
    if (show) {
        draw->drawRect(centre, size, look.fill);
        draw->drawRectOutline(centre, size, look.borderThickness, look.border);
        if (!label.empty()) {
            const r32 textHeight = std::min(30.0f, static_cast<r32>(e.h));
            draw->drawText(label.c_str(), labelAt, size, textHeight, Vec3{0, 1, 0}, Vec3{1, 0, 0},
                           e.is_video != 0 ? 0 : 1, look.text);
        }
    }
    draw->setDepthTest(true);
    draw->endPixelSpace();
}

} // namespace

// --- Flexbox --------------------------------------------------------------------------

struct Flexbox::Impl {
    // Stays 0 until doDraw first sees a first-person camera. Until then the view plane has no
    // extent, so videos are placed with scale 0.
    r32 fov = 0.0f;
    Config::FlexboxSettings lastSettings;
    Vec2i lastViewSize{0, 0};
    // Item settings as they were at the last layout, in the order of results.
    std::vector<Config::FlexboxData> inputCache;
    std::vector<FlexboxLayoutEntry> results;
    bool highlightLayout = false;
    bool highlightBounds = false;
    // Counts every pass through the layout branch, including those with no items or a failed
    // layout.
    i32 layouts = 0;
};

Flexbox::Flexbox(SceneHost* host, Config::EntitySettings* settings)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {}

Flexbox::~Flexbox() = default;

const char* Flexbox::getIcon() { return kFlexboxIcon; }
const std::vector<FlexboxLayoutEntry>& Flexbox::getLayoutResults() const { return impl_->results; }
r32 Flexbox::getFieldOfView() const { return impl_->fov; }
void Flexbox::setFieldOfView(r32 degrees) { impl_->fov = degrees; }
i32 Flexbox::getLayoutCount() const { return impl_->layouts; }

// The order matters: items are gathered and compared first, a layout follows if needed, and the
// placements are written last from the stored results.
void Flexbox::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    SceneHost* host = getHost();
    if (params != nullptr && params->events != nullptr && !params->events->happened(SceneEventType::InhibitMouseLook)) {
        flexbox_add_message(this, false, "Please enable Inhibit Mouse Look under Application Settings when using Flexbox.");
    }
    // The count starts at the root, so each flexbox that updates reports the duplicate, not just
    // the second one.
    if (count_flexboxes(get_root_entity(this)) > 1) {
        flexbox_add_message(this, true, "There should only exist one Flexbox entity in each scene.");
    }
    flexbox_take_placement(this);
    const Vec2i view = flexbox_view_size(host);
    EntityRegister* entities = host != nullptr ? host->getEntityRegister() : nullptr;

    std::vector<FlexboxLayoutEntry> items;
    collect_flexbox_inputs(entities, this, kFlexboxEntryTopLevel, &items);
    const Config::FlexboxSettings& current = settings->typeData.flexbox;
    std::vector<Config::Change> settingChanges;
    current.diff(impl_->lastSettings, &settingChanges);
    // The field of view is not part of this test. It does not affect the cells, and a change still
    // takes effect because the placement below reads it each time.
    if (flexbox_inputs_changed(items, impl_->inputCache, impl_->results) || !settingChanges.empty() ||
        !(view == impl_->lastViewSize)) {
        // The cache has to be filled before the items are moved into the results. A failed layout
        // is stored too, with its cells at 0, so it is not tried again until an input changes.
        impl_->inputCache.clear();
        for (const FlexboxLayoutEntry& e : items) {
            impl_->inputCache.push_back(e.data);
        }
        impl_->results = std::move(items);
        impl_->lastSettings = current;
        impl_->lastViewSize = view;
        if (!impl_->results.empty()) {
            run_flexbox_layout(view, current.padding, &impl_->results);
        }
        ++impl_->layouts;
    }

    // Entries hold uuids, not pointers, so an item that can no longer be found is just skipped.
    for (const FlexboxLayoutEntry& e : impl_->results) {
        Entity* item = entities != nullptr ? entities->getEntity(e.uuid) : nullptr;
        if (item == nullptr) {
            continue;
        }
        // Unlike flexbox_take_placement, this does not reset the transform, so a video whose cell
        // came out empty keeps its last placement.
        item->setHideEyeGui();
        item->setHideTransformGui();
        Config::EntitySettings* itemSettings = item->getSettings();
        if (itemSettings == nullptr) {
            continue;
        }
        if (impl_->highlightLayout && params != nullptr && params->drawList != nullptr) {
            const bool selected = params->selected != nullptr && params->selected->getUuid() == e.uuid;
            const FlexboxHighlight look{current.highlight_color, current.highlight_border_color,
                                        current.highlight_border_thickness, current.highlight_text_color};
            draw_flexbox_highlight(e, params->drawList, look, view, impl_->highlightBounds, selected,
                                   e.data.highlight_name ? itemSettings->id : std::string());
        }
        // Drawn after the highlight and whether or not highlighting is on. Passing true for bounds
        // shows the box without hovering.
        if (!e.has_signal && params != nullptr && params->drawList != nullptr) {
            const FlexboxHighlight black{Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}, 1.0f, color_red()};
            const std::string label =
                itemSettings->id.empty() ? std::string("No Signal") : "No Signal for " + itemSettings->id;
            draw_flexbox_highlight(e, params->drawList, black, view, true, false, label);
        }
        // A cell without area is how a failed layout shows up here, and the message goes to the
        // item rather than to the flexbox.
        if (e.w == 0 || e.h == 0) {
            flexbox_add_message(item, true, kFlexboxFailedText);
        }
        // Groups have a cell but no picture to place. Empty cells and cells of 1 x 1 are left out
        // as well.
        if (e.is_video != 0 && e.w >= 1 && e.h >= 1 && !(e.w == 1 && e.h == 1)) {
            apply_flexbox_placement(impl_->fov, view, e, itemSettings);
        }
    }
}

void Flexbox::doDraw(DrawParameters* params, const Mat4* /*model*/, const Mat4* /*projection*/) {
    // With any other kind of camera the last known field of view stays in use.
    if (auto* camera = params != nullptr ? dynamic_cast<CameraFps*>(params->camera) : nullptr) {
        impl_->fov = camera->getFov();
    }
}

void Flexbox::drawChildRow(const FlexboxLayoutEntry& entry) {
    EntityRegister* entities = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    Entity* item = entities != nullptr ? entities->getEntity(entry.uuid) : nullptr;
    char label[256];
    const std::string name = item != nullptr ? item->getName() : std::string();
    if (!name.empty()) {
        std::snprintf(label, sizeof(label), "Child: %s at %i, %i (%ix%i)", name.c_str(), entry.x, entry.y, entry.w,
                      entry.h);
    } else {
        // Also used when the item's entity cannot be found, as its name is then empty.
        std::snprintf(label, sizeof(label), "Child at %i, %i (%ix%i)", entry.x, entry.y, entry.w, entry.h);
    }
    const bool failed = entry.w == 0 || entry.h == 0;
    // Every row uses the same tree node id, so the entry's address keeps them apart.
    ImGui::PushID(&entry);
    if (failed) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
    }
    // The id is fixed and the text is passed separately; otherwise a changed position or size in
    // the label would give the node a new identity and close it.
    const bool open = ImGui::TreeNode("Flexbox", "%s", label);
    if (failed) {
        // Popped before the body is drawn, so only the row's label turns red.
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            KavoTooltip("Flexbox calculation failed. Try to adjusting the settings");
        }
    }
    if (open) {
        draw_flexbox_item_properties(entities, item);
        ImGui::TreePop();
    }
    ImGui::PopID();
}

void Flexbox::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::FlexboxSettings& s = settings->typeData.flexbox;
    KavoDragFloat4("Padding", &s.padding.x, 0.1f, 0.0f, 0.0f, "%.0f px");
    // Both highlight switches live in Impl, not in the settings, so toggling them neither changes
    // the scene's settings nor starts a layout. The colours and the thickness do belong to the
    // settings.
    KavoCheckbox("Highlight Layout", &impl_->highlightLayout);
    if (impl_->highlightLayout && ImGui::TreeNode("Hightlight Settings")) {
        constexpr ImGuiColorEditFlags kHighlightFlags = 0x50000;
        KavoCheckbox("Highlight Bounds", &impl_->highlightBounds);
        KavoColorEdit4("Highlight Color", &s.highlight_color.x, kHighlightFlags);
        KavoColorEdit4("Text Color", &s.highlight_text_color.x, kHighlightFlags);
        KavoColorEdit4("Border Color", &s.highlight_border_color.x, kHighlightFlags);
        KavoDragFloat("Border Thickness", &s.highlight_border_thickness, 0.1f, 0.0f, 0.0f, "%.0f px");
        ImGui::TreePop();
    }
    for (const FlexboxLayoutEntry& e : impl_->results) {
        // The rows edit the items' own settings, not the stored entries, so this loop never
        // changes the results it walks over; the next update picks up the edits.
        drawChildRow(e);
    }
}

void draw_flexbox_item_properties(EntityRegister* entities, Entity* item) {
    Config::EntitySettings* s = item != nullptr ? item->getSettings() : nullptr;
    if (s == nullptr) {
        return;
    }
    // Points at the flexbox data of either kind, so the shared controls below serve videos and
    // groups alike.
    Config::FlexboxData* data = nullptr;
    bool group = false;
    if (s->type == Config::EntityType::panorama_video) {
        if (s->typeData.panorama_video.pv.type != Config::PanoramaVideoType::flat_video_config) {
            return;
        }
        data = &s->typeData.panorama_video.pv.typeData.flat_video_config.flexbox_data;
    } else if (s->type == Config::EntityType::flexbox_group) {
        data = &s->typeData.flexbox_group.flexbox_data;
        group = true;
    } else {
        KavoLabel("This entity is not laid out by a flexbox.");
        return;
    }
    // A value of practically 0 is shown as "Auto" instead of "0.0 %".
    auto percent = [](const char* label, r32* value, r32 max) {
        KavoDragPercent(label, value, 0.0f, max, std::fabs(*value) < 1.1920929e-4f ? "Auto" : "%0.1f %%");
    };
    percent("Width", &data->width, 1000.0f);
    percent("Height", &data->height, 1000.0f);
    KavoDragFloat("Relative Size", &data->flex_grow, 0.01f, 0.0f, 0.0f, "%.3f");
    if (ImGui::IsItemHovered()) {
        KavoTooltip("This is called flex-grow in flexbox terminology. It specifies how much of the available space "
                    "an item is allowed to take up, in relation to its neighbors.");
    }
    if (group) {
        static const char* const kDirections[] = {"Column", "Row"};
        int direction = static_cast<int>(data->direction);
        // The range check keeps the index within the label array. A value outside it, as a
        // settings file could hold, hides the combo and stays unchanged. The other combos here do
        // the same.
        if (direction >= 0 && direction < 2 && KavoComboCStrings("Direction", &direction, kDirections, 2)) {
            data->direction = static_cast<Config::FlexDirection>(direction);
        }
    } else {
        static const char* const kRotations[] = {"0°", "90°", "180°", "270°"};
        int rot = static_cast<int>(data->rot);
        if (rot >= 0 && rot < 4 && KavoComboCStrings("Rotation", &rot, kRotations, 4)) {
            data->rot = static_cast<Config::RotationSetting>(rot);
        }
        KavoCheckbox("Mirror", &data->mirror);
    }
    // Resets the advanced values too, but not a group's followed capture or its aspect override,
    // which are stored outside the flexbox data.
    if (ImGui::Button("Reset")) {
        *data = Config::FlexboxData();
    }
    if (ImGui::TreeNode("Flexbox Advanced")) {
        percent("Width Min", &data->min_width, 1000.0f);
        percent("Width Max", &data->max_width, 1000.0f);
        percent("Height Min", &data->min_height, 1000.0f);
        percent("Height Max", &data->max_height, 1000.0f);
        KavoDragFloat("Flex Shrink", &data->flex_shrink, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragPercent("Gap Width", &data->gap_width, 0.0f, 100.0f, "%.01f %%");
        KavoDragPercent("Gap Height", &data->gap_height, 0.0f, 100.0f, "%.01f %%");
        static const char* const kJustifications[] = {"Start",  "End",         "Center",     "Stretch",
                                                      "SpaceBetween", "SpaceEvenly", "SpaceAround"};
        int justification = static_cast<int>(data->justification);
        if (justification >= 0 && justification < 7 &&
            KavoComboCStrings("Justification", &justification, kJustifications, 7)) {
            data->justification = static_cast<Config::FlexJustification>(justification);
        }
        static const char* const kAlignments[] = {"Start", "End", "Center", "Baseline", "Stretch"};
        int align = static_cast<int>(data->align_items);
        if (align >= 0 && align < 5 && KavoComboCStrings("Align Items", &align, kAlignments, 5)) {
            data->align_items = static_cast<Config::FlexAlignItems>(align);
        }
        // Only groups choose a ratio; a video takes its own from its picture.
        if (group && entities != nullptr) {
            Config::FlexboxGroupSettings& g = s->typeData.flexbox_group;
            const std::vector<EntityRegister::Item> items = entities->videoCaptureSelectorItems({});
            std::vector<std::string> names;
            for (const EntityRegister::Item& i : items) {
                names.push_back(i.first);
            }
            int selected = EntityRegister::selectedIndex(items, g.follow_video_capture_aspect_ratio);
            // The index is checked before use, because the selection may match no item in the
            // list.
            if (KavoComboStrings("Follow Video Aspect Ratio", &selected, names) && selected >= 0 &&
                static_cast<size_t>(selected) < items.size()) {
                g.follow_video_capture_aspect_ratio = items[static_cast<size_t>(selected)].second;
            }
            KavoDragInt2("Override Aspect Ratio", &g.custom_aspect_ratio.x, 0.1f, 0, 200000, "%d");
            if (ImGui::IsItemHovered()) {
                KavoTooltip("Specify a custom aspect ratio for Flexbox Group, e.g. 16:9. Will override Follow Video "
                            "Aspect Ratio if specified.");
            }
        }
        static const char* const kPositions[] = {"Relative", "Absolute"};
        int position = static_cast<int>(data->position);
        if (position >= 0 && position < 2 && KavoComboCStrings("Positioning", &position, kPositions, 2)) {
            data->position = static_cast<Config::FlexPositioning>(position);
        }
        // Insets are stored as fractions and edited as percentages, so 0.25 shows as 25. They are
        // written back only after an edit; converting on every frame could alter them by rounding
        // and so trigger layouts.
        r32 inset[4] = {data->inset_top * 100.0f, data->inset_right * 100.0f, data->inset_bottom * 100.0f,
                        data->inset_left * 100.0f};
        if (KavoDragFloat4("Inset", inset, 0.01f, 0.0f, 0.0f, "%0.1f %%")) {
            data->inset_top = inset[0] * 0.01f;
            data->inset_right = inset[1] * 0.01f;
            data->inset_bottom = inset[2] * 0.01f;
            data->inset_left = inset[3] * 0.01f;
        }
        KavoCheckbox("Highlight Name", &data->highlight_name);
        ImGui::TreePop();
    }
}

// --- Registration ---------------------------------------------------------------------

void register_flexbox_entity_kinds() {
    // The explicit return types give both factories the same signature; deduced ones would be
    // unique_ptr to the concrete class.
    register_entity_kind(Config::EntityType::flexbox,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<Flexbox>(host, settings);
                         });
    register_entity_kind(Config::EntityType::flexbox_group,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<FlexboxGroup>(host, settings);
                         });
}

} // namespace Kavo
