// The GUI half of Kavo::Entity: the row of the entity tree window with its
// context menu, the add/remove row under the tree with the clipboard and
// delete shortcuts, and the entity part of the properties window. Dear ImGui
// on the render thread, inside windows the scene opens.
#include <string>
#include <vector>

#include <imgui.h>

#include "config/key_codes.h"
#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "gui/imgui_user.h"
#include "math/rotation.h"
#include "scene/camera_control.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "math/color.h"
#include "window/window.h"

namespace Kavo {

namespace {

constexpr i32 kKeyDelete = key_code(Key::key_delete);
constexpr i32 kKeyC = key_code(Key::key_c);
constexpr i32 kKeyX = key_code(Key::key_x);
constexpr i32 kKeyV = key_code(Key::key_v);

// Encodes a code point as three UTF-8 bytes, which is right for U+0800 to U+FFFF, the range the
// icon codes here lie in. For example 0xE061 gives EE 81 A1: the top 4 bits, the middle 6 and the
// low 6.
std::string glyph(u32 cp) {
    std::string s;
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
    return s;
}

std::string icon(u32 cp, const char* text) {
    return glyph(cp) + text;
}

// Null when there is no host or no scene manager; happened and raise then do nothing, so their
// callers need no check of their own.
SceneEventsApi* active_events(SceneHost* host) {
    SceneManager* manager = host != nullptr ? host->getSceneManager() : nullptr;
    return manager != nullptr ? &manager->getActiveSceneEvents() : nullptr;
}

bool happened(SceneEventsApi* events, SceneEventType kind) {
    return events != nullptr && events->happened(kind);
}

// The context menu does not cut, copy, paste or delete by itself. It raises an event on the active
// scene, and drawAddRemoveGui picks it up through happened, on the same path as the shortcuts.
void raise(SceneHost* host, SceneEventType kind) {
    if (SceneEventsApi* events = active_events(host)) {
        events->raise(kind);
    }
}

// The messages as one tooltip, one per line ("- " before each of several).
void messages_tooltip(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) {
        if (!text.empty()) {
            text += '\n';
        }
        if (messages.size() > 1) {
            text += "- ";
        }
        text += m;
    }
    // The text goes through "%s" because a message may contain percent signs, which must not be
    // read as format codes. One message "a" shows as "a", two show as "- a" and "- b" on separate
    // lines.
    KavoTooltip("%s", text.c_str());
}

// False means the clipboard was left alone, because there is no window or the text could not be
// made. Cut relies on this result before it removes the entity.
bool set_clipboard_entity(SceneHost* host, const Config::EntitySettings& record) {
    Window* window = host != nullptr ? host->getWindow() : nullptr;
    std::string text;
    if (window == nullptr || !make_entity_clipboard_text(record, &text)) {
        return false;
    }
    window->setClipboardText(text);
    return true;
}

// Whether the tree the entity belongs to, from its top, holds an entity of the kind.
bool tree_holds_kind(const Entity* entity, Config::EntityType type) {
    if (entity == nullptr) {
        return false;
    }
    // An entity without a record cannot match itself, but its children are still searched. The
    // walk is depth first and stops at the first hit.
    if (entity->getSettings() != nullptr && entity->getSettings()->type == type) {
        return true;
    }
    for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
        if (tree_holds_kind(child.get(), type)) {
            return true;
        }
    }
    return false;
}

// The one-per-scene kinds are counted in the active scene's tree.
bool active_scene_holds_kind(SceneHost* host, Config::EntityType type) {
    SceneManager* manager = host != nullptr ? host->getSceneManager() : nullptr;
    Scene* scene = manager != nullptr ? manager->getActiveScene() : nullptr;
    // Without a usable scene nothing counts as held, so the one-per-scene entries stay enabled.
    if (scene == nullptr || !scene->isValid()) {
        return false;
    }
    const Entity* top = scene->getRootEntity();
    // The scene's root entity may itself have a parent, so the search first climbs to the real
    // top.
    while (top != nullptr && top->getParent() != nullptr) {
        top = top->getParent();
    }
    return tree_holds_kind(top, type);
}

void spaced_separator() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

} // namespace

