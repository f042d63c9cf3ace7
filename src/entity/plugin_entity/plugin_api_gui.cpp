// The widget block of the gui record: a plug-in draws its property panel with
// the host's own widgets (imgui_user.h) into the GUI window open at the call.
//
// Everything the plug-in hands over is checked before it reaches Dear ImGui:
// a null label, value or array draws nothing and returns false; a format
// whose conversions do not fit the value is replaced by the widget's default
// format; an input buffer without a terminating zero gets one in its last
// byte; a tree_pop without an open node of the plug-in is ignored. Calls made
// outside the instance's gui callback (a stored pointer called from update or
// another thread) draw nothing.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "entity/plugin_entity/plugin_call_context.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/plugin_capture_abi.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Tree nodes plug-ins opened and did not close yet (all plug-ins share it).
std::atomic<i32> g_pluginOpenTreeNodes{0};
// Set while an instance's gui callback runs on this (the render) thread.
thread_local bool t_pluginGuiOpen = false;

// The flag is thread-local, so a widget pointer called from another thread reads false there even
// while a gui callback is running. The context test covers a call made when Dear ImGui has no
// current context.
bool gui_call_open() {
    return t_pluginGuiOpen && ImGui::GetCurrentContext() != nullptr;
}

// printf of the plug-in's format and arguments into a string.
std::string gui_vformat(const char* format, va_list args) {
    // The arguments are walked twice, once to measure and once to print. A va_list cannot be
    // reused after vsnprintf has consumed it, so the measuring pass works on a copy.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length is a formatting error and zero is empty text; both give an empty string.
    if (length <= 0) {
        return {};
    }
    // The extra byte holds the terminator vsnprintf writes, and the resize below drops it again.
    // For "%d" with 42 the length is 2, the buffer 3 bytes and the returned string 2 characters.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace

// True when format holds at most one conversion and it takes the value's
// kind (integer: d i u x X o; floating: f F e E g G a A), with flags, width
// and precision only (no '*', no length modifier). "%%" is a literal percent.
bool plugin_gui_format_fits(const char* format, bool floating) {
    // Null does not fit, which lets int_format and float_format use this one test to fall back to
    // their defaults.
    if (format == nullptr) {
        return false;
    }
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        // The loop's own ++p then steps past the second percent sign. "100%%" therefore passes
        // with no conversion counted.
        if (*p == '%') {
            continue;
        }
        // The explicit zero test is needed because strchr also finds the terminating zero of its
        // search string. Without it, a format ending inside a conversion, such as "%-", would send
        // p past the end of the text.
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') {
                ++p;
            }
        }
        // Whatever follows flags, width and precision must be a conversion letter of the right
        // kind. "%5.2f" arrives here at f and fits a float, while "%ld" stops at l and "%*d" at
        // the star, so both are refused. The zero test guards strchr as above.
        if (*p == '\0' || std::strchr(floating ? "fFeEgGaA" : "diuxXo", *p) == nullptr) {
            return false;
        }
        // A widget passes one value, so a second conversion such as in "%d/%d" would read an
        // argument that does not exist.
        if (++conversions > 1) {
            return false;
        }
    }
    return true;
}

