// Index of this file:
//   [SECTION] File-local state and helpers
//   [SECTION] UI scale and metrics
//   [SECTION] Labels and tooltips
//   [SECTION] Buttons
//   [SECTION] Labelled widgets
//   [SECTION] Inactive variants
//   [SECTION] Sections
//   [SECTION] Composite editors
//   [SECTION] Pickers
//   [SECTION] Plots
//
// Search for "[SECTION]" to go from one to the next.

#include "gui/imgui_user.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "math/rotation.h"
#include "gui/gui_open_file.h"
#include "graphics/texture/texture.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/checked_cast.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/pod_ringbuf.h"
#include "window/imgui_compat.h"

namespace Kavo {

// [SECTION] File-local state and helpers

namespace {

// Atomic, so a scale stored on one thread can be read on another that is drawing. Sizes computed
// with KavoGuiScale follow a new value from the next call on.
std::atomic<float> gGuiScale{1.0f};
// While this is null, KavoOpenDocsPage does nothing and header_row leaves out its documentation
// button. The user pointer is handed back to the opener as it came.
KavoDocsOpener gDocsOpener = nullptr;
void* gDocsOpenerUser = nullptr;

// True from a KavoBeginSection that returned true until the matching KavoEndSection.
// tSectionWindow records whether that section also has a window for the end call to close. One
// pair per thread is enough because the asserts forbid nesting.
thread_local bool tSectionOpen = false;
thread_local bool tSectionWindow = false;

// The alpha is scaled along with the colour, so a factor of 0.8 also makes the text a little more
// transparent.
ImVec4 scaled(const Vec4& c, float f) { return ImVec4(c.x * f, c.y * f, c.z * f, c.w * f); }

// Grows the string as the input widget asks.
int string_resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        // This is where the string's own size catches up with the edited length. The resize may
        // move the characters to a new block, so Buf has to be fetched again afterwards; with the
        // old pointer the widget would go on writing to released memory.
        text->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

bool input_string(const char* id, std::string* text, ImGuiInputTextFlags flags, bool multiline,
                  const ImVec2& size) {
    // The flag is added here, so callers need not know about it; without it the widget could not
    // grow past the string's current capacity. The size passed below is capacity() + 1 because
    // ImGui counts the terminating NUL.
    flags |= ImGuiInputTextFlags_CallbackResize;
    // The widget edits the string's own storage (kept NUL-terminated by std::string).
    if (multiline) {
        return ImGui::InputTextMultiline(id, text->data(), text->capacity() + 1, size, flags, string_resize_callback,
                                         text);
    }
    return ImGui::InputText(id, text->data(), text->capacity() + 1, flags, string_resize_callback, text);
}

// Pushes one style variable and three colours. pop_tooltip_style removes exactly that many, so the
// two must be changed together.
void push_tooltip_style() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(KavoGuiScale(7), KavoGuiScale(4)));
    ImGui::PushStyleColor(ImGuiCol_Border, im(color_panel_light()));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.16f, 0.16f, 0.16f, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_Text, scaled(color_text(), 0.8f));
}

void pop_tooltip_style() {
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
}

// The common frame of the labelled widgets: group, column label, widget
// column, id, item width. `end_labelled` undoes it.
KavoItemProbe gKavoItemProbe = nullptr;
void* gKavoItemProbeUser = nullptr;
// Label of the row that begin_labelled opened, kept until end_labelled reports the widget to the
// probe. It is null for a row opened by hand, as in KavoInputIpAddress, and no report is made
// then.
const char* gKavoLabelledLabel = nullptr;

// The pushed label is what lets many rows use the same fixed id, such as "##drag_int"; two rows
// with the same label in one id scope would clash. `itemWidth` must have the same value in the
// matching end_labelled, or the item-width stack goes out of balance.
void begin_labelled(const char* label, bool itemWidth = true) {
    gKavoLabelledLabel = label;
    ImGui::BeginGroup();
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::PushID(label);
    if (itemWidth) {
        ImGui::PushItemWidth(KavoGuiWidgetWidth());
    }
}

void end_labelled(bool itemWidth = true) {
    // Reported before EndGroup: after that call the last item is the whole group, and the probe
    // would get a rectangle that includes the label.
    if (gKavoLabelledLabel != nullptr) {
        KavoProbeItem(gKavoLabelledLabel);
        gKavoLabelledLabel = nullptr;
    }
    if (itemWidth) {
        ImGui::PopItemWidth();
    }
    ImGui::PopID();
    ImGui::EndGroup();
}

// Pushes three colours; each caller removes them with PopStyleColor(3).
void push_transparent_buttons() {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
}

// The buffer must hold five bytes, up to four of UTF-8 and a NUL. The result points into it, so it
// is valid only as long as the caller's array.
const char* icon(char* buffer, unsigned codePoint) {
    ImTextCharToUtf8(buffer, codePoint);
    return buffer;
}

} // namespace

// [SECTION] UI scale and metrics

void KavoSetGuiScale(float scale) { gGuiScale.store(scale, std::memory_order_seq_cst); }
float KavoGetGuiScale() { return gGuiScale.load(); }
// Rounds down to whole pixels: at scale 1.25 a size of 235 becomes 293 instead of 293.75.
float KavoGuiScale(float value) { return std::floor(KavoGetGuiScale() * value); }
float KavoGuiWideWidth() { return KavoGuiScale(400); }
float KavoGuiRowHeight() { return KavoGuiScale(24); }
// At scale 1 a widget starts at x 140 and is 235 wide, so a row ends at 375 and fits into the 400
// that KavoBeginSection gives a detached window.
float KavoGuiLabelColumn() { return KavoGuiScale(140); }
float KavoGuiWidgetWidth() { return KavoGuiScale(235); }

// Keeps what ImGui would show and drops the id part: "Save Texture##_save_texture" gives "Save
// Texture", and "...###Path" gives "...". A label that begins with the marker gives an empty text,
// one without a marker comes back whole. The label must not be null.
std::string KavoVisibleLabel(const char* label) {
    const size_t n = std::strlen(label);
    if (n >= 3) {
        if (const char* p = std::strstr(label, "###")) {
            return std::string(label, static_cast<size_t>(p - label));
        }
    }
    if (n >= 2) {
        if (const char* p = std::strstr(label, "##")) {
            return std::string(label, static_cast<size_t>(p - label));
        }
    }
    return std::string(label, n);
}

void KavoSameLineAt(float x) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    // SameLine adds the group and column offsets to the position it is given. Subtracting them
    // first makes x count from the window's left edge, so the widget column lines up even though
    // most rows sit inside a BeginGroup.
    ImGui::SameLine(x - window->DC.ColumnsOffset.x - window->DC.GroupOffset.x, -1.0f);
}

bool KavoSameLineFromRight(float x) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return false;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float right = window->Pos.x + window->Size.x;
    // The previous item, one spacing and x must fit in front of the right edge. With a window from
    // 0 to 640, a spacing of 8 and x = 105, the previous item has to end before 527; the next one
    // then starts at 535. On false the cursor stays untouched and the caller should skip its item.
    if (window->DC.CursorPosPrevLine.x + style.ItemSpacing.x + x >= right) {
        return false;
    }
    // Does by hand what SameLine does: goes back to the previous line and restores its height and
    // text baseline, so later items align with it and the line keeps its full height.
    window->DC.CursorPos.y = window->DC.CursorPosPrevLine.y;
    window->DC.CurrLineSize = window->DC.PrevLineSize;
    window->DC.CurrLineTextBaseOffset = window->DC.PrevLineTextBaseOffset;
    window->DC.CursorPos.x = right - x;
    return true;
}

void KavoSetCursorX(float x) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    // Includes one item spacing, so x = 0 lands that far inside the window's left edge and not on
    // it. The scroll offset is subtracted so that the position moves with the content.
    window->DC.CursorPos.x = window->Pos.x - window->Scroll.x + window->DC.GroupOffset.x +
                             window->DC.ColumnsOffset.x + x + ImGui::GetStyle().ItemSpacing.x;
}

float KavoGetIndent() { return ImGui::GetCurrentWindow()->DC.Indent.x; }

// [SECTION] Labels and tooltips

namespace {

// The cut is made on the format, before the arguments go in, so a "##" that arrives through an
// argument is shown. The list is used up here, while va_start and va_end stay with the caller.
void label_in(const Vec4& color, const char* format, va_list args) {
    const std::string visible = KavoVisibleLabel(format);
    ImGui::PushStyleColor(ImGuiCol_Text, im(color));
    ImGui::TextV(visible.c_str(), args);
    ImGui::PopStyleColor();
}

} // namespace

