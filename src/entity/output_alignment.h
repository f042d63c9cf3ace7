#pragma once
// Kavo::OutputAlignment: packs the streamer's flat videos side by side into
// its one output picture. Its children are flat-video entities, each with an
// alignment record (output pixel position, scale, rotation, mirror, a 1..255
// id). Every frame it gives new children an id and a place at the right edge,
// places the children in front of the locked first-person camera, computes one
// 18-byte region record per child after all scenes were updated (a deferred
// call) and sends the (name, id) list on the com channel "ALIGNMENT_MESSAGE_ID"
// when it changes and about once a second. `autoLayout` packs the children
// into the output with stb_rect_pack. While the project packs automatically,
// its AutoPacker places the children from the player's messages. Render
// thread only.

#include <memory>
#include <string>
#include <vector>

#include "config/alignment_settings.h"
#include "config/entity_settings.h"
#include "entity/entity.h"
#include "utils/timer.h"

namespace Kavo {

class AutoPacker;

#pragma pack(push, 1)
// One child's place in the encoded picture; travels with every encoded frame.
struct OutputRegion {
    u8 id = 0;
    u8 flags = 0; // bits 0-1 rotation, 0x20 auto packer, 0x40 mirror, 0x80 skip (focus region)
    i16 sourceLeft = 0;
    i16 sourceTop = 0;
    i16 sourceRight = 0;
    i16 sourceBottom = 0;
    i16 visibleLeft = 0;
    i16 visibleTop = 0;
    i16 visibleRight = 0;
    i16 visibleBottom = 0;
};
#pragma pack(pop)
static_assert(sizeof(OutputRegion) == 18);

struct OutputAlignmentEntry {
    i32 id = 0;
    u8 skip = 0;
    Uuid uuid;
};

// One counted child, built afresh for each use.
struct OutputAlignmentChild {
    Entity* entity = nullptr;
    Config::EntitySettings* settings = nullptr;
    Config::PanoramaVideoSettings* video = nullptr;
    Config::PanoramaVideoStream* stream = nullptr;
    Config::OutputAlignmentData* data = nullptr;
    r32 cropX = 0; // crop totals along the output's axes
    r32 cropY = 0;
    Vec2i textureSize{1, 1};
    Vec2i rotatedSize{1, 1};
    Vec2i scaledSize{0, 0};
};

class OutputAlignment : public Entity {
public:
    OutputAlignment(SceneHost* host, Config::EntitySettings* settings);
    ~OutputAlignment() override;

    const char* getTypeName() override { return "Output Alignment"; }
    const char* getIcon() override;

    // The render loop, every frame: the streamer's scale from bandwidth control.
    void setOutputScale(r32 scale);
    // The first-person camera's field of view in degrees, taken at its draw;
    // below 1 the entity does nothing.
    void setCameraFieldOfView(r32 degrees);
    void setEnabled(bool enabled);
    // Status 0 with this frame's regions, 1 with none.
    i32 getOutputRegions(std::vector<OutputRegion>* out) const;
    const std::vector<OutputAlignmentEntry>& getAlignmentData() const;

    std::vector<OutputAlignmentChild> collectChildren(bool autoPackerActive);
    i32 nextAlignmentId();
    // Packs the children into the output; false (nothing changed) when they do
    // not fit or a child is larger than the packer's 16-bit coordinates.
    bool autoLayout();
    bool autoLayoutFailed() const;

    // The regions as the frame metadata items they travel as (18 bytes each,
    // in order; see append_frame_metadata).
    static std::vector<u8> regionBytes(const std::vector<OutputRegion>& regions);

    // Automatic video packing (while the project's automatic_video_packing is
    // on): the packer that places the children from the player's messages,
    // what its last update returned, and the streamer panel's controls.
    AutoPacker* getAutoPacker();
    bool autoPackerResult() const;
    void drawZirodavaGui();

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDrawGuiProperties(GuiParameters* gui) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The output alignment with the uuid in the entity's subtree, or null.
OutputAlignment* find_output_alignment_by_uuid(Entity* entity, const Uuid& uuid);

} // namespace Kavo