namespace {

// A null format takes the default silently, while a format that does not fit is also logged. The
// text goes to the log as an argument and is never used as a format itself.
const char* int_format(const char* format) {
    if (format != nullptr && !plugin_gui_format_fits(format, false)) {
        KAVO_LOG_WARN("plugin widget format \"%s\" does not fit an integer value, using \"%%d\"", format);
    }
    return plugin_gui_format_fits(format, false) ? format : "%d";
}

const char* float_format(const char* format) {
    if (format != nullptr && !plugin_gui_format_fits(format, true)) {
        KAVO_LOG_WARN("plugin widget format \"%s\" does not fit a float value, using \"%%.3f\"", format);
    }
    return plugin_gui_format_fits(format, true) ? format : "%.3f";
}

// AlwaysClamp makes Dear ImGui keep values typed in by keyboard inside the range too, not only
// those set by dragging.
constexpr ImGuiSliderFlags kPluginClamp = ImGuiSliderFlags_AlwaysClamp;                                     // 16
constexpr ImGuiSliderFlags kPluginClampLog = ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_Logarithmic; // 48

void gui_label(const char* format, ...) {
    if (format == nullptr || !gui_call_open()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = gui_vformat(format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in the plug-in's output is not read
    // as a conversion a second time.
    KavoLabel("%s", KavoVisibleLabel(text.c_str()).c_str());
}

bool gui_button(const char* label) {
    return label != nullptr && gui_call_open() && ImGui::Button(label, ImVec2(0, 0));
}

bool gui_inactive_button(const char* label) {
    return label != nullptr && gui_call_open() && KavoInactiveButton(label);
}

struct PluginComboItems {
    KavoPluginComboItemFn item;
    void* userData;
};

// The combo's item getter over the plug-in's: a null text counts as no text.
bool plugin_combo_item(void* data, int index, const char** text) {
    const auto* items = static_cast<const PluginComboItems*>(data);
    // Starting from null means that an item callback which returns true without setting a text is
    // still treated as having none.
    const char* out = nullptr;
    const bool ok = items->item(items->userData, index, &out);
    *text = ok ? out : nullptr;
    return ok && out != nullptr;
}

bool gui_combo(const char* label, int32_t* current, KavoPluginComboItemFn item, void* user_data, int32_t count) {
    if (label == nullptr || current == nullptr || item == nullptr || !gui_call_open()) {
        return false;
    }
    // The pair lives on this stack frame, so the pointer handed to KavoCombo is valid only until
    // this call returns. It carries the plug-in's callback and user data through the single data
    // pointer of plugin_combo_item.
    PluginComboItems items{item, user_data};
    // A negative count becomes 0, an empty list.
    return KavoCombo(label, current, plugin_combo_item, &items, count > 0 ? count : 0);
}

void gui_inactive_combo(const char* label) {
    if (label != nullptr && gui_call_open()) {
        KavoInactiveCombo(label, "");
    }
}

bool gui_slider_int(const char* label, int32_t* v, int32_t min, int32_t max, const char* format) {
    // The && chain fixes the order: the pointer and call checks come first, so int_format runs,
    // and may log its warning, only when the slider is really drawn.
    return label != nullptr && v != nullptr && gui_call_open() &&
           KavoSliderInt(label, v, min, max, int_format(format), kPluginClamp);
}

bool gui_slider_float(const char* label, float* v, float min, float max, const char* format) {
    return label != nullptr && v != nullptr && gui_call_open() &&
           KavoSliderFloat(label, v, min, max, float_format(format), kPluginClamp);
}

bool gui_slider_float_fixed(const char* label, float* v, float min, float max) {
    return gui_slider_float(label, v, min, max, "%.3f");
}

bool gui_checkbox(const char* label, bool* v) {
    return label != nullptr && v != nullptr && gui_call_open() && KavoCheckbox(label, v);
}

bool gui_tree_node(const char* label) {
    if (label == nullptr || !gui_call_open()) {
        return false;
    }
    const bool open = ImGui::TreeNode(label);
    // Dear ImGui wants a TreePop only for a node that returned true, so only those are counted.
    // The count is what lets gui_tree_pop refuse a surplus pop and lets the host close nodes left
    // open.
    if (open) {
        g_pluginOpenTreeNodes.fetch_add(1);
    }
    return open;
}

void gui_tree_pop() {
    if (!gui_call_open()) {
        return;
    }
    // When the exchange fails, it reloads open with the current count and the loop tests it again,
    // so the count cannot drop below zero here. After a success open still holds the old value:
    // with one open node it stays 1 while the count becomes 0, and the pop goes ahead.
    i32 open = g_pluginOpenTreeNodes.load();
    while (open > 0 && !g_pluginOpenTreeNodes.compare_exchange_weak(open, open - 1)) {
    }
    if (open <= 0) {
        KAVO_LOG_WARN("plugin tree_pop without an open tree node ignored");
        return;
    }
    ImGui::TreePop();
}

// The widget arrives as a callable so that nothing in it, including the format check and its
// warning, is evaluated before the pointers and the open gui call have been checked. All drag
// widgets except the single float use it.
template <typename T, typename Widget>
bool gui_drag_n(const char* label, T* v, Widget widget) {
    return label != nullptr && v != nullptr && gui_call_open() && widget();
}

bool gui_drag_int(const char* label, int32_t* v, float speed, int32_t min, int32_t max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragInt(label, v, speed, min, max, int_format(format), kPluginClamp); });
}
bool gui_drag_int2(const char* label, int32_t v[2], float speed, int32_t min, int32_t max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragInt2(label, v, speed, min, max, int_format(format), kPluginClamp); });
}
bool gui_drag_int3(const char* label, int32_t v[3], float speed, int32_t min, int32_t max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragInt3(label, v, speed, min, max, int_format(format), kPluginClamp); });
}
bool gui_drag_int4(const char* label, int32_t v[4], float speed, int32_t min, int32_t max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragInt4(label, v, speed, min, max, int_format(format), kPluginClamp); });
}
bool gui_drag_int5(const char* label, int32_t v[5], float speed, int32_t min, int32_t max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragInt5(label, v, speed, min, max, int_format(format), kPluginClamp); });
}