void KavoLabel(const char* format, ...) {
    va_list args;
    va_start(args, format);
    label_in(color_text(), format, args);
    va_end(args);
}

void KavoLabelColored(const Vec4& color, const char* format, ...) {
    va_list args;
    va_start(args, format);
    label_in(color, format, args);
    va_end(args);
}

void KavoLabelPlain(const char* format, ...) {
    // The text is formatted once into the buffer, cut at 4095 bytes, and then passed through "%s".
    // A percent sign that came in with an argument is therefore not read as a format a second
    // time, and label and tooltip show the same text.
    const std::string visible = KavoVisibleLabel(format);
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), visible.c_str(), args);
    va_end(args);
    KavoLabel("%s", buffer);
    KavoTooltip("%s", buffer);
}

void KavoColumnLabel(const char* label, const Vec4& color) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    const ImVec2 p = window->DC.CursorPos;
    const std::string text = KavoVisibleLabel(label);
    const float width = std::ceil(ImGui::CalcTextSize(text.c_str()).x);
    const float drop = KavoGuiScale(4);
    // Lowers the text within its line, so that it sits level with the text inside the framed
    // widget that follows on the same row.
    window->DC.CurrLineTextBaseOffset += drop;
    const float indent = KavoGetIndent();
    // A label too wide for its column is clipped, and its full text moves to a tooltip. At scale 1
    // with an indent of 20, a text 130 wide reaches 150, beyond 140, and is cut 118 pixels from
    // its start, which leaves 2 free before the widget.
    if (width + indent > KavoGuiLabelColumn()) {
        ImGui::PushClipRect(p, ImVec2(p.x + KavoGuiLabelColumn() - indent - 2, p.y + KavoGuiScale(100)), true);
        ImGui::TextColored(im(color), "%s", text.c_str());
        // Must follow the text directly, because the tooltip belongs to whichever item was
        // submitted last.
        KavoTooltip("%s", text.c_str());
        ImGui::PopClipRect();
    } else {
        ImGui::TextColored(im(color), "%s", text.c_str());
    }
    window->DC.CurrLineTextBaseOffset -= drop;
}

void KavoTooltip(const char* format, ...) {
    // Tests the item submitted just before the call, so nothing else may be drawn in between.
    // Disabled items count as hovered too.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        return;
    }
    push_tooltip_style();
    ImGui::BeginTooltip();
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    ImGui::EndTooltip();
    pop_tooltip_style();
}

void KavoSetDocsOpener(KavoDocsOpener opener, void* user) {
    gDocsOpener = opener;
    gDocsOpenerUser = user;
}

void KavoOpenDocsPage(const char* page) {
    // A null page or a missing opener turns the call into nothing, so callers need not test for
    // either.
    if (gDocsOpener != nullptr && page != nullptr) {
        gDocsOpener(gDocsOpenerUser, page);
    }
}

void KavoTooltipWithDocs(const char* page, const char* format, ...) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        return;
    }
    push_tooltip_style();
    ImGui::BeginTooltip();
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    // Without a page this is a plain tooltip: neither the hint nor the click test is reached.
    if (page != nullptr) {
        ImGui::PushStyleColor(ImGuiCol_Text, scaled(color_accent(), 0.8f));
        ImGui::TextUnformatted("(Alt + Left click for documentation)");
        ImGui::PopStyleColor();
        const ImGuiIO& io = ImGui::GetIO();
        // Read only while the tooltip is up, so the click counts for the hovered item alone. The
        // `false` turns off repeat, which makes one press open the page once.
        if (io.KeysDown[342] && !io.KeySuper && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
            KavoOpenDocsPage(page);
        }
    }
    ImGui::EndTooltip();
    pop_tooltip_style();
}

void KavoSetItemProbe(KavoItemProbe probe, void* user) {
    gKavoItemProbe = probe;
    gKavoItemProbeUser = user;
}

// Passes on the rectangle of the last submitted item, in screen coordinates. Call it right after
// the widget and before EndGroup, or the rectangle belongs to something else. Without a probe it
// costs one comparison.
void KavoProbeItem(const char* label) {
    if (gKavoItemProbe != nullptr) {
        gKavoItemProbe(gKavoItemProbeUser, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
}

void KavoStatusMarker(const Vec4& color) {
    // Continues the row just drawn, at a fixed distance from the window's left edge, so the
    // markers of several rows stand under each other.
    KavoSameLineAt(KavoGuiScale(355));
    char glyph[5];
    ImGui::TextColored(im(color), "%s", icon(glyph, 0xF111));
}

// [SECTION] Buttons

bool KavoSquareButton(const char* label) {
    return ImGui::Button(label, ImVec2(KavoGuiScale(24), KavoGuiScale(24)));
}

bool KavoInactiveButton(const char* label, const ImVec2& size) {
    // Hover and press are painted in the normal button colour, so the button looks dead, yet it
    // remains a real button and still reports clicks. A caller that wants no action has to ignore
    // the result, as the file dialog does with its grey "Ok".
    const ImVec4 normal = ImGui::GetStyle().Colors[ImGuiCol_Button];
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, normal);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, normal);
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    return clicked;
}

bool KavoInactiveSquareButton(const char* label) {
    return KavoInactiveButton(label, ImVec2(KavoGuiScale(24), KavoGuiScale(24)));
}

// [SECTION] Labelled widgets

bool KavoCheckbox(const char* label, bool* value) {
    // Builds its own frame instead of using begin_labelled, since a check box needs no item width.
    // The label pushed as id keeps the fixed "##checkbox" unique per row, and the probe runs
    // inside the group so that it gets the box alone.
    ImGui::PushID(label);
    ImGui::BeginGroup();
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    const bool changed = ImGui::Checkbox("##checkbox", value);
    KavoProbeItem(label);
    ImGui::EndGroup();
    ImGui::PopID();
    return changed;
}

// Expands to several statements and ends in a return, so it must be the last thing in a function
// whose label parameter is named `label`. The widget call is pasted between begin and end and runs
// once, inside the row's id and item width.
#define KAVO_LABELLED(call)                                                                                    \
    begin_labelled(label);                                                                                     \
    const bool changed = (call);                                                                               \
    end_labelled();                                                                                            \
    return changed

bool KavoDragInt(const char* label, int* v, float speed, int min, int max, const char* format,
                 ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragInt("##drag_int", v, speed, min, max, format, flags));
}
bool KavoDragInt2(const char* label, int v[2], float speed, int min, int max, const char* format,
                  ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragInt2("##drag_int2", v, speed, min, max, format, flags));
}
bool KavoDragInt3(const char* label, int v[3], float speed, int min, int max, const char* format,
                  ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragInt3("##drag_int3", v, speed, min, max, format, flags));
}
bool KavoDragInt4(const char* label, int v[4], float speed, int min, int max, const char* format,
                  ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragInt4("##drag_int4", v, speed, min, max, format, flags));
}
bool KavoDragInt5(const char* label, int v[5], float speed, int min, int max, const char* format,
                  ImGuiSliderFlags flags) {
    // ImGui has no five-field drag for ints, so the generic form is used. It takes the type as a
    // tag and the bounds by address.
    KAVO_LABELLED(ImGui::DragScalarN("##drag_scalar_n", ImGuiDataType_S32, v, 5, speed, &min, &max, format, flags));
}
bool KavoDragFloat(const char* label, float* v, float speed, float min, float max, const char* format,
                   ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragFloat("##drag_float", v, speed, min, max, format, flags));
}
bool KavoDragFloat2(const char* label, float v[2], float speed, float min, float max, const char* format,
                    ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragFloat2("##drag_float2", v, speed, min, max, format, flags));
}
bool KavoDragVec2(const char* label, Vec2* v, float speed, float min, float max, const char* format,
                  ImGuiSliderFlags flags) {
    // The widget wants an array, so the vector is copied out and written back only after an edit.
    // KavoDragVec3 works the same way.
    float values[2] = {v->x, v->y};
    const bool changed = KavoDragFloat2(label, values, speed, min, max, format, flags);
    if (changed) {
        v->x = values[0];
        v->y = values[1];
    }
    return changed;
}
bool KavoDragFloat3(const char* label, float v[3], float speed, float min, float max, const char* format,
                    ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragFloat3("##drag_float3", v, speed, min, max, format, flags));
}
bool KavoDragVec3(const char* label, Vec3* v, float speed, float min, float max, const char* format,
                  ImGuiSliderFlags flags) {
    float values[3] = {v->x, v->y, v->z};
    const bool changed = KavoDragFloat3(label, values, speed, min, max, format, flags);
    if (changed) {
        *v = Vec3{values[0], values[1], values[2]};
    }
    return changed;
}
bool KavoDragFloat4(const char* label, float v[4], float speed, float min, float max, const char* format,
                    ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragFloat4("##drag_float4", v, speed, min, max, format, flags));
}
bool KavoDragFloat5(const char* label, float v[5], float speed, float min, float max, const char* format,
                    ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::DragScalarN("##drag_float_5", ImGuiDataType_Float, v, 5, speed, &min, &max, format, flags));
}
bool KavoDragDouble(const char* label, double* v, float speed, double min, double max, const char* format,
                    ImGuiSliderFlags flags) {
    // The generic form edits the double in place, so it keeps its full precision, unlike the float
    // copies in drag_doubles.
    KAVO_LABELLED(ImGui::DragScalar("##drag_double", ImGuiDataType_Double, v, speed, &min, &max, format, flags));
}

