/*
 * Keeps a group tied to a flexbox above it: updates report a missing ancestor and reset the
 * group's transform, and the properties panel draws from the ancestor's layout results.
 */
#include <imgui.h>

#include "entity/flexbox.h"
#include "scene/scene_host.h"
#include "gui/imgui_user.h"

namespace Kavo {

namespace {

constexpr const char* kFlexboxGroupIcon = "\xee\x90\xab"; // U+E42B

// "Flexbox Group <name> " with the blank only after a name.
std::string flexbox_group_orphan_text(const std::string& name) {
    return "Flexbox Group " + (name.empty() ? std::string() : name + " ") +
           "does not have Flexbox Group / Flexbox parent!";
}

} // namespace

FlexboxGroup::FlexboxGroup(SceneHost* host, Config::EntitySettings* settings) : Entity(host, settings) {}

FlexboxGroup::~FlexboxGroup() = default;

const char* FlexboxGroup::getIcon() { return kFlexboxGroupIcon; }

void FlexboxGroup::doUpdate(UpdateParameters* /*params*/, const Mat4* /*world*/) {
    if (getSettings() == nullptr) {
        return;
    }
    if (find_flexbox_ancestor(this) == nullptr && getHost() != nullptr) {
        getHost()->addEntityMessage(getUuid(), true, flexbox_group_orphan_text(getName()));
    }
    // Done on each update that has settings, with or without an ancestor, so a transform set in
    // between does not last.
    setHideTransformGui();
    setHideEyeGui();
    resetTransform();
}

void FlexboxGroup::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Flexbox* flexbox = find_flexbox_ancestor(this);
    if (flexbox == nullptr) {
        ImGui::TextColored(ImVec4(1, 0, 0, 1), "%s", flexbox_group_orphan_text(getName()).c_str());
        return;
    }
    EntityRegister* entities = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    const std::vector<FlexboxLayoutEntry>& results = flexbox->getLayoutResults();
    const Uuid own = getUuid();
    // The group's own item properties are drawn only when the ancestor's results hold an entry for
    // it.
    for (const FlexboxLayoutEntry& e : results) {
        if (e.uuid == own) {
            draw_flexbox_item_properties(entities, this);
            break;
        }
    }
    // Results form the outer loop, so rows follow layout order rather than child order. Only
    // direct children match, and a child without an entry gets no row.
    for (const FlexboxLayoutEntry& e : results) {
        for (const auto& child : getChildren()) {
            if (child != nullptr && child->getUuid() == e.uuid) {
                flexbox->drawChildRow(e);
                break;
            }
        }
    }
}

} // namespace Kavo