bool gui_drag_float(const char* label, float* v, float speed, float min, float max, const char* format, float power) {
    if (label == nullptr || v == nullptr || !gui_call_open()) {
        return false;
    }
    // A power of 1 keeps linear input; any other power selects the logarithmic flag, and its size
    // makes no difference. With power 2 and a range of 0 to 10 the drag is logarithmic, with 0 to
    // 0 it logs the warning and stays linear. Both cases clamp.
    ImGuiSliderFlags flags = kPluginClamp;
    if (!(power == 1.0f)) { // NaN asks for logarithmic input as well
        if (max <= min) {
            log_warning(__FILE__, "plugin_entity_gui_drag_float", __LINE__,
                        "plugin dragFloat: power != 1.0f which signals logarithmic input, but max_value <= "
                        "min_value and logarithmic input requires a known range. Falling back to linear input "
                        "behaviour.");
        } else {
            flags = kPluginClampLog;
        }
    }
    return KavoDragFloat(label, v, speed, min, max, float_format(format), flags);
}

bool gui_drag_float2(const char* label, float v[2], float speed, float min, float max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragFloat2(label, v, speed, min, max, float_format(format), kPluginClamp); });
}
bool gui_drag_float3(const char* label, float v[3], float speed, float min, float max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragFloat3(label, v, speed, min, max, float_format(format), kPluginClamp); });
}
bool gui_drag_float4(const char* label, float v[4], float speed, float min, float max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragFloat4(label, v, speed, min, max, float_format(format), kPluginClamp); });
}
bool gui_drag_float5(const char* label, float v[5], float speed, float min, float max, const char* format) {
    return gui_drag_n(label, v, [&] { return KavoDragFloat5(label, v, speed, min, max, float_format(format), kPluginClamp); });
}

void gui_same_line() {
    if (gui_call_open()) {
        // A spacing of -1 selects the style's default gap, and the offset of 0 places the next
        // item right after the previous one.
        ImGui::SameLine(0.0f, -1.0f);
    }
}

bool gui_input_text(const char* label, char* buffer, int32_t buffer_size) {
    // Refusing sizes of zero and below keeps the index buffer_size - 1 and the casts to size_t
    // valid further down.
    if (label == nullptr || buffer == nullptr || buffer_size <= 0 || !gui_call_open()) {
        return false;
    }
    // Dear ImGui reads the text up to its zero: keep that read inside the buffer.
    if (std::memchr(buffer, 0, static_cast<size_t>(buffer_size)) == nullptr) {
        // The last character is given up for the terminator. In an 8-byte buffer filled with 8
        // characters, the eighth is overwritten and 7 remain.
        buffer[buffer_size - 1] = '\0';
    }
    return KavoInputTextBuf(label, buffer, static_cast<size_t>(buffer_size), 0);
}

// The colour must point to four floats, since all of them are read. Only a null pointer can be
// detected here, not a shorter array.
void gui_text_colored(const float* rgba, const char* format, ...) {
    if (rgba == nullptr || format == nullptr || !gui_call_open()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = gui_vformat(format, args);
    va_end(args);
    ImGui::TextColored(ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]), "%s", text.c_str());
}