namespace {
// Edits float copies of the doubles. As long as nothing changes, the originals keep their full
// precision; a change to one field writes all N back, so the others are rounded to float as well.
// N must match the length of the array behind v.
template <int N>
bool drag_doubles(const char* label, double* v, float speed, float min, float max, const char* format,
                  const char* id) {
    float copy[N];
    for (int i = 0; i < N; ++i) {
        copy[i] = static_cast<float>(v[i]);
    }
    begin_labelled(label);
    const bool changed = ImGui::DragScalarN(id, ImGuiDataType_Float, copy, N, speed, &min, &max, format,
                                            ImGuiSliderFlags_AlwaysClamp);
    end_labelled();
    if (changed) {
        for (int i = 0; i < N; ++i) {
            v[i] = static_cast<double>(copy[i]);
        }
    }
    return changed;
}
} // namespace

bool KavoDragDouble3(const char* label, double v[3], float speed, float min, float max, const char* format) {
    return drag_doubles<3>(label, v, speed, min, max, format, "##drag_float3");
}
bool KavoDragDouble4(const char* label, double v[4], float speed, float min, float max, const char* format) {
    return drag_doubles<4>(label, v, speed, min, max, format, "##drag_float4");
}
bool KavoSliderInt(const char* label, int* v, int min, int max, const char* format, ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::SliderInt("##slider_int", v, min, max, format, flags));
}
bool KavoSliderFloat(const char* label, float* v, float min, float max, const char* format,
                     ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::SliderFloat("##slider_float", v, min, max, format, flags));
}
bool KavoSliderFloat3(const char* label, float v[3], float min, float max, const char* format,
                      ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::SliderFloat3("##slider_float3", v, min, max, format, flags));
}
bool KavoSliderFloat4(const char* label, float v[4], float min, float max, const char* format,
                      ImGuiSliderFlags flags) {
    KAVO_LABELLED(ImGui::SliderFloat4("##slider_float4", v, min, max, format, flags));
}

bool KavoCombo(const char* label, int* current, KavoComboItemGetter getter, void* data, int count) {
    // The colour has to be in place before the combo is submitted, because its open list is drawn
    // as a popup within that call. The getter is called for the rows and must accept any index
    // from 0 to count - 1.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    begin_labelled(label);
    const bool changed = ImGui::Combo("##combo", current, getter, data, count, -1);
    end_labelled();
    ImGui::PopStyleColor();
    return changed;
}

bool KavoComboStrings(const char* label, int* current, const std::vector<std::string>& items) {
    // The lambda captures nothing, so it converts to the plain function pointer ImGui expects, and
    // the vector travels through the void pointer. The const_cast further down only serves that
    // parameter type; the getter just reads.
    auto getter = [](void* data, int index, const char** text) {
        *text = static_cast<const std::vector<std::string>*>(data)->at(static_cast<size_t>(index)).c_str();
        return true;
    };
    return KavoCombo(label, current, getter, const_cast<std::vector<std::string>*>(&items),
                     static_cast<int>(items.size()));
}

bool KavoComboCStrings(const char* label, int* current, const char* const items[], int count) {
    auto getter = [](void* data, int index, const char** text) {
        *text = static_cast<const char* const*>(data)[index];
        return true;
    };
    return KavoCombo(label, current, getter, const_cast<const char**>(items), count);
}

bool KavoComboStringValue(const char* label, std::string* value, const std::vector<std::string>& items) {
    // Stays -1 when the value is not in the list: the combo then has no current row, and the value
    // is left alone until the user picks one. With duplicates the last match wins, since the loop
    // does not stop at the first.
    int current = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == *value) {
            current = static_cast<int>(i);
        }
    }
    if (KavoComboStrings(label, &current, items)) {
        *value = items.at(static_cast<size_t>(current));
        return true;
    }
    return false;
}

bool KavoInputText(const char* label, std::string* text, ImGuiInputTextFlags flags) {
    KAVO_LABELLED(input_string("##input_text", text, flags, false, ImVec2(0, 0)));
}

bool KavoInputTextBuf(const char* label, char* buffer, size_t size, ImGuiInputTextFlags flags) {
    KAVO_LABELLED(ImGui::InputText("##input_text", buffer, size, flags));
}

bool KavoInputTextMultiline(const char* label, std::string* text, ImGuiInputTextFlags flags) {
    // The height is 3.5 text lines: with a 16-pixel font the box is 56 pixels high. The
    // KavoInputTextMultilineBuf box uses the same measure.
    const ImVec2 size(KavoGuiWidgetWidth(), 3.5f * ImGui::GetFontSize());
    KAVO_LABELLED(input_string("", text, flags, true, size));
}

bool KavoInputTextMultilineBuf(const char* label, char* buffer, size_t size, ImGuiInputTextFlags flags) {
    const ImVec2 box(KavoGuiWidgetWidth(), 3.5f * ImGui::GetFontSize());
    KAVO_LABELLED(ImGui::InputTextMultiline("", buffer, size, box, flags));
}

bool KavoColorEdit3(const char* label, float color[3], ImGuiColorEditFlags flags) {
    // Meant for the picker popup that the colour square opens, so it is pushed around the whole
    // row and popped after it. KavoColorEdit4 does the same.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    begin_labelled(label);
    const bool changed = ImGui::ColorEdit3("##color_edit3", color, flags);
    end_labelled();
    ImGui::PopStyleColor();
    return changed;
}

bool KavoColorEdit4(const char* label, float color[4], ImGuiColorEditFlags flags) {
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    begin_labelled(label);
    const bool changed = ImGui::ColorEdit4("##color_edit4", color, flags);
    end_labelled();
    ImGui::PopStyleColor();
    return changed;
}

namespace {
// Accepts exactly four numbers from 0 to 255, separated by dots. Leading zeros pass within three
// digits, so "007" counts as 7.
bool is_ipv4_text(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t digits = 0;
        unsigned value = 0;
        // Reads up to four digits, one more than allowed, so that the test below can see and
        // reject a number that is too long. The limit also keeps `value` from overflowing.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        // No digits covers the empty text as well as a doubled or trailing dot: after "1.2." the
        // loop runs once more at the end of the text, finds nothing and fails.
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        ++parts;
        if (i == text.size()) {
            break;
        }
        // After the fourth number nothing may follow, not even a dot. "1.2.3" gets past this test
        // and fails at the end with three parts.
        if (text[i] != '.' || parts == 4) {
            return false;
        }
        ++i;
    }
    return parts == 4;
}
} // namespace

bool KavoInputIpAddress(const char* label, std::string* text, ImGuiInputTextFlags flags) {
    // Opens the row by hand, because the text colour must apply to the field but not to the label;
    // end_labelled then closes it. The colour only shows whether the text is a full address:
    // incomplete text is still edited and stored, so callers have to check it themselves.
    ImGui::BeginGroup();
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::PushID(label);
    ImGui::PushItemWidth(KavoGuiWidgetWidth());
    ImGui::PushStyleColor(ImGuiCol_Text, im(is_ipv4_text(*text) ? color_accent() : color_accent_muted()));
    const bool changed = input_string("##input_text", text, flags, false, ImVec2(0, 0));
    ImGui::PopStyleColor();
    end_labelled();
    return changed;
}

bool KavoDragPercent(const char* label, float* fraction, float min, float max, const char* format) {
    // The stored value is a fraction, while the field and its bounds are in percent: 0.25 is shown
    // as 25, and dragging it to 30 stores 0.3. The fraction is rewritten only after an edit, so
    // the round trip does not disturb it otherwise.
    float percent = *fraction * 100.0f;
    if (KavoDragFloat(label, &percent, 0.1f, min, max, format, 0)) {
        *fraction = percent * 0.01f;
        return true;
    }
    return false;
}

// [SECTION] Inactive variants

