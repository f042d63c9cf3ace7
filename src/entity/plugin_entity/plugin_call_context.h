#pragma once
// The calling instance of the running plug-in callback (render thread) and
// the host functions each area adds to the per-call records. Shared by the
// sources of this folder only.

#include <string>

#include "kavo_plugin_abi.h"

namespace Kavo {

class PluginEntity;
class PluginManager;
struct PluginApiState;
struct PluginInstanceSettings;

struct PluginCallContext {
    PluginEntity* entity = nullptr;
    PluginManager* manager = nullptr;
    PluginInstanceSettings* settings = nullptr;
    PluginApiState* state = nullptr;
};
// Empty outside a callback.
PluginCallContext& plugin_call();

// Two-call text: a null buf asks the length (+ 1) in *len; otherwise copies
// min(length + 1, *len) bytes, the last one a zero, and stores that count.
bool two_call_text(const std::string& text, char* buf, int32_t* len);

// Links (plugin_api_links.cpp).
void fill_link_functions(KavoPluginUpdateParams_s& record);
void fill_link_functions(KavoPluginDrawParams_s& record);
void fill_link_functions(KavoPluginGuiParams_s& record);

// Images, textures and GL access (plugin_api_images.cpp).
void fill_image_functions(KavoPluginInitParams_s& record);
void fill_image_functions(KavoPluginUpdateParams_s& record);
void fill_image_functions(KavoPluginDrawParams_s& record);

// Drawing into the update call's draw list (plugin_api_drawing.cpp).
void fill_drawing_functions(KavoPluginInitParams_s& record);
void fill_drawing_functions(KavoPluginUpdateParams_s& record);

// Neural networks of the project (plugin_api_neural_networks.cpp).
void fill_neural_network_functions(KavoPluginUpdateParams_s& record);

} // namespace Kavo
