#include "kavo_plugin_sdk/kavo_plugin_gui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace kavo_sdk {
namespace {

constexpr const char* kGuiTag = "kavo_plugin_sdk::kavo_plugin_gui";
constexpr TextureId kFontTexture = 1;
constexpr float kHostPanelPoints = 400.0f;
constexpr float kHostTopBarPoints = 24.0f;

uint64_t now_nanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

template <typename Fn> Fn update_slot(const UpdateParams& params, size_t offset) {
    Fn fn;
    std::memcpy(&fn, static_cast<const uint8_t*>(params.record()) + offset, sizeof(fn));
    return fn;
}

// One byte of a scene parameter (ids 6 and 22); nothing when the host cannot say.
std::optional<bool> scene_flag(const UpdateParams& params, uint32_t id) {
    auto fn = update_slot<decltype(KavoPluginUpdateParams_s::plugin_get_scene_param)>(
        params, offsetof(KavoPluginUpdateParams_s, plugin_get_scene_param));
    if (fn == nullptr) {
        return std::nullopt;
    }
    alignas(8) uint8_t record[24] = {};
    std::memcpy(record, &id, 4);
    if (fn(reinterpret_cast<KavoSceneParam_s*>(record)) != 0) {
        return std::nullopt;
    }
    return record[16] != 0;
}

KavoViewportInfo_s viewport_of(const UpdateParams& params) {
    KavoViewportInfo_s info{};
    info.width = 1, info.height = 1, info.gui_scale = 1.0f, info.gui_scale_again = 1.0f;
    auto fn = update_slot<decltype(KavoPluginUpdateParams_s::viewport_info)>(
        params, offsetof(KavoPluginUpdateParams_s, viewport_info));
    if (fn == nullptr) {
        fatal("This version of Kavo is too old to have the viewport_info function");
    }
    fn(&info);
    info.width = std::max(info.width, 1);
    info.height = std::max(info.height, 1);
    if (!(info.gui_scale > 0.0f) || !std::isfinite(info.gui_scale)) {
        info.gui_scale = 1.0f;
    }
    return info;
}

void map_keys(ImGuiIO& io) {
    const struct {
        ImGuiKey key;
        int code;
    } keys[] = {{ImGuiKey_Tab, 258},      {ImGuiKey_LeftArrow, 263}, {ImGuiKey_RightArrow, 262},
                {ImGuiKey_UpArrow, 265},  {ImGuiKey_DownArrow, 264}, {ImGuiKey_PageUp, 266},
                {ImGuiKey_PageDown, 267}, {ImGuiKey_Home, 268},      {ImGuiKey_End, 269},
                {ImGuiKey_Insert, 260},   {ImGuiKey_Delete, 261},    {ImGuiKey_Backspace, 259},
                {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 257},     {ImGuiKey_Escape, 256},
                {ImGuiKey_A, 65},         {ImGuiKey_C, 67},          {ImGuiKey_V, 86},
                {ImGuiKey_X, 88},         {ImGuiKey_Y, 89},          {ImGuiKey_Z, 90}};
    for (const auto& k : keys) {
        io.KeyMap[k.key] = k.code;
    }
}

} // namespace

std::optional<int32_t> gui_key_from_window_key(int32_t key) {
    const bool mapped = key == 32 || key == 45 || (key >= 48 && key <= 57) || key == 61 || (key >= 65 && key <= 90) ||
                        (key >= 256 && key <= 269) || (key >= 290 && key <= 309);
    return mapped ? std::optional<int32_t>(key) : std::nullopt;
}

GuiInputEvent convert_window_event(const WindowEvent& event) {
    GuiInputEvent out;
    switch (event.kind) {
    case WindowEvent::Kind::key:
        if (gui_key_from_window_key(event.values[0])) {
            out.kind = GuiInputEvent::Kind::key;
            out.key = event.values[0];
            out.pressed = event.values[2] == 1;
            out.repeat = event.values[2] == 2;
            out.modifiers = static_cast<uint32_t>(event.values[3]) & 0xf;
        }
        break;
    case WindowEvent::Kind::mouseButton:
        out.kind = GuiInputEvent::Kind::button;
        out.key = event.values[0] == 1 || event.values[0] == 2 ? event.values[0] : 0;
        out.pressed = event.values[1] == 1; // the event's own action
        out.modifiers = static_cast<uint32_t>(event.values[2]) & 0xf;
        break;
    case WindowEvent::Kind::scroll:
        out.kind = GuiInputEvent::Kind::scroll;
        out.scroll[0] = static_cast<float>(10.0 * event.offsets[0]);
        out.scroll[1] = static_cast<float>(10.0 * event.offsets[1]);
        break;
    case WindowEvent::Kind::character: {
        const auto cp = static_cast<uint32_t>(event.values[0]);
        if (cp != 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff)) { // the whole code point
            out.kind = GuiInputEvent::Kind::text;
            out.codePoint = cp;
        }
        break;
    }
    default:
        break;
    }
    return out;
}