// Draws the whole menu on each call while one default record waits to be filled. The item that was
// clicked sets the record's type, and the code behind its call adds what is special to the kind.
// Creation happens once, after the last entry, so a click cannot cut the menu short in the middle
// of a frame.
Entity* draw_add_entity_menu(SceneHost* host, Entity* parent, const AddEntityEntry& entry) {
    using T = Config::EntityType;
    Config::EntitySettings record;
    record.uuid = generate_uuid();
    record.entity_color = color_accent();
    // A missing host counts as application 0, which offers the remote kinds and the configurator
    // but not the output alignment.
    const i32 application = host != nullptr ? host->getApplicationType() : 0;
    bool chosen = false;

    // One entry: a click sets the kind; docs (may be null) adds the page's button.
    auto item = [&](u32 cp, const char* text, T type, const char* docs, bool enabled = true,
                    const char* disabledTip = nullptr) {
        const bool clicked = entry(icon(cp, text).c_str(), enabled);
        // The documentation button is drawn over this entry, so the entry has to let the
        // overlapping item take the mouse.
        ImGui::SetItemAllowOverlap();
        // Dear ImGui reports a disabled item as not hovered unless AllowWhenDisabled is given, and
        // the tip is meant for exactly that state.
        if (!enabled && disabledTip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            KavoTooltip("%s", disabledTip);
        }
        if (docs != nullptr) {
            KavoDocsButton(docs);
        }
        // The entry function comes from the caller and may report a click on a disabled entry, so
        // enabled is tested again. The chosen flag keeps the first click, so a second one cannot
        // overwrite the record's type.
        if (clicked && enabled && !chosen) {
            chosen = true;
            record.type = type;
            return true;
        }
        return false;
    };
    // Three entries share the type panorama_video and differ only in this video type, so each of
    // them has to set it.
    auto video = [&](Config::PanoramaVideoType kind) { record.typeData.panorama_video.pv.type = kind; };
    auto placeInFront = [&](float z) { record.position = Vec3{0.0f, 0.0f, z}; };
    auto placeAside = [&] {
        record.position = Vec3{1.4f, 0.6f, -2.0f};
        record.scale = Vec3{0.5f, 0.5f, 0.5f};
    };

    item(0xE061, "Entity", T::entity, "kavo-docs/reference/entity.html#entity");
    spaced_separator();
    if (item(0xF152, "2D Video", T::panorama_video, "kavo-docs/reference/entity-2d-video.html#2d-video")) {
        video(Config::PanoramaVideoType::flat_video_config);
        placeInFront(-3.0f);
        record.scale = Vec3{1.0f, 1.0f, 1.0f};
    }
    if (item(0xE877, "Equirectangular Video", T::panorama_video, nullptr)) {
        video(Config::PanoramaVideoType::equirectangular_video_config);
    }
    if (item(0xE40E, "Stitched Video", T::panorama_video,
             "kavo-docs/reference/entity-stitched-video.html#stitched-video")) {
        video(Config::PanoramaVideoType::panorama_video_config);
    }
    if (item(0xE87C, "2D Image", T::image, "kavo-docs/reference/entity-2d-image.html#2d-image")) {
        placeInFront(-3.0f);
        record.scale = Vec3{1.0f, 1.0f, 1.0f};
    }
    item(0xE877, "Equirectangular Image", T::equirectangular_image, nullptr);
    ImGui::Separator();
    item(0xE81D, "Encoder Test", T::encoder_test, "kavo-docs/reference/entity-encoder-test.html#encoder-test");
    item(0xF1B3, "Model", T::model, "kavo-docs/reference/entity-model.html#model");
    item(0xE8CF, "Model Light Source", T::model_light_source, nullptr);
    item(0xE8C0, "Scene Mirror", T::scene_mirror, "kavo-docs/reference/entity-scene-mirror.html#scene-mirror");
    item(0xE884, "External Scene", T::external_scene,
         "kavo-docs/reference/entity-external-scene.html#external-scene");
    if (item(0xF031, "Text", T::text, "kavo-docs/reference/entity-text.html#text-entity")) {
        placeInFront(-0.5f);
    }
    ImGui::Separator();
    item(0xE8EC, "Virtual Camera", T::virtual_camera, "kavo-docs/reference/entity-virtual-camera.html#virtual-camera");
    item(0xE83C, "Virtual Cubemap Camera", T::cubemap, nullptr);
    item(0xE88C, "Persistence Map", T::persistence_map, nullptr);
    // The tree is searched again whenever the menu is drawn, so the entry becomes available again
    // once the scene's flexbox is gone.
    item(0xF00B, "Flexbox", T::flexbox, "kavo-docs/reference/entity-flexbox.html#flexbox-flexbox-group",
         !active_scene_holds_kind(host, T::flexbox), "Only allowed to have one flexbox entity in each scene.");
    item(0xF00B, "Flexbox Group", T::flexbox_group, "kavo-docs/reference/entity-flexbox.html#flexbox-group");
    item(0xF009, "Video Composition", T::video_composition,
         "kavo-docs/reference/entity-video-composition.html#video-composition");
    if (application == 0 || application == 2) {
        spaced_separator();
        if (item(0xE8F8, "Remote Zirodava", T::remote_zirodava,
                 "kavo-docs/reference/entity-remote-zirodava.html#remote-streamer")) {
            placeAside();
        }
        item(0xE0DD, "Remote Stitched Video", T::remote_stitched_video,
             "kavo-docs/reference/entity-remote-stitched-video.html#remote-stitched-video");
    }
    // The application test stands first, so in other applications the entry is not even drawn.
    if (application == 0 && item(0xE899, "Zirodava Configurator", T::zirodava_configurator,
                                 "kavo-docs/reference/entity-streamer-configurator.html#streamer-configurator")) {
        placeAside();
    }
    if (application == 2) {
        item(0xE42B, "Output Alignment", T::output_alignment,
             "kavo-docs/reference/entity-output-alignment.html#output-alignment-streamer",
             !active_scene_holds_kind(host, T::output_alignment),
             "Only allowed to have one output alignment entity in each scene.");
    }
    ImGui::Separator();
    item(0xE877, "Calibration Sphere", T::calibration_sphere, nullptr);
    const std::vector<PluginEntityTypeInfo> plugins =
        host != nullptr ? host->getPluginEntityTypes() : std::vector<PluginEntityTypeInfo>{};
    if (!plugins.empty()) {
        spaced_separator();
    }
    for (const PluginEntityTypeInfo& type : plugins) {
        // Two plug-in types may have the same name, and Dear ImGui derives an item's ID from its
        // label. The uuid on the ID stack keeps such entries apart.
        ImGui::PushID(type.uuid.c_str());
        if (item(0xF12E, type.name.c_str(), T::plugin_entity, nullptr)) {
            record.typeData.plugin_entity.type_id = type.uuid;
            record.typeData.plugin_entity.type_name = type.name;
        }
        ImGui::PopID();
    }

    // Tested only now because the entries above must be drawn even when the parent cannot take a
    // child.
    if (!chosen || parent == nullptr || parent->getSettings() == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Entity> created = instantiate_entity(host, &record, application);
    if (created == nullptr) {
        return nullptr;
    }
    // The entity was made from the local record, which ends with this function, so the settings
    // are handed to the parent together with the entity.
    Config::EntitySettings moved = std::move(record);
    parent->addChild(std::move(created), std::move(moved));
    // Reading the result back from the end of the list relies on addChild having appended the
    // child at once. An empty list gives null.
    return parent->getChildren().empty() ? nullptr : parent->getChildren().back().get();
}

namespace {

// The entries of the add-entity menu as menu items.
bool add_menu_item(const char* label, bool enabled) { return ImGui::MenuItem(label, nullptr, false, enabled); }

} // namespace

// Belongs directly after the widget it serves, since the hover test and the popup both refer to
// the last item drawn. The label is the popup's ID as well as the text of its first entry, so
// menus within one ID scope need different labels.
void draw_reset_context_menu(const char* label, const std::function<void()>& resetThis,
                             const std::function<void()>& resetAll) {
    // BeginPopupContextItem opens its popup when the button is released; this opens it at the
    // press already.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup(label);
    }
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    if (ImGui::BeginPopupContextItem(label, ImGuiPopupFlags_MouseButtonRight)) {
        if (ImGui::Selectable(label)) {
            resetThis();
        }
        if (ImGui::Selectable(icon(0xE14A, "Reset color, position, scale and rotation").c_str())) {
            resetAll();
        }
        ImGui::EndPopup();
    }
    // Stands outside the popup block because the colour is pushed whether or not the popup is
    // open.
    ImGui::PopStyleColor();
}

