#pragma once
// PluginGui: a plug-in's own GUI over the host's 3D view. Dear ImGui is linked
// inside the plug-in (hidden, so its context never meets the host's); each
// update runs the plug-in's GUI code with input from the host (viewport,
// pointer, window events) and keeps the output; the next draw paints it with
// the Painter into the host's frame. With the host's GUI shown the plug-in's
// screen starts 400 points right (its x coordinates count from the view's
// left edge) and its picture 24 points lower. Render thread, inside the
// plug-in's callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kavo_plugin_sdk/gl_painter.h"
#include "kavo_plugin_sdk/params.h"

struct ImGuiContext;
struct ImDrawData;

namespace kavo_sdk {


// Host key codes (the window library's numbering) the GUI knows; others: nothing.
std::optional<int32_t> gui_key_from_window_key(int32_t key);

// One host window event as the GUI takes it.
struct GuiInputEvent {
    enum class Kind { none, key, button, scroll, text } kind = Kind::none;
    int32_t key = 0;      // key: the host code; button: 0 primary, 1 secondary, 2 middle
    bool pressed = false; // key and button: the event's own action
    bool repeat = false;
    uint32_t modifiers = 0; // bit 0 shift, 1 control, 2 alt, 3 command
    float scroll[2] = {0, 0}; // points
    uint32_t codePoint = 0;   // text: the whole code point
};
GuiInputEvent convert_window_event(const WindowEvent& event);

// The painter's meshes of one GUI frame: vertex colours premultiplied,
// 32-bit indices (the draw list's offsets applied), one mesh per command.
struct GuiMeshes {
    std::vector<std::vector<PaintVertex>> vertices; // per draw list
    std::vector<std::vector<uint32_t>> indices;     // per command
    std::vector<ClippedMesh> meshes;                // pointing into the two above
};
void gui_meshes_from_draw_data(const ImDrawData& data, GuiMeshes* out);

class PluginGui {
public:
    // In the init callback: GL through the host's loader and the painter; fatal
    // without a loader or when the painter cannot be made (its error logged).
    static std::unique_ptr<PluginGui> create(const InitParams& params);
    // The same from a GL loader (null: fatal).
    static std::unique_ptr<PluginGui> create(GlLoader loader);
    ~PluginGui();
    PluginGui(const PluginGui&) = delete;
    PluginGui& operator=(const PluginGui&) = delete;

    // In the update callback: one GUI frame of gui (the context is current).
    void run(const UpdateParams& params, const std::function<void(ImGuiContext*)>& gui);
    // In the draw callback: paints the last run's output once.
    void paint(const DrawParams& params);
    // The same with the draw viewport's size in pixels.
    void paint(int32_t viewportWidth, int32_t viewportHeight);

    ImGuiContext* context() const { return context_; }
    Painter& painter() { return *painter_; }
    // The pointer position of the last run, in points.
    const float* pointer() const { return pointer_; }
    // How often the font atlas was converted for the painter (once per GUI).
    int fontConversions() const { return fontConversions_; }

private:
    PluginGui() = default;
    void applyEvents(const std::vector<GuiInputEvent>& events);
    void keepOutput();

    ImGuiContext* context_ = nullptr;
    std::unique_ptr<Painter> painter_;
    uint64_t createdNanos_ = 0;
    double lastTime_ = 0.0;
    float pointer_[2] = {0, 0};
    bool hostGuiVisible_ = true;
    float pixelsPerPoint_ = 0.0f;
    bool outputPending_ = false;
    bool fontUploaded_ = false;
    bool releasePending_[3] = {false, false, false};
    std::optional<ImageChange> font_; // converted, not yet uploaded
    int fontConversions_ = 0;
    GuiMeshes pendingOutput_; // the last run's, painted once
};

} // namespace kavo_sdk