void gui_tooltip(const char* format, ...) {
    if (format == nullptr || !gui_call_open()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = gui_vformat(format, args);
    va_end(args);
    KavoTooltip("%s", text.c_str());
}

void gui_graph(const char* label, const float* values, int32_t count, float min, float max) {
    if (values == nullptr || count <= 0 || label == nullptr || !gui_call_open()) {
        return;
    }
    // The addresses are those of this function's own parameters, so an adjusted range applies to
    // this one drawing and does not reach the plug-in.
    plugin_graph_range(values, count, &min, &max);
    // The group makes label and plot count as one item, so a same_line or a hover test that
    // follows refers to both together. BeginGroup with EndGroup, and PushItemWidth with
    // PopItemWidth, must stay paired.
    ImGui::BeginGroup();
    KavoLabel("%s", KavoVisibleLabel(label).c_str());
    KavoSameLineAt(KavoGuiScale(140));
    ImGui::PushItemWidth(KavoGuiScale(235));
    // The "##" prefix keeps Dear ImGui from showing a label of its own, as the label is already
    // drawn on the left. The stride of one float expects the values to be tightly packed.
    ImGui::PlotLines("##gui_graph", values, count, 0, nullptr, min, max, ImVec2(0, 0), sizeof(float));
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

// A NaN or infinite width would spoil the layout position of everything drawn after it, so it is
// ignored. A width of 0 makes Dear ImGui use the style's indent spacing, so it still indents.
void gui_indent(float width) {
    if (gui_call_open() && std::isfinite(width)) {
        ImGui::Indent(width);
    }
}

// Widths are not tracked, so the plug-in has to undo an indent with the same width.
void gui_unindent(float width) {
    if (gui_call_open() && std::isfinite(width)) {
        ImGui::Unindent(width);
    }
}

bool gui_color_edit3(const char* label, float rgb[3]) {
    return label != nullptr && rgb != nullptr && gui_call_open() && KavoColorEdit3(label, rgb, 0);
}

bool gui_color_edit4(const char* label, float rgba[4]) {
    return label != nullptr && rgba != nullptr && gui_call_open() &&
           KavoColorEdit4(label, rgba, ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
}

} // namespace

void plugin_graph_range(const float* values, i32 count, float* min, float* max) {
    // A range is used as given unless its ends nearly coincide or are reversed. Passing 0 and 10
    // keeps both, while 0 and 0 asks for a range taken from the values.
    if (!(std::fabs(*min - *max) < 1.1920929e-4f || *min > *max)) {
        return;
    }
    // Both start at the opposite extreme, so the first number replaces them, and fmin and fmax
    // return the other operand when one is NaN. Values 1, 3 and 5 give a minimum of 1 and a
    // maximum of 6, which leaves a fifth of the peak as headroom.
    float lo = 3.4028235e38f, hi = -3.4028235e38f; // NaN values are passed over
    for (i32 i = 0; i < count; ++i) {
        lo = std::fmin(lo, values[i]);
        hi = std::fmax(hi, values[i]);
    }
    *min = lo;
    *max = hi * 1.2f;
}

// Only the widget slots are written and the rest of the record is left alone. Assignment goes by
// field name, so the order here need not match the slot order that the capture copy relies on.
void build_gui_widget_block(KavoPluginGuiParams_s& r) {
    r.label = gui_label;
    r.button = gui_button;
    r.inactive_button = gui_inactive_button;
    r.combo = gui_combo;
    r.inactive_combo = gui_inactive_combo;
    r.slider_int = gui_slider_int;
    r.slider_float = gui_slider_float;
    r.slider_float_fixed = gui_slider_float_fixed;
    r.checkbox = gui_checkbox;
    r.tree_node = gui_tree_node;
    r.tree_pop = gui_tree_pop;
    r.drag_int = gui_drag_int;
    r.drag_int2 = gui_drag_int2;
    r.plugin_entity_gui_drag_float = gui_drag_float;
    r.drag_float2 = gui_drag_float2;
    r.drag_float3 = gui_drag_float3;
    r.drag_float4 = gui_drag_float4;
    r.drag_float5 = gui_drag_float5;
    r.same_line = gui_same_line;
    r.input_text = gui_input_text;
    r.text_colored = gui_text_colored;
    r.drag_int3 = gui_drag_int3;
    r.drag_int4 = gui_drag_int4;
    r.drag_int5 = gui_drag_int5;
    r.tooltip_if_last_item_hovered = gui_tooltip;
    r.graph = gui_graph;
    r.indent = gui_indent;
    r.unindent = gui_unindent;
    r.color_edit3 = gui_color_edit3;
    r.color_edit4 = gui_color_edit4;
}

// The source record's block holds the gui record's slots 0xb8..0x1a0 in the
// same order, 0x90 bytes further on.
static_assert(sizeof(KavoVideoCaptureGuiParams_s::gui_functions) ==
                  offsetof(KavoPluginGuiParams_s, color_edit4) + sizeof(void*) - offsetof(KavoPluginGuiParams_s, label),
              "the capture record's widget block holds every widget slot");
// With the label slot at 0xb8 in the gui record, the block has to start at 0x148 in the capture
// record. A field inserted before either block stops the build here instead of shifting the
// functions a plug-in calls.
static_assert(offsetof(KavoVideoCaptureGuiParams_s, gui_functions) == offsetof(KavoPluginGuiParams_s, label) + 0x90,
              "the capture record's widget block sits 0x90 bytes further on");

void build_capture_gui_widget_block(KavoVideoCaptureGuiParams_s& r) {
    // The widgets are built in a temporary gui record and copied as one run of bytes, so both
    // records get their functions from a single list. Zeroing it first means that a slot
    // build_gui_widget_block does not set reaches the source as null and not as garbage.
    KavoPluginGuiParams_s gui;
    std::memset(static_cast<void*>(&gui), 0, sizeof(gui));
    build_gui_widget_block(gui);
    // The run starts at label and ends with color_edit4. From 0xb8 up to and including the 8-byte
    // slot at 0x1a0 that is 0xf0 bytes, or 30 pointers.
    std::memcpy(static_cast<void*>(r.gui_functions), reinterpret_cast<const u8*>(&gui) + offsetof(KavoPluginGuiParams_s, label),
                sizeof(r.gui_functions));
}

// The order matters: the widget slots are filled before the source can call them, and the node
// count is taken before the callback so that a change can be noticed afterwards.
void run_source_gui_with_widgets(KavoVideoCaptureGuiParams_s& record, const std::function<void()>& call,
                                 const std::string& sourceName) {
    build_capture_gui_widget_block(record);
    const i32 openBefore = plugin_open_tree_nodes();
    {
        // The inner braces end the scope as soon as the callback returns, so a widget pointer the
        // source has stored draws nothing from then on. The cleanup below calls Dear ImGui
        // directly and does not need the flag.
        PluginGuiCallScope gui;
        call();
    }
    // Nodes the source left open (after a contained failure too) would
    // unbalance the host's panel.
    if (plugin_open_tree_nodes() != openBefore) {
        const i32 closed = pop_plugin_tree_nodes();
        if (closed > 0) {
            log_warning("src/entity/plugin_entity", "gui", __LINE__, "Video source %s left %d tree node(s) open",
                        sourceName.c_str(), closed);
        }
    }
}

// The earlier value is saved rather than assumed false, so a scope inside another one hands back
// true and only the outermost returns the thread to false. The flag is thread-local, so a scope
// must end on the thread that created it.
PluginGuiCallScope::PluginGuiCallScope() : previous_(t_pluginGuiOpen) {
    t_pluginGuiOpen = true;
}

PluginGuiCallScope::~PluginGuiCallScope() {
    t_pluginGuiOpen = previous_;
}

i32 plugin_open_tree_nodes() {
    return g_pluginOpenTreeNodes.load();
}

i32 pop_plugin_tree_nodes() {
    // Reading and resetting in one atomic step means that the same nodes cannot be claimed by two
    // callers. The whole count is taken, whichever plug-in opened the nodes.
    const i32 open = g_pluginOpenTreeNodes.exchange(0);
    // TreePop needs a current context, so without one only the count is reset. The pops must run
    // while the window in which the nodes were opened is still the current one.
    if (ImGui::GetCurrentContext() != nullptr) {
        for (i32 i = 0; i < open; ++i) {
            ImGui::TreePop();
        }
    }
    return open > 0 ? open : 0;
}

} // namespace Kavo