std::unique_ptr<PluginGui> PluginGui::create(const InitParams& params) {
    // The host function hands out the lookup (null without a context).
    auto lookup = reinterpret_cast<KavoGlLoaderFn (*)()>(params.gl_loader());
    return create(reinterpret_cast<GlLoader>(lookup()));
}

std::unique_ptr<PluginGui> PluginGui::create(GlLoader loader) {
    if (loader == nullptr) {
        fatal("The host offers no GL loader");
    }
    auto gl = load_gl_functions(loader);
    Painter::Created created = Painter::create(gl, "", ShaderVersion::Gl140);
    if (!created.painter) {
        log_record(LogLevel::error, kGuiTag, __FILE__, __LINE__,
                   "error occurred in initializing painter:\n" + created.error);
        fatal("The plug-in GUI's painter could not be made");
    }
    std::unique_ptr<PluginGui> gui(new PluginGui);
    gui->painter_ = std::move(created.painter);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    gui->context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset; // 32-bit indices out of the 16-bit ones
    map_keys(io);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height); // builds the atlas
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(kFontTexture)));
    ImGui::SetCurrentContext(previous);
    gui->createdNanos_ = now_nanos();
    return gui;
}

PluginGui::~PluginGui() {
    if (painter_) {
        painter_->destroy();
    }
    if (context_ != nullptr) {
        ImGui::DestroyContext(context_);
    }
}

void PluginGui::applyEvents(const std::vector<GuiInputEvent>& events) {
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui samples buttons once per frame: a release in the frame of its
    // press waits for the next run, so the click is seen.
    bool pressedNow[3] = {false, false, false};
    for (int b = 0; b < 3; ++b) {
        if (releasePending_[b]) {
            io.MouseDown[b] = false;
            releasePending_[b] = false;
        }
    }
    for (const GuiInputEvent& e : events) {
        switch (e.kind) {
        case GuiInputEvent::Kind::key:
            io.KeysDown[e.key] = e.pressed || e.repeat;
            io.KeyShift = (e.modifiers & 1) != 0;
            io.KeyCtrl = (e.modifiers & 2) != 0;
            io.KeyAlt = (e.modifiers & 4) != 0;
            io.KeySuper = (e.modifiers & 8) != 0;
            break;
        case GuiInputEvent::Kind::button:
            if (e.pressed) {
                io.MouseDown[e.key] = true;
                pressedNow[e.key] = true;
            } else if (pressedNow[e.key]) {
                releasePending_[e.key] = true;
            } else {
                io.MouseDown[e.key] = false;
            }
            break;
        case GuiInputEvent::Kind::scroll: {
            const float step = 5.0f * ImGui::GetFontSize(); // points per wheel unit
            io.MouseWheelH += e.scroll[0] / step;
            io.MouseWheel += e.scroll[1] / step;
            break;
        }
        case GuiInputEvent::Kind::text:
            io.AddInputCharacter(e.codePoint);
            break;
        case GuiInputEvent::Kind::none:
            break;
        }
    }
}

void PluginGui::run(const UpdateParams& params, const std::function<void(ImGuiContext*)>& gui) {
    outputPending_ = true;
    pendingOutput_ = {};
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    if (io.WantCaptureMouse) {
        params.inhibit_mouse_look();
    }
    const KavoViewportInfo_s view = viewport_of(params);
    const float sx = view.gui_scale;
    const float sy = view.gui_scale_again > 0.0f ? view.gui_scale_again : sx;
    hostGuiVisible_ = scene_flag(params, 22).value_or(false);
    const float ox = hostGuiVisible_ ? kHostPanelPoints : 0.0f;
    const float oy = hostGuiVisible_ ? kHostTopBarPoints : 0.0f;
    std::vector<GuiInputEvent> events;
    if (!scene_flag(params, 6).value_or(false)) {
        const auto fraction = params.mouse_pos();
        const float x = fraction[0] * static_cast<float>(view.width) / sx + ox;
        const float y = fraction[1] * static_cast<float>(view.height) / sy;
        // A host without window events gives the pointer alone.
        const bool hasEvents = update_slot<decltype(KavoPluginUpdateParams_s::window_events)>(
                                   params, offsetof(KavoPluginUpdateParams_s, window_events)) != nullptr;
        for (const WindowEvent& event : hasEvents ? params.window_events() : std::vector<WindowEvent>{}) {
            GuiInputEvent converted = convert_window_event(event);
            if (converted.kind != GuiInputEvent::Kind::none) {
                events.push_back(converted);
            }
        }
        pointer_[0] = x, pointer_[1] = y;
    }
    io.MousePos = ImVec2(pointer_[0], pointer_[1]);
    applyEvents(events);
    io.DisplaySize = ImVec2(ox + static_cast<float>(view.width) / sx, oy + static_cast<float>(view.height) / sy);
    io.DisplayFramebufferScale = ImVec2(sx, sx);
    const double now = static_cast<double>(now_nanos() - createdNanos_) * 1e-9;
    io.DeltaTime = static_cast<float>(std::max(now - lastTime_, 1e-4));
    lastTime_ = now;
    pixelsPerPoint_ = sx;
    struct Restore {
        ImGuiContext* previous;
        ~Restore() { ImGui::SetCurrentContext(previous); }
    } restore{previous};
    ImGui::NewFrame();
    try {
        gui(context_);
    } catch (...) {
        // Windows and stacks the failed GUI code left open are closed first.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::EndFrame();
        throw;
    }
    ImGui::Render();
    keepOutput();
}