void KavoInactiveCheckbox(const char* label, bool value) {
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_CheckMark, im(color_grey()));
    KavoColumnLabel(label, color_grey());
    KavoSameLineAt(KavoGuiLabelColumn());
    // Edits the by-value parameter, so a click flips a copy that is dropped on return, and the
    // next frame shows the caller's value again.
    ImGui::Checkbox("##KavoInactiveCheckbox", &value);
    ImGui::PopStyleColor();
    ImGui::EndGroup();
}

void KavoInactiveCombo(const char* label, const char* text) {
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    KavoColumnLabel(label, color_grey());
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::PushID(label);
    ImGui::PushItemWidth(KavoGuiWidgetWidth());
    // The list holds just the given text, or nothing when it is null. The index is local, so
    // whatever the user does in the list has no lasting effect.
    int current = 0;
    const char* items[1] = {text};
    ImGui::Combo("", &current, items, text != nullptr ? 1 : 0);
    ImGui::PopItemWidth();
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::EndGroup();
}

void KavoInactiveDragInt(const char* label, int value) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    // The speed of 0 keeps dragging from moving the number, and anything typed into the field
    // changes only the by-value parameter. KavoInactiveDragFloat relies on the same two points.
    KavoDragInt(label, &value, 0.0f, value, value, "%d", ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleColor();
}

void KavoInactiveDragFloat(const char* label, float value, const char* format) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    KavoDragFloat(label, &value, 0.0f, value, value, format, ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleColor();
}

void KavoInactiveTreeNode(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    // NoTreePushOnOpen means that the caller must not call TreePop, whether the node looks open or
    // not; its state is not reported.
    ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_NoTreePushOnOpen);
    ImGui::PopStyleColor();
}

void KavoInactiveCollapsingHeader(const char* label, ImGuiTreeNodeFlags flags) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    // Gives a tree node the frame of a collapsing header, so that it keeps the header's look in
    // grey. The caller's flags are kept, which header_row needs to lay its buttons over it.
    ImGui::TreeNodeEx(label, flags | ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                                 ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_FramePadding);
    ImGui::PopStyleColor();
}

void KavoInactiveMenuItem(const char* label, const char* shortcut) {
    ImGui::PushStyleColor(ImGuiCol_Text, im(color_grey()));
    // Submitted as enabled and only coloured grey. The click result is dropped, so choosing the
    // item triggers nothing.
    ImGui::MenuItem(label, shortcut, false, true);
    ImGui::PopStyleColor();
}

// [SECTION] Sections

namespace {
// The header's buttons sit at its right end; A is the width left on the line.
bool header_button(unsigned glyph, float fromRight) {
    // The offset is in unscaled units: with 375 pixels left and scale 1, an offset of 28 puts the
    // button at x 347. The button's id is its glyph, so callers need an id of their own around it.
    const float available = ImGui::GetContentRegionAvail().x;
    KavoSameLineAt(available - KavoGuiScale(fromRight));
    char text[5];
    return ImGui::Button(icon(text, glyph), ImVec2(KavoGuiScale(24), KavoGuiScale(24)));
}
} // namespace

namespace {
// The header row of a section or a toggle header: a collapsing header (greyed
// and never open when `inactive`), an optional documentation button and one
// button that flips *flag, showing setGlyph while it is set, else clearGlyph.
bool header_row(const char* label, bool inactive, const char* page, bool* flag, unsigned setGlyph,
                unsigned clearGlyph) {
    // Separates the glyph buttons of different headers, which would otherwise have the same ids.
    ImGui::PushID(label);
    bool open = false;
    if (inactive) {
        KavoInactiveCollapsingHeader(label, ImGuiTreeNodeFlags_AllowItemOverlap);
    } else {
        open = ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_AllowItemOverlap);
    }
    KavoProbeItem(label);
    KAVO_ITEM_ALLOW_OVERLAP_AFTER();
    // Read before the buttons are submitted, since they would become the last item. The value is
    // kept because the pop at the end must match the push even if the hover changes in between.
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        push_transparent_buttons();
    }
    // Short-circuit order matters: without a page or an opener, header_button is never reached and
    // no documentation button appears.
    if (page != nullptr && gDocsOpener != nullptr && header_button(0xE903, 28)) {
        KavoOpenDocsPage(page);
    }
    // The glyph is chosen before the flip, so the new one shows in the next frame. `open` was
    // settled above with the old value as well.
    if (header_button(*flag ? setGlyph : clearGlyph, 6)) {
        *flag = !*flag;
    }
    if (hovered) {
        ImGui::PopStyleColor(3);
    }
    ImGui::PopID();
    return open;
}
} // namespace

bool KavoBeginSection(const char* label, bool* detached, const char* page) {
    // Sections do not nest: a section still open on this thread stops here. When the call returns
    // true, the caller draws the content and calls KavoEndSection; after false it must do neither,
    // because that function asserts an open section.
    KAVO_ASSERT(!tSectionOpen);
    KAVO_ASSERT(!tSectionWindow);
    // The button inside may flip *detached, and the test below uses the new value. Detaching moves
    // the content into the window in the same frame. Attaching again shows nothing for one frame,
    // since the header was drawn inactive and returned false.
    const bool open = header_row(label, *detached, page, detached, 0xE8CB, 0xE869);

    if (*detached) {
        // The settings for the next window have to come before Begin. The width is fixed and the
        // height may range from 100 scaled units upwards; the position applies only on first use,
        // so a window the user has moved stays where it is.
        ImGui::SetNextWindowBgAlpha(0.7f);
        ImGui::SetNextWindowSizeConstraints(ImVec2(KavoGuiWideWidth(), KavoGuiScale(100)),
                                            ImVec2(KavoGuiWideWidth(), 9999));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, KavoGuiScale(1));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, KavoGuiScale(4));
        ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(450), KavoGuiScale(75)), ImGuiCond_FirstUseEver, ImVec2(0, 0));
        tSectionWindow = false;
        // The window's close button clears *detached, which brings the section back under its
        // header in the next frame.
        if (ImGui::Begin(label, detached, 0)) {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, KavoGuiScale(1));
            tSectionWindow = true;
        } else {
            // Begin returns false for a collapsed window, but End is still required. The two style
            // variables pushed above go here, because KavoEndSection will not run for this
            // section.
            ImGui::End();
            ImGui::PopStyleVar(2);
        }
    }
    // Content is wanted if either the header is open or the window is up; both can be true in the
    // frame in which the section is detached.
    tSectionOpen = open || tSectionWindow;
    return tSectionOpen;
}

void KavoEndSection() {
    KAVO_ASSERT(tSectionOpen);
    tSectionOpen = false;
    if (tSectionWindow) {
        // Undoes KavoBeginSection in reverse order: the variable pushed inside the window, the
        // window, then the two pushed before Begin. An attached section has pushed nothing and
        // skips all this.
        ImGui::PopStyleVar();
        ImGui::End();
        ImGui::PopStyleVar(2);
        tSectionWindow = false;
    }
}

bool KavoToggleHeader(const char* label, bool* on) {
    // While *on is false the header is grey and reports closed. Switching it on therefore shows
    // the content one frame later at the earliest, and no documentation button is drawn because
    // the page is null.
    return header_row(label, !*on, nullptr, on, 0xE840, 0xE8CB);
}

void KavoDocsButton(const char* page) {
    // Looks at the item before the button, so it has to come ahead of SameLine and the button. The
    // button's background vanishes while that item is hovered, and the stored value keeps push and
    // pop in step.
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        push_transparent_buttons();
    }
    ImGui::SameLine();
    ImGui::PushID(page);
    // Without vertical padding, and aligned to the text baseline, the button is no taller than a
    // line of text and does not push the row apart.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
    char text[5];
    if (ImGui::ButtonEx(icon(text, 0xE903), ImVec2(KavoGuiScale(27), 0), ImGuiButtonFlags_AlignTextBaseLine)) {
        KavoOpenDocsPage(page);
    }
    ImGui::PopStyleVar();
    if (hovered) {
        ImGui::PopStyleColor(3);
    }
    ImGui::PopID();
}

// [SECTION] Composite editors