std::string Entity::getPropertiesWindowTitle() {
    // Dear ImGui takes a window's ID from the part starting at "###". The visible title can
    // therefore change with the entity while the window keeps its place and size.
    return std::string(getTypeName()) + " Properties###_entity_properties";
}

void Entity::drawKindGuiProperties(GuiParameters* gui) {
    // The entity's address on the ID stack keeps equal widget labels of different entities apart.
    ImGui::PushID(this);
    if (settings_ != nullptr) {
        doDrawGuiProperties(gui);
    }
    ImGui::PopID();
}

// Draws one row and, while it is open, the rows of its children by recursion. Clicks on the arrow
// open or close the node, clicks elsewhere on the row select it, and a running drag shows where
// the entity would land. State that must last from frame to frame sits in rowOpen, rowWasOpen and
// rowWasActive of the entity; the selection, the hovered row and the open-all request are shared
// through gui. Pushed colours and IDs must be popped on each path, or later rows inherit them.
void Entity::drawGui(GuiParameters* gui) {
    std::string label = getIcon();
    // A text entity named "Title" is labelled "Text: Title" after its icon; without a name or a
    // record the kind's name stands alone.
    if (settings_ != nullptr && !settings_->id.empty()) {
        label += std::string(getTypeName()) + ": " + settings_->id;
    } else {
        label += getTypeName();
    }
    // An entity cannot be dropped on itself or into its own subtree, which would cut that subtree
    // off from the tree. A row without a record takes no drop either.
    const bool invalidDrop =
        gui->dragged != nullptr && (gui->dragged == this || settings_ == nullptr || gui->dragged->isAncestorOf(this));
    // A row looks disabled through its own flag or through its parent's state, so a whole subtree
    // is dimmed. An entity without a record has its own disabled_ member instead.
    const bool shownDisabled = settings_ != nullptr
                                   ? (settings_->disabled || (parent_ != nullptr && parent_->isDisabled()))
                                   : disabled_;

    ImGui::PushID(this);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Header, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, style.Colors[ImGuiCol_FrameBgHovered]);

    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // rowOpen still has the value of the previous frame here, because the node itself is drawn
    // further down.
    if (host_ != nullptr && settings_ != nullptr) {
        // A closed node shows the messages of its whole subtree.
        host_->collectEntityMessages(settings_->uuid, true, !rowOpen, &errors);
        host_->collectEntityMessages(settings_->uuid, false, !rowOpen, &warnings);
    }
    // At most one text colour is pushed: errors win over warnings, then come a forbidden drop and
    // the disabled look. The flag records whether there is a colour to pop.
    bool textPushed = true;
    if (!errors.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, im(color_red()));
    } else if (!warnings.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, im(color_orange()));
    } else if (invalidDrop) {
        ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    } else if (shownDisabled) {
        ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
    } else {
        textPushed = false;
    }

    // A request of 2 opens the row and 1 closes it. The top row is left out, so closing the nodes
    // still leaves its children in view.
    if (parent_ != nullptr && gui->openAllRequest != 0) {
        ImGui::SetNextItemOpen(gui->openAllRequest == 2, ImGuiCond_Always);
    }
    // Coming after the request above, this call overrides it: a row whose children hold the
    // selection stays open even when the nodes are being closed. It pauses after a frame in which
    // the row was pressed.
    if (gui->selected != nullptr && !rowWasActive && gui->containsSelected(children_)) {
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    }
    // TreeNodeEx may toggle the node, so the old state is saved for the click test at the end.
    const bool openBefore = rowOpen;
    // OpenOnArrow leaves clicks on the label free for selecting, and AllowItemOverlap lets the
    // icons drawn on top of the row receive clicks.
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_DefaultOpen |
                               ImGuiTreeNodeFlags_AllowItemOverlap;
    if (children_.empty()) {
        flags |= ImGuiTreeNodeFlags_Leaf;
    }
    if (gui->selected == this) {
        flags |= ImGuiTreeNodeFlags_Selected;
    }
    rowOpen = ImGui::TreeNodeEx(label.c_str(), flags);
    // The queries from here to the rectangle describe the last item, so they must run before
    // anything else is drawn.
    const bool active = ImGui::IsItemActive();
    // During a drag another row is the active item, which would normally block hovering. The extra
    // flags let the row under the mouse still count as the drop target.
    const bool rowHovered = ImGui::IsItemHovered(
        ImGuiHoveredFlags_AllowWhenBlockedByPopup | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
        ImGuiHoveredFlags_AllowWhenOverlapped);
    const ImVec2 rowMin = ImGui::GetItemRectMin();

    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup("entity_right_click_context_menu");
        // The menu's commands are meant for the clicked row, so it becomes the selection when the
        // menu opens.
        gui->selected = this;
    }
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    if (ImGui::BeginPopupContextItem("entity_right_click_context_menu", ImGuiPopupFlags_MouseButtonRight)) {
        drawContextMenu(gui);
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor();
    // Popped before the icons and the child rows are drawn, so the row's text colour does not
    // spread to them.
    if (textPushed) {
        ImGui::PopStyleColor();
    }

    bool siblingPlaceholder = false;
    if (rowHovered && !gui->dragPreview) {
        if (gui->dragged != nullptr && !invalidDrop) {
            // The horizontal position decides where the drop goes. Within 27 scaled units of the
            // row's left edge the entity becomes a sibling, further right a child. The top row has
            // no parent and so offers the child place alone.
            if (parent_ != nullptr && ImGui::GetIO().MousePos.x <= rowMin.x + KavoGuiScale(27)) {
                gui->dropAsSibling = true;
                siblingPlaceholder = true;
            } else {
                const ImGuiTreeNodeFlags place =
                    ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_Selected;
                // An open tree node indents what follows until TreePop. The placeholder has no
                // contents, so it is closed at once.
                if (ImGui::TreeNodeEx("##drop_area", place)) {
                    ImGui::TreePop();
                }
            }
        }
        gui->hovered = this;
    }

    if (settings_ != nullptr) {
        drawRowDecorations(gui, shownDisabled, errors, warnings);
    }

    if (rowOpen) {
        for (const auto& child : children_) {
            if (child != nullptr) {
                child->drawGui(gui);
            }
        }
        // TreePop belongs to a node that returned true; calling it for a closed row would upset
        // the indentation and the ID stack.
        ImGui::TreePop();
    }
    // The sibling placeholder waits until the children are drawn and the node is closed, so it
    // appears below the whole subtree at the row's own level.
    if (siblingPlaceholder) {
        const ImGuiTreeNodeFlags place =
            ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_Selected;
        if (ImGui::TreeNodeEx("##drop_area2", place)) {
            ImGui::TreePop();
        }
    }
    ImGui::PopStyleColor(2);
    ImGui::PopID();

    // A drag preview must not change the selection or the press state, because the same entity's
    // real row depends on them.
    if (!gui->dragPreview) {
        // The open state when the press began: a click on the arrow toggles
        // the node at the press, and such a click selects nothing.
        if (active && !rowWasActive) {
            rowWasOpen = openBefore;
        }
        // The button was released and the node is as it was before the press, so the click was not
        // on the arrow. It selects the row, or clears the selection if the row had it. Closing an
        // open node gives rowWasOpen true and rowOpen false, and nothing is selected.
        if (rowWasActive && !active && rowOpen == rowWasOpen) {
            gui->selected = gui->selected == this ? nullptr : this;
        }
        // Follows the release test, which still needs the state saved at the press.
        if (!active) {
            rowWasOpen = rowOpen;
        }
        rowWasActive = active;
    }
}