void PluginGui::keepOutput() {
    // The font atlas is converted once and kept until a paint uploads it: a
    // host that updates without drawing (headless) must not redo the whole
    // atlas every frame.
    if (!fontUploaded_ && !font_) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        ImageChange font;
        font.font = true;
        font.width = w, font.height = h;
        font.coverage.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (size_t i = 0; i < font.coverage.size(); ++i) {
            font.coverage[i] = static_cast<float>(pixels[i]) / 255.0f;
        }
        font_ = std::move(font);
        ++fontConversions_;
    }
    if (const ImDrawData* data = ImGui::GetDrawData()) {
        gui_meshes_from_draw_data(*data, &pendingOutput_);
    }
}

void gui_meshes_from_draw_data(const ImDrawData& data, GuiMeshes* out) {
    *out = {};
    out->vertices.resize(static_cast<size_t>(data.CmdListsCount));
    size_t commands = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        commands += static_cast<size_t>(data.CmdLists[n]->CmdBuffer.Size);
    }
    out->indices.reserve(commands); // mesh pointers into it stay valid
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        std::vector<PaintVertex>& vertices = out->vertices[static_cast<size_t>(n)];
        vertices.resize(static_cast<size_t>(list->VtxBuffer.Size));
        for (int i = 0; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            PaintVertex& p = vertices[static_cast<size_t>(i)];
            p.pos[0] = v.pos.x, p.pos[1] = v.pos.y;
            p.uv[0] = v.uv.x, p.uv[1] = v.uv.y;
            const uint32_t a = (v.col >> IM_COL32_A_SHIFT) & 0xff;
            for (int c = 0; c < 3; ++c) {
                const uint32_t channel = (v.col >> (8 * c)) & 0xff;
                p.srgba[c] = static_cast<uint8_t>((channel * a + 127) / 255);
            }
            p.srgba[3] = static_cast<uint8_t>(a);
        }
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) {
                continue;
            }
            std::vector<uint32_t> indices(cmd.ElemCount);
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                indices[i] = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset;
            }
            out->indices.push_back(std::move(indices));
            ClippedMesh mesh;
            mesh.clipMin[0] = cmd.ClipRect.x - data.DisplayPos.x;
            mesh.clipMin[1] = cmd.ClipRect.y - data.DisplayPos.y;
            mesh.clipMax[0] = cmd.ClipRect.z - data.DisplayPos.x;
            mesh.clipMax[1] = cmd.ClipRect.w - data.DisplayPos.y;
            mesh.texture = static_cast<TextureId>(reinterpret_cast<uintptr_t>(cmd.TextureId));
            mesh.vertices = vertices.data();
            mesh.vertexCount = vertices.size();
            mesh.indices = out->indices.back().data();
            mesh.indexCount = out->indices.back().size();
            out->meshes.push_back(mesh);
        }
    }
}

void PluginGui::paint(const DrawParams& params) {
    const auto* record = static_cast<const KavoPluginDrawParams_s*>(params.record());
    paint(record->viewport[2], record->viewport[3]);
}

void PluginGui::paint(int32_t viewportWidth, int32_t viewportHeight) {
    if (!outputPending_) {
        return;
    }
    outputPending_ = false;
    const int32_t width = std::max(viewportWidth, 1);
    int32_t height = viewportHeight;
    if (hostGuiVisible_) {
        height -= static_cast<int32_t>(kHostTopBarPoints * pixelsPerPoint_);
    }
    height = std::max(height, 1);
    if (font_) {
        painter_->setTexture(kFontTexture, *font_);
        font_.reset();
        fontUploaded_ = true;
    }
    painter_->paint(width, height, pixelsPerPoint_, pendingOutput_.meshes);
}

} // namespace kavo_sdk