bool KavoDragFloat3Average(const char* label, float v[3], bool* locked, float speed, float min, float max,
                           const char* format, ImGuiSliderFlags flags) {
    ImGui::BeginGroup();
    // The address of the lock flag is the id, so rows with equal labels stay apart as long as each
    // has its own flag.
    ImGui::PushID(locked);
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame = ImGui::GetFrameHeight();
    // The fields give up the room for the gap and the lock button, which is one frame height plus
    // 3 units wide, so the row still ends where other widgets end.
    ImGui::PushItemWidth(KavoGuiWidgetWidth() - frame - style.ItemInnerSpacing.x - KavoGuiScale(3));
    bool changed = false;
    if (*locked) {
        // Locked, a single field edits the average and all three values are scaled by the same
        // factor. From {1, 2, 3} the average is 2; dragging it to 3 gives the factor 1.5 and {1.5,
        // 3, 4.5}.
        const float average = (v[0] + v[1] + v[2]) / 3.0f;
        float edited = average;
        changed = ImGui::DragFloat("##drag_float_average", &edited, speed, min, max, format, flags);
        // With a zero average the ratio is undefined: the edit is ignored.
        if (changed && average != 0.0f) {
            // A target of zero would turn all three values into zero and lose their proportions
            // for good, so a tiny value stands in for it.
            const float target = std::fabs(edited) > 0.000001f ? edited : 0.0000001f;
            const float factor = target / average;
            for (int i = 0; i < 3; ++i) {
                v[i] *= factor;
            }
        }
    } else {
        changed = ImGui::DragFloat3("##drag_float3", v, speed, min, max, format, flags);
        // A zero would stay zero under any factor in the locked mode. It is therefore replaced by
        // a tiny value, and this happens in each unlocked frame, even when the user has edited
        // nothing.
        for (int i = 0; i < 3; ++i) {
            if (v[i] == 0.0f) {
                v[i] = 0.0000001f;
            }
        }
    }
    ImGui::PopItemWidth();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    char text[5];
    if (ImGui::Button(icon(text, *locked ? 0xF023 : 0xF09C), ImVec2(KavoGuiScale(3) + frame, frame))) {
        *locked = !*locked;
    }
    ImGui::PopID();
    ImGui::EndGroup();
    return changed;
}

bool KavoEulerRotationEdit(const char* label, Rotation* rotation, RotationOrder* order) {
    // The fields below edit `values` directly as degrees, so a rotation of another kind is
    // converted first. This changes the caller's object even if the user edits nothing.
    if (rotation->kind != 2) {
        const Vec3 degrees = rotation->toEulerDeg();
        *rotation = Rotation::fromEulerDeg(degrees);
    }
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    // Without an order there is nothing to switch, so an ordinary labelled row is enough. Equal
    // bounds of 0 mean no limits to ImGui, so angles may run past 360.
    if (order == nullptr) {
        return KavoDragFloat3(label, rotation->values, 0.1f, 0.0f, 0.0f, "%.1f°", clamp);
    }
    ImGui::BeginGroup();
    ImGui::PushID(rotation);
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves 35 units plus the gap for the button that shows the order and swaps it on a click.
    ImGui::PushItemWidth(KavoGuiWidgetWidth() - style.ItemInnerSpacing.x - KavoGuiScale(35));
    const bool changed = ImGui::DragFloat3("", rotation->values, 0.1f, 0.0f, 0.0f, "%.1f°", clamp);
    ImGui::PopItemWidth();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (*order == RotationOrder::x_y_z) {
        if (ImGui::Button("XYZ")) {
            *order = RotationOrder::z_y_x;
        }
    } else if (*order == RotationOrder::z_y_x) {
        if (ImGui::Button("ZYX")) {
            *order = RotationOrder::x_y_z;
        }
    }
    KavoTooltip("Euler Rotation Order");
    ImGui::PopID();
    ImGui::EndGroup();
    return changed;
}

bool KavoCameraSelector(const char* label, i32* selectedId, const Config::PanoramaVideoSettings& settings) {
    // Row 0 stands for no selection and row i + 1 for streams[i]. With the ids 7 and 9, a selected
    // 9 shows row 2, and picking row 1 stores 7. A stream without a name is listed by its id.
    std::vector<std::string> names;
    names.reserve(settings.streams.size() + 1);
    names.emplace_back("No selection");
    // An id that matches no stream shows "No selection", but *selectedId keeps its value until the
    // user picks a row.
    int current = 0;
    for (size_t i = 0; i < settings.streams.size(); ++i) {
        const Config::PanoramaVideoStream& stream = settings.streams[i];
        names.push_back(stream.name.empty() ? std::to_string(stream.id) : stream.name);
        if (stream.id == *selectedId) {
            current = KAVO_CAST(i32, i + 1);
        }
    }
    if (!KavoComboStrings(label, &current, names)) {
        return false;
    }
    *selectedId = current == 0 ? -1 : settings.streams.at(static_cast<size_t>(current - 1)).id;
    return true;
}

bool KavoRotationEdit(const char* label, float q[4]) {
    // The order in q is w, x, y, z. The three angles describe turns about x, y and z whose
    // quaternions multiply in that order, as at the end of the function.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double u = w * w + x * x + y * y + z * z;
    const double t = x * z + w * y;
    double angles[3];
    // For a unit q, 2t is the sine of the y angle. Near 90 degrees the x and z turns can't be told
    // apart, so x is set to 0 and z takes the whole turn. The limit lies at about 86.4 degrees,
    // the arcsine of 0.998. For q = (0.7071, 0, 0.7071, 0), t is 0.5 and the angles are 0, 90, 0.
    if (t > 0.499 * u) {
        angles[0] = 0;
        angles[1] = M_PI / 2;
        angles[2] = 2 * std::atan2(x, w);
    } else if (t < -0.499 * u) {
        angles[0] = 0;
        angles[1] = -M_PI / 2;
        angles[2] = -2 * std::atan2(x, w);
    } else {
        // The general formulas take q to be of unit length.
        angles[0] = std::atan2(2 * (w * x - y * z), 1 - 2 * (x * x + y * y));
        angles[1] = std::asin(2 * t);
        angles[2] = std::atan2(2 * (w * z - x * y), 1 - 2 * (y * y + z * z));
    }
    float degrees[3];
    for (int i = 0; i < 3; ++i) {
        degrees[i] = static_cast<float>(angles[i] * 180.0 / M_PI);
    }
    // q is rewritten only after an edit, so the conversion to degrees and back can't make it drift
    // from frame to frame.
    if (!KavoDragFloat3(label, degrees, 0.1f, 0.0f, 0.0f, "%.01f°", ImGuiSliderFlags_AlwaysClamp)) {
        return false;
    }
    // q = qx * qy * qz (Hamilton products).
    double r[4] = {1, 0, 0, 0};
    // Starts from the identity and multiplies one axis after the other from the right. Each factor
    // uses half the angle: 90 degrees about y gives a = (0.7071, 0, 0.7071, 0). The result has
    // unit length apart from rounding, whatever length q had before.
    for (int axis = 0; axis < 3; ++axis) {
        const double h = degrees[axis] * M_PI / 180.0 * 0.5;
        double a[4] = {std::cos(h), 0, 0, 0};
        a[1 + axis] = std::sin(h);
        // Computed into a separate array, because each component needs all four old values of r.
        const double p[4] = {r[0] * a[0] - r[1] * a[1] - r[2] * a[2] - r[3] * a[3],
                             r[0] * a[1] + r[1] * a[0] + r[2] * a[3] - r[3] * a[2],
                             r[0] * a[2] - r[1] * a[3] + r[2] * a[0] + r[3] * a[1],
                             r[0] * a[3] + r[1] * a[2] - r[2] * a[1] + r[3] * a[0]};
        std::memcpy(r, p, sizeof(r));
    }
    for (int i = 0; i < 4; ++i) {
        q[i] = static_cast<float>(r[i]);
    }
    return true;
}

bool KavoInputTextWithColor(const char* label, std::string* text, float color[4]) {
    // The row edits an opaque colour, so the alpha is set to 1 on each call, whether or not the
    // user edits anything.
    color[3] = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, im(color_panel()));
    ImGui::BeginGroup();
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushItemWidth(KavoGuiWidgetWidth() - ImGui::GetFrameHeight() - style.ItemInnerSpacing.x);
    char id[32];
    std::snprintf(id, sizeof(id), "###_%s_text", label);
    bool changed = input_string(id, text, 0, false, ImVec2(0, 0));
    ImGui::PopItemWidth();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    std::snprintf(id, sizeof(id), "###_%s_color", label);
    // The |= makes sure that the colour square is submitted in a frame in which the text has
    // changed too; a short-circuiting || would drop it for that frame.
    changed |= ImGui::ColorEdit3(id, color,
                                 ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoTooltip |
                                     ImGuiColorEditFlags_NoLabel);
    ImGui::EndGroup();
    ImGui::PopStyleColor();
    return changed;
}

