#include "kavo_plugin_sdk/gui_params.h"

#include <cstddef>
#include <cstring>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace kavo_sdk {
namespace {

using Gui = KavoPluginGuiParams_s;

template <typename Fn> Fn gui_slot(const void* record, size_t offset) {
    Fn fn;
    std::memcpy(&fn, static_cast<const uint8_t*>(record) + offset, sizeof(fn));
    return fn;
}

template <typename Fn> Fn gui_required(const void* record, size_t offset, const char* name) {
    Fn fn = gui_slot<Fn>(record, offset);
    if (fn == nullptr) {
        fatal(std::string("This version of Kavo is too old to have the ") + name + " function");
    }
    return fn;
}

#define KAVO_GUI_FN(field, name) gui_required<decltype(Gui::field)>(record(), offsetof(Gui, field), name)

// A widget text as the host takes it: any NUL (also a trailing one) is fatal.
std::string widget_text(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        fatal("Text argument has an internal null byte");
    }
    return text;
}

// The items of one combo call.
struct ComboItems {
    const char* const* texts;
    size_t count;
};

// The host asks only for 0..count-1; any other index gets no text (an
// exception must not travel back through the host).
bool combo_item(void* user_data, int32_t index, const char** out_text) {
    const auto* items = static_cast<const ComboItems*>(user_data);
    if (items == nullptr || out_text == nullptr || index < 0 || static_cast<size_t>(index) >= items->count) {
        return false;
    }
    *out_text = items->texts[index];
    return true;
}

} // namespace

void TreeNodeGuard::release() {
    if (record_ == nullptr) {
        return;
    }
    auto pop = gui_slot<decltype(Gui::tree_pop)>(record_, offsetof(Gui, tree_pop));
    record_ = nullptr;
    if (pop != nullptr) {
        pop();
    }
}

void GuiParams::label(const std::string& text) const {
    const std::string copy = widget_text(text);
    KAVO_GUI_FN(label, "label")("%s", copy.c_str());
}

bool GuiParams::button(const std::string& label) const {
    const std::string copy = widget_text(label);
    return KAVO_GUI_FN(button, "button")(copy.c_str());
}

bool GuiParams::inactive_button(const std::string& label) const {
    const std::string copy = widget_text(label);
    return KAVO_GUI_FN(inactive_button, "inactive_button")(copy.c_str());
}

bool GuiParams::combo(const std::string& label, int32_t& current, const std::vector<std::string>& items) const {
    const std::string copy = widget_text(label);
    std::vector<std::string> copies;
    copies.reserve(items.size());
    for (const std::string& item : items) {
        copies.push_back(widget_text(item));
    }
    std::vector<const char*> pointers;
    pointers.reserve(copies.size());
    for (const std::string& item : copies) {
        pointers.push_back(item.c_str());
    }
    ComboItems list{pointers.data(), pointers.size()};
    return KAVO_GUI_FN(combo, "combo")(copy.c_str(), &current, combo_item, &list,
                                       static_cast<int32_t>(pointers.size()));
}

bool GuiParams::checkbox(const std::string& label, bool& value) const {
    const std::string copy = widget_text(label);
    return KAVO_GUI_FN(checkbox, "checkbox")(copy.c_str(), &value);
}

std::optional<TreeNodeGuard> GuiParams::tree_node(const std::string& label) const {
    const std::string copy = widget_text(label);
    if (!KAVO_GUI_FN(tree_node, "tree_node")(copy.c_str())) {
        return std::nullopt;
    }
    return std::optional<TreeNodeGuard>(std::in_place, record());
}

void GuiParams::same_line() const {
    KAVO_GUI_FN(same_line, "same_line")();
}

bool GuiParams::input_text(const std::string& label, std::string& text) const {
    const std::string copy = widget_text(label);
    std::vector<char> buffer(text.size() + 4096, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    const bool edited =
        KAVO_GUI_FN(input_text, "input_text")(copy.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    const size_t end = std::strlen(buffer.data()); // the host keeps the buffer terminated
    if (valid_utf8_text(reinterpret_cast<const uint8_t*>(buffer.data()), end)) {
        text.assign(buffer.data(), end);
    }
    return edited;
}

void GuiParams::tooltip_if_last_item_hovered(const std::string& text) const {
    auto fn = KAVO_GUI_FN(tooltip_if_last_item_hovered, "tooltip_if_last_item_hovered");
    const std::string copy = widget_text(text);
    fn("%s", copy.c_str());
}

bool GuiParams::slider_int(const std::string& label, int32_t& value, int32_t min, int32_t max) const {
    const std::string copy = widget_text(label);
    return KAVO_GUI_FN(slider_int, "slider_int")(copy.c_str(), &value, min, max, "%d");
}

bool GuiParams::drag_float(const std::string& label, float& value, float speed, float min, float max,
                           float power) const {
    const std::string copy = widget_text(label);
    return KAVO_GUI_FN(plugin_entity_gui_drag_float, "drag_float")(copy.c_str(), &value, speed, min, max, "%.3f",
                                                                    power);
}

void GuiParams::close_project() const {
    KAVO_GUI_FN(close_project, "close_project")();
}

void GuiParams::remove_entity(const std::string& selector) const {
    std::string copy;
    if (!to_c_text(selector, &copy)) {
        fatal("Text argument has an internal null byte");
    }
    KAVO_GUI_FN(remove_entity, "remove_entity")(copy.c_str());
}

LinkResult<> GuiParams::remove_link(const std::optional<std::string>& entity, int32_t index) const {
    std::string copy;
    if (entity && !to_c_text(*entity, &copy)) {
        fatal("Text argument has an internal null byte");
    }
    const int32_t code = KAVO_GUI_FN(remove_link, "remove_link")(entity ? copy.c_str() : nullptr, index);
    return code == 0 ? LinkResult<>::success(LinkNone{}) : LinkResult<>::failure(code);
}

LinkResult<int32_t> GuiParams::link_index(const std::optional<std::string>& entity, const Uuid& link) const {
    std::string copy;
    if (entity && !to_c_text(*entity, &copy)) {
        fatal("Text argument has an internal null byte");
    }
    auto fn = KAVO_GUI_FN(plugin_get_scene_param, "link_index");
    alignas(8) uint8_t record[40] = {};
    const uint8_t* uuid = link.data();
    std::memcpy(record + 24, &uuid, sizeof(uuid));
    const int32_t code = run_link_scene_param(fn, record, 9, entity ? copy.c_str() : nullptr, 36);
    int32_t index = 0;
    std::memcpy(&index, record + 32, sizeof(index));
    return code == 0 ? LinkResult<int32_t>::success(index) : LinkResult<int32_t>::failure(code);
}

} // namespace kavo_sdk