void Entity::drawRowDecorations(GuiParameters* gui, bool shownDisabled, const std::vector<std::string>& errors,
                                const std::vector<std::string>& warnings) {
    Vec4 color = settings_->entity_color;
    // Works on a copy of the colour, so dimming the icons leaves the record's colour alone.
    if (shownDisabled) {
        color.w = 0.5f;
    }
    // k counts the icons that stand left of the last one, which has slot 0 at 358. A top row with
    // errors and warnings starts with k = 3: warnings at 298, errors at 318, the open-all icon at
    // 338 and the visibility icon at 358, before scaling. place lowers k after each icon, so the
    // count here must match the blocks below.
    i32 k = (parent_ == nullptr ? 1 : 0) + (errors.empty() ? 0 : 1) + (warnings.empty() ? 0 : 1);
    auto place = [&] {
        KavoSameLineAt(KavoGuiScale(358) - KavoGuiScale(20) * static_cast<float>(k));
        --k;
    };
    if (!warnings.empty()) {
        place();
        ImGui::TextColored(im(color_orange()), "%s", glyph(0xE002).c_str());
        if (ImGui::IsItemHovered()) {
            messages_tooltip(warnings);
        }
    }
    if (!errors.empty()) {
        place();
        ImGui::TextColored(im(color_red()), "%s", glyph(0xE000).c_str());
        if (ImGui::IsItemHovered()) {
            messages_tooltip(errors);
        }
    }
    if (parent_ == nullptr) {
        // A click further down sets the request after this reset, and the child rows drawn later
        // in the same frame obey it. The next frame clears it here, before the children are
        // reached again, and remembers which way it went.
        if (gui->openAllRequest != 0) {
            gui->openAllState = gui->openAllRequest;
            gui->openAllRequest = 0;
        }
        place();
        // The icon offers the opposite of the last request: after closing (1) it offers opening,
        // otherwise closing.
        const bool offersOpen = gui->openAllState == 1;
        ImGui::TextColored(im(color), "%s", glyph(offersOpen ? 0xF0D7 : 0xF0D8).c_str());
        if (ImGui::IsItemHovered()) {
            KavoTooltip(offersOpen ? "Open all nodes" : "Close all nodes");
        }
        if (ImGui::IsItemClicked()) {
            gui->openAllRequest = offersOpen ? 2 : 1;
        }
    }
    place();
    // The glyph shows the entity's own flag, while the dimmed colour also reflects a disabled
    // parent. A click flips just the own flag.
    ImGui::TextColored(im(color), "%s", glyph(settings_->disabled ? 0xF070 : 0xF06E).c_str());
    if (ImGui::IsItemClicked()) {
        settings_->disabled = !settings_->disabled;
    }
}

