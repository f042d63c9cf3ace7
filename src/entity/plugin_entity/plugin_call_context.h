#pragma once
// The calling instance of the running plug-in callback (render thread) and
// the host functions each area adds to the per-call records. Shared by the
// sources of this folder only.

#include <functional>
#include <string>

#include "kavo_plugin_abi.h"
#include "utils/types.h"
#include "utils/uuid.h"

struct KavoVideoCaptureGuiParams_s;

namespace Kavo {

class PluginEntity;
class PluginManager;
struct PluginApiState;
struct PluginInstanceSettings;

class ImDraw;

struct PluginCallContext {
    PluginEntity* entity = nullptr;
    PluginManager* manager = nullptr;
    PluginInstanceSettings* settings = nullptr;
    PluginApiState* state = nullptr;
    ImDraw* drawList = nullptr; // the update call's own (a scene entity's), if any
};
// Empty outside a callback.
PluginCallContext& plugin_call();
// The calling instance's own uuid (nil when it has none).
Uuid plugin_caller_uuid();

// Logs once per function, the first time a plug-in calls a host function
// whose service this program does not have.
void plugin_not_available(const char* function);

// Two-call text: a null buf asks the length (+ 1) in *len; otherwise copies
// min(length + 1, *len) bytes, the last one a zero, and stores that count.
bool two_call_text(const std::string& text, char* buf, int32_t* len);

// Links (plugin_api_links.cpp).
class PluginLinkList;
// The link list a selector names (null selector: the streamer's own); null when none.
PluginLinkList* plugin_link_list(const char* sel);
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

// Input, view, projection mode and recording (plugin_api_view.cpp).
void fill_view_functions(KavoPluginUpdateParams_s& record);
void fill_view_functions(KavoPluginDrawParams_s& record);
void fill_view_functions(KavoPluginGuiParams_s& record);

// Projects, scenes, streamer, recording, playback, audio (plugin_api_application.cpp).
void fill_application_functions(KavoPluginUpdateParams_s& record);
void fill_application_functions(KavoPluginDrawParams_s& record);
void fill_application_functions(KavoPluginGuiParams_s& record);

// Entity uuids and com channel messages of the frame (plugin_api_com_channels.cpp).
void fill_com_channel_functions(KavoPluginUpdateParams_s& record);
void fill_com_channel_functions(KavoPluginDrawParams_s& record);
void fill_com_channel_functions(KavoPluginGuiParams_s& record);

// Video captures of entities (plugin_api_captures.cpp).
void fill_capture_functions(KavoPluginUpdateParams_s& record);
void fill_capture_functions(KavoPluginDrawParams_s& record);
void fill_capture_functions(KavoPluginGuiParams_s& record);

// Adding and removing entities, external geometry, remote camera views and
// window input (plugin_api_entities.cpp).
void fill_entity_functions(KavoPluginUpdateParams_s& record);
void fill_entity_functions(KavoPluginDrawParams_s& record);
void fill_entity_functions(KavoPluginGuiParams_s& record);

// Camera rigs, dewarping, stream crops, entity transforms, virtual cameras
// and fault codes (plugin_api_rigs.cpp).
void fill_rig_functions(KavoPluginUpdateParams_s& record);
void fill_rig_functions(KavoPluginDrawParams_s& record);
void fill_rig_functions(KavoPluginGuiParams_s& record);

// Scene parameters (plugin_api_scene_params.cpp).
void fill_scene_param_functions(KavoPluginUpdateParams_s& record);
void fill_scene_param_functions(KavoPluginDrawParams_s& record);
void fill_scene_param_functions(KavoPluginGuiParams_s& record);

// Scene parameter records of capture and model lists (plugin_api_scene_lists.cpp):
// each answers the record's result code.
class PluginApplication;
i32 scene_param_gltf_models(KavoSceneParam_s* record, PluginApplication* app, bool withUuid);
i32 scene_param_capture_label(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);
i32 scene_param_clone_source(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);
i32 scene_param_remote_stream_sizes(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);
i32 scene_param_flexbox_layout(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self, bool set);
i32 scene_param_flexbox_items(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);
i32 scene_param_ray_video_hits(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);
i32 scene_param_hw_decoder_table(KavoSceneParam_s* record, PluginApplication* app, const Uuid& self);

// Viewer camera and GUI visibility (plugin_api_camera.cpp).
void fill_camera_functions(KavoPluginUpdateParams_s& record);
void fill_camera_functions(KavoPluginDrawParams_s& record);
void fill_camera_functions(KavoPluginGuiParams_s& record);
// After an update call of the context's instance: one step of its camera move.
void advance_camera_transition(r64 deltaSeconds);

// The host's widgets for a plug-in's property panel (plugin_api_gui.cpp).
void build_gui_widget_block(KavoPluginGuiParams_s& record);
// The same widgets in the settings GUI record of a plug-in video source.
void build_capture_gui_widget_block(KavoVideoCaptureGuiParams_s& record);
// Runs a video source's settings GUI callback (`call` contains its failures)
// with the record's widget block filled and the widgets open; tree nodes it
// left open are closed, with a warning naming the source.
void run_source_gui_with_widgets(KavoVideoCaptureGuiParams_s& record, const std::function<void()>& call,
                                 const std::string& sourceName);
// Marks the render thread as inside a gui callback: widget calls outside one draw nothing.
struct PluginGuiCallScope {
    PluginGuiCallScope();
    ~PluginGuiCallScope();
    PluginGuiCallScope(const PluginGuiCallScope&) = delete;
    PluginGuiCallScope& operator=(const PluginGuiCallScope&) = delete;

private:
    bool previous_;
};
// Tree nodes plug-ins opened and did not close (process-wide).
i32 plugin_open_tree_nodes();
// Sets the count to 0 and closes that many nodes; returns how many it closed.
i32 pop_plugin_tree_nodes();
// The graph's scale: min and max as given, or from the data when they are
// (nearly) equal or reversed (smallest value .. largest value x 1.2).
void plugin_graph_range(const float* values, i32 count, float* min, float* max);
// A widget format that takes one value of the kind (or none), nothing else.
bool plugin_gui_format_fits(const char* format, bool floating);

} // namespace Kavo