bool KavoDragFloatOption(const char* label, i32* kind, float* value, float switchOnValue, float speed, float min,
                         float max, const char* format, ImGuiSliderFlags flags) {
    ImGui::BeginGroup();
    // The address of `kind` is the id, which keeps the drag field's fixed id apart between
    // options.
    ImGui::PushID(kind);
    bool changed = false;
    // A kind of 1 means switched off; other values count as on. The box starts from a local that
    // is rebuilt on each call, so its state lives in *kind alone. Switching on stores kind 0 and
    // switchOnValue, switching off stores kind 1 and 0.
    if (*kind == 1) {
        bool on = false;
        if (KavoCheckbox(label, &on)) {
            *kind = 0;
            *value = switchOnValue;
            changed = true;
        }
    } else {
        bool on = true;
        if (KavoCheckbox(label, &on)) {
            *kind = 1;
            *value = 0.0f;
            changed = true;
        } else {
            // The drag field starts 28 units into the widget column, just past the check box, and
            // is narrower by the same amount. It is missing in the frame of the switch, because
            // that frame takes the branch above.
            KavoSameLineAt(KavoGuiScale(28) + KavoGuiLabelColumn());
            ImGui::PushItemWidth(KavoGuiWidgetWidth() - KavoGuiScale(28));
            changed = ImGui::DragFloat("##_kavo_drag_float_option", value, speed, min, max, format, flags);
            ImGui::PopItemWidth();
        }
    }
    ImGui::PopID();
    ImGui::EndGroup();
    return changed;
}

// The table is built on the first call and then shared; initialization of a function-local static
// runs once even if several threads arrive together. Row 0 is the inactive entry with code -1,
// which KavoKeyboardShortcutEdit relies on as its fallback.
const std::vector<KavoShortcutKey>& kavo_shortcut_keys() {
    static const std::vector<KavoShortcutKey> keys = [] {
        static std::vector<std::string> names; // storage of the generated names
        std::vector<std::pair<std::string, i32>> entries;
        entries.emplace_back("[Inactive]", -1);
        for (int d = 0; d <= 9; ++d) {
            // Names and codes run in step from here on: '7' gets 48 + 7 = 55 and 'C' gets 65 + 2 =
            // 67. Below, F5 gets 289 + 5 = 294 and KP_3 gets 320 + 3 = 323.
            entries.emplace_back(std::string(1, static_cast<char>('0' + d)), 48 + d);
        }
        for (int c = 0; c < 26; ++c) {
            entries.emplace_back(std::string(1, static_cast<char>('A' + c)), 65 + c);
        }
        const std::pair<const char*, i32> named[] = {
            {"Space", 32},     {"Apostrophe", 39},   {"Comma", 44},        {"Minus", 45},     {"Period", 46},
            {"Slash", 47},     {"Semicolon", 59},    {"Equal", 61},        {"LeftBracket", 91},
            {"Backslash", 92}, {"RightBracket", 93}, {"GraveAccent", 96},  {"Escape", 256},   {"Enter", 257},
            {"Tab", 258},      {"Backspace", 259},   {"Insert", 260},      {"Delete", 261},   {"Right", 262},
            {"Left", 263},     {"Down", 264},        {"Up", 265},          {"PageUp", 266},   {"PageDown", 267},
            {"Home", 268},     {"End", 269},         {"PrintScreen", 283}};
        for (const auto& [name, code] : named) {
            entries.emplace_back(name, code);
        }
        for (int f = 1; f <= 12; ++f) {
            entries.emplace_back("F" + std::to_string(f), 289 + f);
        }
        for (int k = 0; k <= 9; ++k) {
            entries.emplace_back("KP_" + std::to_string(k), 320 + k);
        }
        const std::pair<const char*, i32> keypad[] = {{"KPDecimal", 330}, {"KPDivide", 331}, {"KPMultiply", 332},
                                                      {"KPSubtract", 333}, {"KPAdd", 334},   {"KPEnter", 335},
                                                      {"KPEqual", 336}};
        for (const auto& [name, code] : keypad) {
            entries.emplace_back(name, code);
        }
        names.reserve(entries.size());
        std::vector<KavoShortcutKey> out;
        for (const auto& [name, code] : entries) {
            names.push_back(name);
        }
        // A second loop, because the table keeps raw c_str() pointers into `names`. They are taken
        // once that vector is complete; adding another name later could move the strings and leave
        // the pointers dangling.
        for (size_t i = 0; i < entries.size(); ++i) {
            out.push_back(KavoShortcutKey{names[i].c_str(), entries[i].second});
        }
        return out;
    }();
    return keys;
}

bool KavoKeyboardShortcutEdit(const char* label, Config::KeyboardShortcut* shortcut) {
    ImGui::PushID(shortcut);
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    const float keyWidth = KavoGuiScale(100);
    const float gap = KavoGuiScale(9);
    const float box = KavoGuiScale(34);
    const auto& keys = kavo_shortcut_keys();
    // A key that is not in the table shows as row 0, "[Inactive]", and the shortcut is left as it
    // is until the user picks something.
    int current = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].code == static_cast<i32>(shortcut->key)) {
            current = static_cast<int>(i);
        }
    }
    ImGui::PushItemWidth(keyWidth);
    auto getter = [](void* data, int index, const char** text) {
        *text = static_cast<const std::vector<KavoShortcutKey>*>(data)->at(static_cast<size_t>(index)).name;
        return true;
    };
    bool changed = false;
    if (ImGui::Combo("###_kavo_keyboard_shortcut_key", &current, getter,
                     const_cast<std::vector<KavoShortcutKey>*>(&keys), static_cast<int>(keys.size()))) {
        // Turns the row back into a key code by way of the table; the row number itself is never
        // stored.
        shortcut->key = static_cast<Key>(keys[static_cast<size_t>(current)].code);
        changed = true;
    }
    ImGui::PopItemWidth();
    ImGui::PushItemWidth(box);
    bool* flags[4] = {&shortcut->ctrl_down, &shortcut->shift_down, &shortcut->alt_down, &shortcut->super_down};
    const char* ids[4] = {"###_kavo_keyboard_shortcut_ctrl", "###_kavo_keyboard_shortcut_shift",
                          "###_kavo_keyboard_shortcut_alt", "###_kavo_keyboard_shortcut_super"};
    const char* tips[4] = {"Ctrl", "Shift", "Alt", "Super"};
    for (int i = 0; i < 4; ++i) {
        // At scale 1 the first box stands at 140 + 100 + 9 = 249 and the others follow 34 apart,
        // at 283, 317 and 351.
        KavoSameLineAt(KavoGuiLabelColumn() + keyWidth + gap + static_cast<float>(i) * box);
        ImGui::Checkbox(ids[i], flags[i]);
        KavoTooltip("%s", tips[i]);
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
    return changed;
}

void KavoImageQuad(ImTextureID texture, const ImVec2& size, const ImVec2& uv1, const ImVec2& uv2,
                   const ImVec2& uv3, const ImVec2& uv4) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    const ImRect box(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    // Reserves the space before the visibility test, so the layout stays the same while the
    // picture is scrolled out of view and not drawn. The id 0 makes it an item without interaction
    // of its own.
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, 0)) {
        return;
    }
    // The corners go clockwise from the top left, so uv1 belongs to the top left, uv2 to the top
    // right, uv3 to the bottom right and uv4 to the bottom left. Swapping them turns or mirrors
    // the picture without another texture.
    window->DrawList->AddImageQuad(texture, box.Min, ImVec2(box.Max.x, box.Min.y), box.Max,
                                   ImVec2(box.Min.x, box.Max.y), uv1, uv2, uv3, uv4, IM_COL32_WHITE);
}

// [SECTION] Pickers