void Entity::drawContextMenu(GuiParameters* gui) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_accent()));
    // Set on each frame the menu is open, so the selection stays on the entity whose menu is
    // shown.
    gui->selected = this;
    if (ImGui::BeginMenu(icon(0xE147, "Add Child").c_str())) {
        if (Entity* added = draw_add_entity_menu(host_, this, add_menu_item)) {
            SceneManager* manager = host_ != nullptr ? host_->getSceneManager() : nullptr;
            Scene* scene = manager != nullptr ? manager->getActiveScene() : nullptr;
            if (scene != nullptr && scene->isValid()) {
                // The new entity is also made the scene's selected entity, so the scene and the
                // tree window agree.
                scene->setSelectedEntity(added);
            }
            gui->selected = added;
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    // The top entity has nothing to be cut from, so the entry is left out for it; Delete below
    // follows the same rule.
    if (parent_ != nullptr && ImGui::Selectable(icon(0xE14E, "Cut").c_str())) {
        raise(host_, SceneEventType::CutEntity);
    }
    if (ImGui::Selectable(icon(0xE14D, "Copy").c_str())) {
        raise(host_, SceneEventType::CopyEntity);
    }
    Window* window = host_ != nullptr ? host_->getWindow() : nullptr;
    // Without a window the text is empty, so the Paste entry is inactive and the transform paste
    // finds no header.
    const std::string clipboard = window != nullptr ? window->getClipboardText() : std::string();
    // Looks just at the header, which is cheap enough for each frame the menu is open. The text is
    // parsed when the paste is carried out, and that may still add nothing.
    if (clipboard_holds_entity(clipboard)) {
        if (ImGui::Selectable(icon(0xE14F, "Paste").c_str())) {
            raise(host_, SceneEventType::PasteEntity);
        }
    } else {
        KavoInactiveMenuItem(icon(0xE14F, "Paste").c_str());
    }
    // The entry comes first in the condition, so it is drawn even when there is no record or no
    // window and a click has no effect.
    if (ImGui::Selectable(icon(0xE14D, "Copy Position, Scale and Rotation").c_str()) && settings_ != nullptr &&
        window != nullptr) {
        std::string text;
        if (make_transform_clipboard_text(*settings_, &text)) {
            window->setClipboardText(text);
        }
    }
    if (ImGui::Selectable(icon(0xE14D, "Paste Position, Scale and Rotation").c_str()) && settings_ != nullptr) {
        // The result is not needed: text that is no transform form leaves the record unchanged.
        paste_transform_clipboard_text(clipboard, settings_);
    }
    if (parent_ != nullptr) {
        ImGui::Separator();
        if (ImGui::Selectable(icon(0xE15D, "Delete").c_str())) {
            raise(host_, SceneEventType::DeleteEntity);
        }
    }
    ImGui::Separator();
    CameraControl* camera = host_ != nullptr ? host_->getCameraControl() : nullptr;
    if (ImGui::Selectable(icon(0xE566, "Move View Here").c_str()) && camera != nullptr) {
        // Elements 12 to 14 of the matrix are used as the entity's place in the world, so the
        // offsets of its parents are included.
        camera->setPosition(Vec3{worldMatrix_.m[12], worldMatrix_.m[13], worldMatrix_.m[14]});
    }
    if (ImGui::Selectable(icon(0xE566, "Move Object To View").c_str()) && camera != nullptr && settings_ != nullptr) {
        settings_->position = camera->getPosition();
    }
    if (settings_ != nullptr) {
        ImGui::Separator();
        if (settings_->is_template) {
            if (ImGui::Selectable(icon(0xF14A, "Template").c_str(), false, ImGuiSelectableFlags_DontClosePopups)) {
                // An active template is toggled back before the flag is cleared. In both
                // directions toggleTemplate thus runs while is_template is true.
                if (templateActive_) {
                    toggleTemplate();
                }
                settings_->is_template = false;
            }
        } else if (ImGui::Selectable(icon(0xF096, "Template").c_str(), false,
                                     ImGuiSelectableFlags_DontClosePopups)) {
            settings_->is_template = true;
            // Marking an entity as a template again activates it at once if a named stash is left
            // from earlier.
            if (!templateActive_ && !templateStash_.name.empty()) {
                toggleTemplate();
            }
        }
    }
    if (ImGui::BeginMenu(icon(0xE87F, "Info").c_str())) {
        const std::string uuid = uuid_to_string(getUuid());
        if (ImGui::MenuItem(("UUID: " + uuid).c_str()) && window != nullptr) {
            window->setClipboardText(uuid);
        }
        if (ImGui::IsItemHovered()) {
            KavoTooltip("Press to copy UUID");
        }
        KavoLabel("Number of children: %i", static_cast<int>(children_.size()));
        KavoLabel("Update Time: %.3f ms", updateTime_);
        KavoLabel("Draw Time: %.3f ms", drawTime_);
        ImGui::EndMenu();
    }
    ImGui::PopStyleColor();
}

// Draws the buttons under the tree and carries out delete, copy, cut and paste for this entity.
// Button, shortcut and scene event lead to the same code, in a fixed order: delete and cut end the
// call, so the same frame cannot also paste into an entity that is about to go.
void Entity::drawAddRemoveGui(GuiParameters* gui) {
    if (ImGui::Button(icon(0xE147, "Add Child").c_str())) {
        ImGui::OpenPopup("Add Menu");
    }
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    if (ImGui::BeginPopup("Add Menu", ImGuiWindowFlags_NoMove)) {
        if (Entity* added = draw_add_entity_menu(host_, this, add_menu_item)) {
            gui->selected = added;
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor();
    KavoSameLineAt(KavoGuiScale(296));
    const std::string deleteLabel = icon(0xE15D, "Delete");
    bool deletePressed = false;
    // The top entity has no parent to be removed from, so its button is drawn inactive and
    // deletePressed stays false.
    if (parent_ != nullptr) {
        deletePressed = ImGui::Button(deleteLabel.c_str());
    } else {
        KavoInactiveButton(deleteLabel.c_str());
    }
    ImGui::Spacing();

    SceneEventsApi* events = active_events(host_);
    Window* window = host_ != nullptr ? host_->getWindow() : nullptr;
    // Shortcuts rest while the GUI is hidden or a widget such as a text field takes the keyboard;
    // otherwise Delete would remove the entity while its name is being edited. A window implies a
    // host here, so host_ needs no test.
    const bool keys = window != nullptr && host_->isGuiVisible() && !ImGui::GetIO().WantCaptureKeyboard;
    // The two modifiers after Ctrl and Shift must be up for any of these shortcuts.
    auto pressed = [&](i32 key, i32 ctrl, i32 shift) {
        return keys && window->wasKeyPressed(key, ctrl, shift, modifier_not_held, modifier_not_held);
    };
    // Needs a parent, which both callers test. The selection is cleared first so that it does not
    // point at a removed entity, and the removal is queued because this entity's own method is
    // still running.
    auto removeThis = [&] {
        if (gui->selected == this) {
            gui->selected = nullptr;
        }
        parent_->queueChildRemoval(this);
    };

    if (parent_ != nullptr && (deletePressed || pressed(kKeyDelete, modifier_not_held, modifier_not_held) ||
                               happened(events, SceneEventType::DeleteEntity))) {
        removeThis();
        return;
    }
    if (settings_ != nullptr &&
        (happened(events, SceneEventType::CopyEntity) || pressed(kKeyC, modifier_held, modifier_not_held))) {
        set_clipboard_entity(host_, *settings_);
    }
    if (parent_ != nullptr && settings_ != nullptr &&
        (happened(events, SceneEventType::CutEntity) || pressed(kKeyX, modifier_held, modifier_not_held))) {
        // The entity goes only once its text is on the clipboard, so a failed copy does not lose
        // it.
        if (set_clipboard_entity(host_, *settings_)) {
            removeThis();
        }
        return;
    }
    // Shift may be up or down here, so both Ctrl+V and Ctrl+Shift+V get in. The menu event
    // involves no key, so a paste from the menu normally shares the running captures.
    if (window != nullptr &&
        (happened(events, SceneEventType::PasteEntity) || pressed(kKeyV, modifier_held, modifier_any))) {
        // Ctrl+Shift+V pastes streams with captures of their own.
        const bool ownCaptures = pressed(kKeyV, modifier_held, modifier_held);
        // A paste that adds nothing returns null, and the selection stays where it was.
        if (Entity* added = paste_entity_clipboard_text(this, window->getClipboardText(), !ownCaptures)) {
            gui->selected = added;
        }
    }
}

// Draws the fields common to entities, then lets the kind add its own. The widgets write straight
// into the record, so there is no apply step.
void Entity::drawGuiProperties(GuiParameters* gui) {
    ImGui::PushID(this);
    if (settings_ != nullptr) {
        Config::EntitySettings& s = *settings_;
        // Captures the record by reference, which holds because the menus run it before this
        // function returns. Both rotation orders keep their values.
        const std::function<void()> resetAll = [&s] {
            s.entity_color = color_accent();
            s.position = Vec3{0.0f, 0.0f, 0.0f};
            s.scale = Vec3{1.0f, 1.0f, 1.0f};
            s.lock_scale = true;
            s.pre_rotation = Rotation::identity();
            s.rotation = Rotation::identity();
        };
        // The colour is passed by the address of its first component, through which the widget
        // edits it in place.
        KavoInputTextWithColor("Name##_entity", &s.id, &s.entity_color.x);
        draw_reset_context_menu(icon(0xE14A, "Reset color to default").c_str(),
                                [&s] { s.entity_color = color_accent(); }, resetAll);
        if (!hideTransformGui_) {
            KavoDragVec3("Position", &s.position, 0.001f, 0.0f, 0.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
            draw_reset_context_menu(icon(0xE14A, "Reset position to zero").c_str(),
                                    [&s] { s.position = Vec3{0.0f, 0.0f, 0.0f}; }, resetAll);
            KavoDragFloat3Average("Scale", &s.scale.x, &s.lock_scale, 0.001f, 0.0f, 0.0f, "%.3f",
                                  ImGuiSliderFlags_AlwaysClamp);
            draw_reset_context_menu(icon(0xE14A, "Reset scale").c_str(),
                                    [&s] {
                                        s.scale = Vec3{1.0f, 1.0f, 1.0f};
                                        s.lock_scale = true;
                                    },
                                    resetAll);
            // The field called "Rotation" edits pre_rotation, while the record's rotation appears
            // below as "Post Rotation". The resets follow the same pairing.
            KavoEulerRotationEdit("Rotation", &s.pre_rotation, &s.pre_rotation_order);
            draw_reset_context_menu(icon(0xE14A, "Reset rotation").c_str(),
                                    [&s] { s.pre_rotation = Rotation::identity(); }, resetAll);
            // A post rotation already set in the record is shown even for kinds that normally hide
            // the field, so it cannot turn the entity unseen.
            const bool postSet =
                s.rotation.values[0] != 0.0f || s.rotation.values[1] != 0.0f || s.rotation.values[2] != 0.0f;
            if (showsPostRotation() || postSet) {
                KavoEulerRotationEdit("Post Rotation", &s.rotation, &s.rotation_order);
                draw_reset_context_menu(icon(0xE14A, "Reset post rotation").c_str(),
                                        [&s] { s.rotation = Rotation::identity(); }, resetAll);
            }
        }
        if (!hideEyeGui_) {
            static const char* const kEyes[] = {"Both", "Left", "Right", "None"};
            // The combo works on an int, so the value is copied out and goes back only if it is an
            // index of the four names.
            int eye = static_cast<int>(s.eye);
            if (KavoComboCStrings("Visible In Eye", &eye, kEyes, 4) && eye >= 0 && eye < 4) {
                s.eye = static_cast<Config::StereoEye>(eye);
            }
        }
    }
    // Cleared before the kind draws, so layout code can set them for the next frame.
    hideTransformGui_ = false;
    hideEyeGui_ = false;
    // Runs even without a record, unlike in drawKindGuiProperties, so a kind's version has to
    // expect a null settings_.
    doDrawGuiProperties(gui);
    ImGui::PopID();
}

} // namespace Kavo
