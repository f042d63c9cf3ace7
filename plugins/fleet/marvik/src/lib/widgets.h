#pragma once
// The host's property-panel widgets as the status panels use them;
// `SdkWidgets` forwards to the gui record of the running call, tests record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/host.h"

namespace kavo_sdk {
class GuiParams;
}

namespace marvik {

class Widgets {
public:
    virtual ~Widgets() = default;
    virtual void label(const std::string& text) = 0;
    virtual bool button(const std::string& label) = 0;
    virtual bool inactive_button(const std::string& label) = 0;
    virtual bool checkbox(const std::string& label, bool& value) = 0;
    virtual bool combo(const std::string& label, int32_t& current, const std::vector<std::string>& items) = 0;
    // True when open; an open node is closed with tree_pop after its children.
    virtual bool tree_node(const std::string& label) = 0;
    virtual void tree_pop() = 0;
    virtual void same_line() = 0;
    virtual bool input_text(const std::string& label, std::string& text) = 0;
    virtual void tooltip_if_last_item_hovered(const std::string& text) = 0;

    // ---- Host functions of the gui call
    virtual void set_int_parameter(const std::string& name, int32_t value) = 0;
    // The open project's folder, absent when the host gives none.
    virtual std::optional<std::string> project_folder() = 0;
    // The link, entity and project functions a gui call offers (for session
    // teardown); the others answer KavoLinkErrorUnknown.
    virtual Host& host() = 0;
};

// Opens `folder` in the desktop's file manager (xdg-open, an argument
// vector, no shell); false when it cannot be started.
bool open_folder(const std::string& folder);

std::unique_ptr<Widgets> make_sdk_widgets(kavo_sdk::GuiParams& params);

} // namespace marvik