namespace {
enum class PickKind { open, save, folder };

bool picker(PickKind kind, const char* buttonLabel, const char* filters, GuiOpenFile& dialog,
            KavoPickedPath* picked, const char* title) {
    // An empty handle counts as Idle. Otherwise this call also draws the dialog for the frame, so
    // a picker has to be called each frame for its dialog to make progress.
    const u32 state = dialog ? dialog.draw() : GuiOpenFileResult::Idle;
    const bool pending = state == GuiOpenFileResult::Pending;
    bool clicked = false;
    if (pending) {
        KavoInactiveButton(buttonLabel);
    } else {
        clicked = ImGui::Button(buttonLabel);
    }
    // Replaces whatever dialog the handle held before. The answer can come in a later frame at the
    // earliest, so this one reports nothing. Folder pickers may pass null filters, since their
    // case does not read them.
    if (clicked) {
        const std::string name = title != nullptr ? title : buttonLabel;
        GuiOpenFileHost* host = gui_open_file_default_host();
        switch (kind) {
        case PickKind::open:
            dialog = GuiOpenFile::New::open(host, filters, name, "");
            break;
        case PickKind::save:
            dialog = GuiOpenFile::New::create(host, filters, name, "");
            break;
        case PickKind::folder:
            dialog = GuiOpenFile::New::pickFolder(host, name, "");
            break;
        }
        dialog.setTag(buttonLabel);
        return false;
    }
    // The tag lets several pickers share one handle: only the one whose button opened the dialog
    // takes the answer. getResult() then leaves Idle behind, so true is returned once per choice
    // and `picked` is filled only in that case.
    if (state == GuiOpenFileResult::Accepted && dialog && dialog.getTag() == buttonLabel) {
        GuiOpenFileResult result = dialog.getResult();
        picked->path = result.path;
        picked->relativePath = result.relativePath;
        if (kind == PickKind::folder) {
            picked->path += "/";
            picked->relativePath += "/";
        }
        return true;
    }
    return false;
}

void path_row(const char* label, const char* filters, GuiOpenFile& dialog, std::string* path, bool folder) {
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::BeginGroup();
    ImGui::PushID(label);
    // The field is 28 units narrower than usual, to make room for the button behind it.
    ImGui::PushItemWidth(KavoGuiWidgetWidth() - KavoGuiScale(28));
    input_string("", path, 0, false, ImVec2(0, 0));
    ImGui::PopItemWidth();
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    // Shows just "..." while the part after the marker makes the id, and with it the dialog's tag,
    // differ from row to row.
    const std::string button = std::string("...###") + label;
    KavoPickedPath picked;
    const bool chosen = folder ? picker(PickKind::folder, button.c_str(), nullptr, dialog, &picked, "Select Folder...")
                               : picker(PickKind::open, button.c_str(), filters, dialog, &picked, "Select File...");
    // Stores the path relative to the project folder when the choice lies inside it, else the full
    // path. Typed text goes straight into *path through input_string and is not converted.
    if (chosen) {
        *path = picked.relativePath;
    }
    ImGui::PopID();
    ImGui::EndGroup();
}
} // namespace

bool KavoFilePicker(const char* buttonLabel, const char* filters, GuiOpenFile& dialog, KavoPickedPath* picked,
                    const char* title) {
    return picker(PickKind::open, buttonLabel, filters, dialog, picked, title);
}

bool KavoSaveFilePicker(const char* buttonLabel, const char* filters, GuiOpenFile& dialog, KavoPickedPath* picked,
                        const char* title) {
    return picker(PickKind::save, buttonLabel, filters, dialog, picked, title);
}

bool KavoFolderPicker(const char* buttonLabel, GuiOpenFile& dialog, KavoPickedPath* picked, const char* title) {
    return picker(PickKind::folder, buttonLabel, "", dialog, picked, title);
}

void KavoInputFilePath(const char* label, const char* filters, GuiOpenFile& dialog, std::string* path) {
    path_row(label, filters, dialog, path, false);
}

void KavoInputFolderPath(const char* label, GuiOpenFile& dialog, std::string* path) {
    path_row(label, nullptr, dialog, path, true);
}

bool kavo_save_texture_png(const Texture& texture, const std::string& path, TextureRows rows) {
    // Only formats with three or four components can be written; any other is logged and refused
    // before anything is downloaded.
    const TextureFormat format = texture.getFormat();
    int components = 0;
    if (format == TextureFormat::RGB) {
        components = 3;
    } else if (format == TextureFormat::RGBA) {
        components = 4;
    } else {
        KAVO_LOG_ERROR("Can't save image with format: %s", texture_format_to_string(format));
        return false;
    }
    const Vec2i size = texture.getSize();
    // Rows are packed without padding: a 640 x 480 RGB picture has a stride of 1920 bytes and
    // needs 921600 in all. The PNG writer gets the same stride, so the two must stay in agreement.
    const size_t stride = static_cast<size_t>(size.x) * static_cast<size_t>(components);
    std::vector<u8> pixels(stride * static_cast<size_t>(size.y));
    Texture copy = texture;
    copy.download(Slice<u8>{pixels.data(), static_cast<i32>(pixels.size())});
    // An image file starts with the top row: a rendered texture's rows run
    // bottom-up and are reversed; an uploaded picture is written as it is.
    if (rows == TextureRows::BottomUp) {
        std::vector<u8> flipped(pixels.size());
        // Row 0 of the copy comes from the last row: with a height of 3 the sources are rows 2, 1
        // and 0. A second buffer is used, so no row is overwritten before it has been read.
        for (i32 row = 0; row < size.y; ++row) {
            std::memcpy(flipped.data() + static_cast<size_t>(row) * stride,
                        pixels.data() + static_cast<size_t>(size.y - 1 - row) * stride, stride);
        }
        pixels.swap(flipped);
    }
    EncodedFile png;
    // The encoder hands its output to EncodedFile::append, with `png` as the context pointer, and
    // returns 0 on failure. The file is written only after the encoding has succeeded, so a failed
    // one leaves the target path alone.
    if (stbi_write_png_to_func(EncodedFile::append, &png, size.x, size.y, components, pixels.data(),
                               static_cast<int>(stride)) == 0 ||
        !png.saveTo(path)) {
        KAVO_LOG_ERROR("Writing the image %s failed", path.c_str());
        return false;
    }
    return true;
}

void KavoSaveTextureButton(GuiOpenFile* dialog, const Texture& texture, TextureRows rows) {
    if (dialog == nullptr) {
        return;
    }
    // Read once per frame and used for both decisions below. While the dialog is pending, a grey
    // button with an id of its own holds the place.
    const u32 state = *dialog ? dialog->draw() : GuiOpenFileResult::Idle;
    if (state != GuiOpenFileResult::Pending) {
        const bool clicked = ImGui::Button("Save Texture##_save_texture");
        KavoProbeItem("Save Texture");
        if (clicked) {
            *dialog = GuiOpenFile::New::create(gui_open_file_default_host(), "png", "Save Texture", "");
        }
    } else {
        KavoInactiveButton("Save Texture##_save_texture_inactive");
    }
    if (state == GuiOpenFileResult::Accepted) {
        // Taking the result sets the dialog to Idle, so the texture is written once per answer. A
        // name without the ending gets it: "shot" becomes "shot.png".
        std::string path = dialog->getResult().path;
        if (!str_ends_with(path.c_str(), ".png")) {
            path += ".png";
        }
        kavo_save_texture_png(texture, path, rows);
    }
}

// Fits a preview into the screen next to the cursor without distorting or enlarging it. A texture
// without area gives a size of zero, which also keeps the divisions below away from zero.
Vec2 kavo_texture_preview_size(Vec2i texture, Vec2 cursor, Vec2 area, r32 maxWidth, r32 margin) {
    if (texture.x <= 0 || texture.y <= 0) {
        return Vec2{0.0f, 0.0f};
    }
    const r32 aspect = static_cast<r32>(texture.y) / static_cast<r32>(texture.x);
    // For a 2000 x 1000 texture, an area 1920 x 1080, the cursor at (800, 300) and a margin of 48,
    // the limits are maxWidth, 1072 and 2000. With a maxWidth of 4096 the width is 1072 and the
    // height 536. Close to the right edge the middle limit can turn negative, hence the clamp to
    // 0.
    r32 width = std::min({maxWidth, area.x - (cursor.x + margin), static_cast<r32>(texture.x)});
    width = std::max(width, 0.0f);
    r32 height = width * aspect;
    // The larger of the spaces above and below the cursor: with y = 300 of 1080 it is 1080 - 300 =
    // 780. A 1000 x 2000 texture would be 2000 high there, so it is cut to 780 and the width
    // follows as 390.
    const r32 room = std::max(area.y - std::min(cursor.y, area.y - cursor.y), 0.0f);
    if (height > room) {
        height = room;
        width = height / aspect;
    }
    return Vec2{width, height};
}

bool KavoTextureThumbnail(const Texture& texture) {
    // Sizes of zero are refused because the thumbnail's width is divided by the height.
    if (!texture.isValid() || texture.getWidth() <= 0 || texture.getHeight() <= 0) {
        return false;
    }
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.getGlNameConst()));
    const r32 height = KavoGuiScale(40.0f);
    // The height is fixed and the width follows the picture: 1920 x 1080 gives about 71 x 40 at
    // scale 1.
    ImGui::Image(id, ImVec2(height * static_cast<r32>(texture.getWidth()) / static_cast<r32>(texture.getHeight()), height));
    // Refers to the thumbnail just drawn, so it has to come before the tooltip. The return value
    // tells whether the large preview was shown.
    if (!ImGui::IsItemHovered()) {
        return false;
    }
    const ImVec2 cursor = ImGui::GetIO().MousePos;
    const ImVec2 area = ImGui::GetIO().DisplaySize;
    const Vec2 size = kavo_texture_preview_size(texture.getSize(), Vec2{cursor.x, cursor.y}, Vec2{area.x, area.y},
                                                KavoGuiScale(4096.0f), KavoGuiScale(48.0f));
    ImGui::BeginTooltip();
    ImGui::Image(id, ImVec2(size.x, size.y));
    ImGui::EndTooltip();
    return true;
}

