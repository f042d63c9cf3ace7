// A plug-in built on the SDK that draws a property panel with the host's
// widgets and keeps its values in its settings entries ("clicks", "enabled",
// "mode", "name", "level"). After each widget it reports the widget's name to
// the test program (kavo_test_fixture_event), which reads the item's rectangle
// there. The setting "fail_in_nodes" makes it fail inside two open nodes.
#include <memory>
#include <string>

#include "kavo_plugin_sdk/kavo_plugin.h"

extern "C" void kavo_test_fixture_event(const char* event, const void* record, int size);

namespace {

void drawn(const std::string& name) {
    kavo_test_fixture_event(("item:" + name).c_str(), nullptr, 0);
}

class GuiPanelPlugin : public kavo_sdk::Plugin {
public:
    void update(kavo_sdk::UpdateParams&) override {}
    void gui(kavo_sdk::GuiParams& params) override {
        int32_t clicks = params.get_setting_int32("clicks").value_or(0);
        params.label("Clicks %d: " + std::to_string(clicks) + "##clicks");
        drawn("label");
        params.tooltip_if_last_item_hovered("100%s sure");
        if (params.button("Add")) {
            params.set_setting_int32("clicks", ++clicks);
        }
        drawn("Add");
        bool enabled = params.get_setting_bool("enabled").value_or(false);
        if (params.checkbox("Enabled", enabled)) {
            params.set_setting_bool("enabled", enabled);
        }
        drawn("Enabled");
        int32_t mode = params.get_setting_int32("mode").value_or(0);
        if (params.combo("Mode", mode, {"Off", "Slow", "Fast"})) {
            params.set_setting_int32("mode", mode);
        }
        drawn("Mode");
        std::string name = params.get_setting_string("name").value_or("");
        if (params.input_text("Name", name)) {
            params.set_setting_string("name", name);
        }
        drawn("Name");
        int32_t level = params.get_setting_int32("level").value_or(5);
        if (params.slider_int("Level", level, 0, 10)) {
            params.set_setting_int32("level", level);
        }
        drawn("Level");
        auto outer = params.tree_node("Outer");
        drawn("Outer");
        if (outer) {
            auto inner = params.tree_node("Inner");
            drawn("Inner");
            if (inner) {
                if (params.get_setting_int32("fail_in_nodes").value_or(0) != 0) {
                    kavo_sdk::fatal("failing with two nodes open");
                }
            }
        }
    }
};

std::unique_ptr<kavo_sdk::Plugin> create(kavo_sdk::InitParams&) {
    return std::make_unique<GuiPanelPlugin>();
}

} // namespace

KAVO_PLUGIN_ENTRY("dddddddd-2222-4333-8444-555555555555", "Gui Panel Test", create, "gui_panel_plugin")
