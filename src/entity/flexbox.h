#pragma once
// Kavo::Flexbox ("Flexbox") and Kavo::FlexboxGroup ("Flexbox Group"): flat
// videos arranged on the screen by a flexbox layout. The flexbox's children,
// and the children of groups below it, are the items and containers of a
// layout that fills the view; each flat video (a panorama video of the 2D
// kind) is then placed in front of the first-person camera so that it covers
// its cell exactly. The layout runs again only when the items, the settings
// or the view size change; the stored placements are applied every frame.
// Item sizes from files are clamped into the layout's 0..65535 range and
// parent indices are 32-bit, so any number of items lays out. Render thread
// only.

#include <memory>
#include <string>
#include <vector>

#include "config/flexbox_settings.h"
#include "entity/entity.h"

namespace Kavo {

class EntityRegister;
class ImDraw;

// Parent index of an entry directly inside the flexbox.
constexpr u32 kFlexboxEntryTopLevel = 0xFFFFFFFFu;

struct FlexboxLayoutEntry {
    Uuid uuid;
    i32 is_video = 0; // 1 flat video, 0 flexbox group
    Config::FlexboxData data;
    i32 packed_rotation = 0; // quarter turns of a remote streamer's packed video
    i32 x = 0;               // cell, view pixels from the top-left corner (layout output)
    i32 y = 0;
    Vec2 crop{0, 0}; // left + right, up + down, as fractions
    i32 w = 0;
    i32 h = 0;
    Vec2i content_size{0, 0}; // after rotation
    u32 parent = kFlexboxEntryTopLevel;
    bool has_signal = true;
};

// The items below `parent` (children in order, groups before their items).
void collect_flexbox_inputs(EntityRegister* entities, Entity* parent, u32 parentIndex,
                            std::vector<FlexboxLayoutEntry>* out);
// Whether the new items differ from the last layout's results and their cached item data.
bool flexbox_inputs_changed(const std::vector<FlexboxLayoutEntry>& items,
                            const std::vector<Config::FlexboxData>& cache,
                            const std::vector<FlexboxLayoutEntry>& results);
// Lays the entries out in the view less the padding (top, right, bottom,
// left); false leaves every cell at 0.
bool run_flexbox_layout(Vec2i view, const Vec4& padding, std::vector<FlexboxLayoutEntry>* entries);
// Places a flat video (its entity record) so that it covers the entry's cell
// for a first-person camera of the field of view (degrees) and view size.
void apply_flexbox_placement(r32 fovDegrees, Vec2i view, const FlexboxLayoutEntry& entry,
                             Config::EntitySettings* video);
// Quarter turns of the remote streamer's packed video a flat video shows; 0
// when it shows none.
i32 get_packed_video_rotation(EntityRegister* entities, Entity* flatVideo);
// The item's flexbox data panel (flat videos and groups).
void draw_flexbox_item_properties(EntityRegister* entities, Entity* item);

class Flexbox : public Entity {
public:
    Flexbox(SceneHost* host, Config::EntitySettings* settings);
    ~Flexbox() override;

    const char* getTypeName() override { return "Flexbox"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;
    const std::vector<FlexboxLayoutEntry>& getLayoutResults() const;
    // The first-person camera's field of view in degrees (taken at each draw).
    r32 getFieldOfView() const;
    void setFieldOfView(r32 degrees);
    // Number of layouts run so far.
    i32 getLayoutCount() const;
    void drawChildRow(const FlexboxLayoutEntry& entry);

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;

private:
    std::unique_ptr<Impl> impl_;
};

class FlexboxGroup : public Entity {
public:
    FlexboxGroup(SceneHost* host, Config::EntitySettings* settings);
    ~FlexboxGroup() override;

    const char* getTypeName() override { return "Flexbox Group"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
};

// The flexbox above the entity, walking up past flexbox groups; null when
// the first other ancestor is not a flexbox.
Flexbox* find_flexbox_ancestor(Entity* entity);

void register_flexbox_entity_kinds();

} // namespace Kavo