// [SECTION] Plots

namespace {
// Index 0 is the oldest value. With a capacity of 8 and the head at 6, index 3 reads slot (6 + 3)
// % 8 = 1. The signature is the one PlotLines calls for each point, with the ring as its data
// pointer.
float ring_value(void* data, int index) {
    const auto* ring = static_cast<const PodRingbuf<r32>*>(data);
    return ring->data[(ring->head + index) % ring->capacity];
}
} // namespace

// Needs at least one value. Non-finite ones are left out of average and maximum, but `newest` is
// taken as it is: {1, NaN, 3} gives newest 3, average 2, maximum 3 and a finite count of 2.
KavoStats kavo_stats_of(const PodRingbuf<r32>& values) {
    KAVO_ASSERT(values.len > 0);
    KavoStats stats;
    stats.newest = values.data[(values.head + values.len - 1) % values.capacity];
    double sum = 0.0;
    // Starts at the lowest double, not at 0, so that a ring of negative values gets its true
    // maximum.
    double maximum = -DBL_MAX;
    for (i32 i = 0; i < values.len; ++i) {
        const double v = values.data[(values.head + i) % values.capacity];
        if (!std::isfinite(v)) {
            continue;
        }
        sum += v;
        maximum = std::max(maximum, v);
        ++stats.finiteCount;
    }
    // With no finite value at all, average and maximum keep the defaults of KavoStats, and the
    // division by zero is avoided.
    if (stats.finiteCount > 0) {
        stats.average = sum / static_cast<double>(stats.finiteCount);
        stats.maximum = maximum;
    }
    return stats;
}

void KavoGraph(const char* label, const PodRingbuf<r32>& values, float min, float max, bool fromZero) {
    // Equal or reversed bounds ask for a range taken from the data: values from 2 to 10 give 2 to
    // 12, a fifth of the largest value as headroom.
    if (std::fabs(min - max) < 0.00011920929f || min > max) {
        min = FLT_MAX;
        float largest = -FLT_MAX;
        for (i32 i = 0; i < values.len; ++i) {
            const float v = ring_value(const_cast<PodRingbuf<r32>*>(&values), i);
            min = std::min(min, v);
            largest = std::max(largest, v);
        }
        max = 1.2f * largest;
    }
    // Applied after both cases, so it also replaces a lower bound that the caller gave: the
    // example above becomes 0 to 12.
    if (fromZero) {
        min = 0.0f;
    }
    ImGui::BeginGroup();
    KavoColumnLabel(label, color_text());
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::PushItemWidth(KavoGuiWidgetWidth());
    // An empty ring plots a single zero on a fixed range. The bounds computed above are
    // meaningless in that case, because no value has replaced their starting points.
    if (values.len == 0) {
        const float zero = 0.0f;
        ImGui::PlotLines("##kavo_graph", &zero, 1, 0, nullptr, 0.0f, 1.0f);
    } else {
        ImGui::PlotLines("##kavo_graph", ring_value, const_cast<PodRingbuf<r32>*>(&values), values.len, 0, nullptr,
                         min, max);
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

void KavoStatsGraph(const char* name, const char* unit, const PodRingbuf<r32>& values, float scaleMax) {
    // Unlike KavoGraph this needs a ring that is not empty, because kavo_stats_of asserts it.
    const KavoStats stats = kavo_stats_of(values);
    KavoLabel("%s: %5.02f, avr: %5.02f, max: %5.02f %s", name, stats.newest, stats.average, stats.maximum, unit);
    KavoSetCursorX(0);
    // Spans the label column and the widget column. One spacing is taken off because
    // KavoSetCursorX(0) starts that far inside the window, so the right end matches the other
    // rows.
    ImGui::PushItemWidth(KavoGuiWidgetWidth() + KavoGuiLabelColumn() - ImGui::GetStyle().ItemSpacing.x);
    // A scaleMax of 0 or less means automatic: a maximum of 16 gives an upper end of 19.2. The
    // lower end is always 0.
    const float top = scaleMax > 0 ? scaleMax : static_cast<float>(1.2 * stats.maximum);
    ImGui::PlotLines("", ring_value, const_cast<PodRingbuf<r32>*>(&values), values.len, 0, nullptr, 0.0f, top);
    ImGui::PopItemWidth();
}

void KavoLevelMeter(float levelL, float peakL, float levelR, float peakR, bool active) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    const ImGuiID id = window->GetID("UMeter");
    const float m = KavoGuiScale(1);
    const ImVec2 p = window->DC.CursorPos;
    const ImRect box(p, ImVec2(p.x + KavoGuiScale(19), p.y + KavoGuiScale(80)));
    // Space is reserved even if the meter is scrolled out of view, so the layout does not jump;
    // only the drawing is skipped.
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, id)) {
        return;
    }
    const float alpha = ImGui::GetStyle().Alpha;
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(box.Min, box.Max, ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, alpha)),
                        ImGui::GetStyle().FrameRounding);
    const ImU32 inactive = ImGui::GetColorU32(ImVec4(0.243f, 0.243f, 0.243f, 1));
    // Without `active`, bars and peak lines keep their positions and lose only their colours.
    const ImU32 green = active ? ImGui::GetColorU32(ImVec4(0.078f, 0.627f, 0.020f, 1)) : inactive;
    const ImU32 yellow = active ? ImGui::GetColorU32(ImVec4(0.588f, 0.588f, 0.020f, 1)) : inactive;
    const ImU32 red = active ? ImGui::GetColorU32(ImVec4(0.627f, 0.078f, 0.020f, 1)) : inactive;
    const float wellWidth = KavoGuiScale(10) - 2 * m;
    const float top = p.y + m;
    const float bottom = p.y + KavoGuiScale(80) - m;
    const float height = bottom - top;
    // Decibels shifted by 18: an amplitude of 1.0 reads 18, about 0.126 reads 0 and about 0.5
    // reads 12. The lower limit keeps the logarithm finite for silence, at roughly -120.
    auto db = [](float v) { return 20.0f * std::log10(std::max(v, 0.00000011920929f)) + 18.0f; };
    // Maps 18 to the top and -46 to the bottom, a span of 64, and clamps what lies outside. A
    // reading of 0 sits 18/64, about 28 percent, below the top.
    auto y_of = [&](float d) { return top + std::clamp((18.0f - d) / 64.0f, 0.0f, 1.0f) * height; };
    const float levels[2][2] = {{levelL, peakL}, {levelR, peakR}};
    for (int channel = 0; channel < 2; ++channel) {
        // At scale 1 the two wells cover 1 to 9 and 10 to 18 of the 19 pixels, with one pixel
        // between and around them.
        const float x0 = p.x + m + static_cast<float>(channel) * KavoGuiScale(9);
        const float x1 = x0 + wellWidth;
        draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom),
                            ImGui::GetColorU32(ImVec4(0.118f, 0.118f, 0.118f, alpha)));
        const float level = db(levels[channel][0]);
        const float peak = db(levels[channel][1]);
        // The bar is stacked from up to three parts: green to 0, yellow from 0 to 12, red above. A
        // reading of 15 draws all three, with red from 12 to 15. Readings between -64 and -46 pass
        // this test but have no height, since y_of clamps them to the bottom.
        if (level > -64) {
            draw->AddRectFilled(ImVec2(x0, y_of(std::min(level, 0.0f))), ImVec2(x1, bottom), green);
        }
        if (level > 0) {
            draw->AddRectFilled(ImVec2(x0, y_of(std::min(level, 12.0f))), ImVec2(x1, y_of(0)), yellow);
        }
        if (level > 12) {
            draw->AddRectFilled(ImVec2(x0, y_of(level)), ImVec2(x1, y_of(12)), red);
        }
        if (peak > -64) {
            // The peak is one line in the colour of the zone it lies in. It is drawn after the
            // bar, so it stays visible on top of it.
            const ImU32 c = peak > 12 ? red : (peak > 0 ? yellow : green);
            draw->AddRectFilled(ImVec2(x0, y_of(peak)), ImVec2(x1, y_of(peak) + m), c);
        }
    }
    // Drawn last, so that the outline covers the edges of what was filled before.
    draw->AddRect(box.Min, box.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
}

} // namespace Kavo
