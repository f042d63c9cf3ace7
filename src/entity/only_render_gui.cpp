/*
 * Draws the panel section that edits a list of entity ids together with the id chosen in its
 * selector. Choosing in the combo just sets `selected`; the button then appends it and clears the
 * choice. Candidates are filtered against the list, so an entity that was added drops out of the
 * selector. Moving a row swaps list elements at once, while a deletion waits until the rows are
 * drawn.
 */
#include "entity/only_render_gui.h"

#include <algorithm>
#include <imgui.h>
#include <string>

#include "config/entity_settings.h"
#include "entity/entity.h"
#include "gui/imgui_user.h"
#include "services/entity_register/entity_register.h"

namespace Kavo {

bool is_only_render_candidate(Entity* entity, const std::vector<Uuid>& list) {
    const Config::EntitySettings* s = entity != nullptr ? entity->getSettings() : nullptr;
    if (s == nullptr || s->type == Config::EntityType::entity || s->type == Config::EntityType::cubemap ||
        s->type == Config::EntityType::virtual_camera || s->type == Config::EntityType::persistence_map) {
        return false;
    }
    return std::find(list.begin(), list.end(), entity->getUuid()) == list.end();
}

void draw_only_render_gui(EntityRegister* reg, Uuid* selected, std::vector<Uuid>* list) {
    if (ImGui::TreeNode("Only render")) {
        // A nil id means that nothing is chosen, so there is nothing to append.
        if (selected->isNil()) {
            KavoInactiveButton("Add Entity");
        } else if (ImGui::Button("Add Entity")) {
            list->push_back(*selected);
            *selected = Uuid{};
        }
        if (reg != nullptr) {
            ImGui::SameLine();
            const std::vector<EntityRegister::Item> items =
                reg->entitySelectorItems([list](Entity* entity) { return is_only_render_candidate(entity, *list); });
            std::vector<std::string> names;
            names.reserve(items.size());
            for (const EntityRegister::Item& item : items) {
                names.push_back(item.first);
            }
            // The choice is kept as an id and turned into an index anew in each frame, because
            // positions shift when the candidates change.
            i32 current = EntityRegister::selectedIndex(items, *selected);
            if (KavoComboStrings("###_select_entity", &current, names) && current >= 0 &&
                static_cast<size_t>(current) < items.size()) {
                *selected = items[static_cast<size_t>(current)].second;
            }
        }
        const r32 right = ImGui::GetWindowContentRegionMax().x;
        i32 removed = -1;
        for (size_t i = 0; i < list->size(); ++i) {
            // The rows share their button labels, so the entity's id is what keeps their widgets
            // apart.
            ImGui::PushID(uuid_to_string((*list)[i]).c_str());
            const std::string name = reg != nullptr ? reg->getDisplayName((*list)[i]) : uuid_to_string((*list)[i]);
            ImGui::TextUnformatted(name.c_str());
            // The buttons are placed from the right edge, at 111, 81 and 51 scaled units, so they
            // line up however long the name is.
            ImGui::SameLine(right - KavoGuiScale(111.0f));
            // The first row has no predecessor and the last no successor; an inactive button keeps
            // the column filled. A swap leaves the list's size alone, so the loop bound stays
            // valid.
            if (i == 0) {
                KavoInactiveButton("\xee\x97\x98");
            } else if (KavoSquareButton("\xee\x97\x98")) {
                std::swap((*list)[i], (*list)[i - 1]);
            }
            ImGui::SameLine(right - KavoGuiScale(81.0f));
            if (i + 1 == list->size()) {
                KavoInactiveButton("\xee\x97\x9b");
            } else if (KavoSquareButton("\xee\x97\x9b")) {
                std::swap((*list)[i], (*list)[i + 1]);
            }
            ImGui::SameLine(right - KavoGuiScale(51.0f));
            if (ImGui::Button("Delete")) {
                removed = static_cast<i32>(i);
            }
            ImGui::PopID();
        }
        // Erasing after the loop keeps the indices valid while the rows are drawn.
        if (removed >= 0 && static_cast<size_t>(removed) < list->size()) {
            list->erase(list->begin() + removed);
        }
        ImGui::TreePop();
    }
    KavoTooltip("Only render referenced objects in the Virtual Cameras output, multiple entities can be selected for "
                "each camera.");
}

} // namespace Kavo
