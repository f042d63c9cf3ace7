#pragma once
// The program's own widget set on Dear ImGui: one UI scale, a two-column
// layout (label column at floor(140 s) from the window's left edge, widget
// column floor(235 s) wide), labels and tooltips, labelled widgets and their
// greyed inactive variants, collapsible sections, composite editors, pickers
// and plots. Free functions, render thread only, between an ImGui frame's
// begin and end. A labelled widget pushes its whole label as id and returns
// true in the frame in which the user changed the value.

#include <string>
#include <vector>

#include <imgui.h>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class GuiOpenFile;
class Texture;
template <typename T> struct PodRingbuf;

namespace Config {
struct KeyboardShortcut;
struct PanoramaVideoSettings;
} // namespace Config
struct Rotation;
enum class RotationOrder : i32;

// A colour of ours as Dear ImGui takes it.
inline ImVec4 im(const Vec4& c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

// --- UI scale and metrics ---
void KavoSetGuiScale(float scale);
float KavoGetGuiScale();
// floor(scale x value)
float KavoGuiScale(float value);
float KavoGuiWideWidth(); // floor(400 s)
float KavoGuiRowHeight(); // floor(24 s)
float KavoGuiLabelColumn(); // floor(140 s)
float KavoGuiWidgetWidth(); // floor(235 s)

// The visible part of a label: text before "###" (labels of 3+ bytes), else
// before "##" (labels of 2+ bytes), else the whole label.
std::string KavoVisibleLabel(const char* label);

void KavoSameLineAt(float x);
bool KavoSameLineFromRight(float x);
void KavoSetCursorX(float x);
float KavoGetIndent();

// --- Labels and tooltips ---
void KavoLabel(const char* format, ...) IM_FMTARGS(1);
void KavoLabelPlain(const char* format, ...) IM_FMTARGS(1);
// A label in its own colour (a warning, an error, greyed text). KavoLabel
// always draws in the label colour, whatever text colour was pushed before.
void KavoLabelColored(const Vec4& color, const char* format, ...) IM_FMTARGS(2);
void KavoColumnLabel(const char* label, const Vec4& color);
void KavoTooltip(const char* format, ...) IM_FMTARGS(1);
// Opens documentation pages (relative to the documentation folder) for the
// widget set; the GUI manager installs it. Without one, pages are not opened.
using KavoDocsOpener = void (*)(void* user, const char* page);
void KavoSetDocsOpener(KavoDocsOpener opener, void* user);
void KavoOpenDocsPage(const char* page);
void KavoTooltipWithDocs(const char* page, const char* format, ...) IM_FMTARGS(2);
void KavoStatusMarker(const Vec4& color);

// Reports drawn widgets by label and rectangle to an observer (tests script
// clicks with it): labelled widgets report themselves; panels report their
// plain tree nodes and buttons with KavoProbeItem. Null turns it off.
using KavoItemProbe = void (*)(void* user, const char* label, ImVec2 min, ImVec2 max);
void KavoSetItemProbe(KavoItemProbe probe, void* user);
// The last item, under `label`, to the observer when there is one.
void KavoProbeItem(const char* label);

// --- Buttons ---
bool KavoSquareButton(const char* label);
bool KavoInactiveButton(const char* label, const ImVec2& size = ImVec2(0, 0));
bool KavoInactiveSquareButton(const char* label);

// --- Labelled widgets ---
bool KavoCheckbox(const char* label, bool* value);
bool KavoDragInt(const char* label, int* v, float speed = 1.0f, int min = 0, int max = 0, const char* format = "%d",
                 ImGuiSliderFlags flags = 0);
bool KavoDragInt2(const char* label, int v[2], float speed = 1.0f, int min = 0, int max = 0,
                  const char* format = "%d", ImGuiSliderFlags flags = 0);
bool KavoDragInt3(const char* label, int v[3], float speed = 1.0f, int min = 0, int max = 0,
                  const char* format = "%d", ImGuiSliderFlags flags = 0);
bool KavoDragInt4(const char* label, int v[4], float speed = 1.0f, int min = 0, int max = 0,
                  const char* format = "%d", ImGuiSliderFlags flags = 0);
bool KavoDragInt5(const char* label, int v[5], float speed = 1.0f, int min = 0, int max = 0,
                  const char* format = "%d", ImGuiSliderFlags flags = 0);
bool KavoDragFloat(const char* label, float* v, float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                   const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragFloat2(const char* label, float v[2], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                    const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragVec2(const char* label, Vec2* v, float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                  const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragFloat3(const char* label, float v[3], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                    const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragVec3(const char* label, Vec3* v, float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                  const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragFloat4(const char* label, float v[4], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                    const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragFloat5(const char* label, float v[5], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                    const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragDouble(const char* label, double* v, float speed = 1.0f, double min = 0.0, double max = 0.0,
                    const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool KavoDragDouble3(const char* label, double v[3], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                     const char* format = "%.3f");
bool KavoDragDouble4(const char* label, double v[4], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                     const char* format = "%.3f");
bool KavoSliderInt(const char* label, int* v, int min, int max, const char* format = "%d",
                   ImGuiSliderFlags flags = 0);
bool KavoSliderFloat(const char* label, float* v, float min, float max, const char* format = "%.3f",
                     ImGuiSliderFlags flags = 0);
bool KavoSliderFloat3(const char* label, float v[3], float min, float max, const char* format = "%.3f",
                      ImGuiSliderFlags flags = 0);
bool KavoSliderFloat4(const char* label, float v[4], float min, float max, const char* format = "%.3f",
                      ImGuiSliderFlags flags = 0);
using KavoComboItemGetter = bool (*)(void* data, int index, const char** text);
bool KavoCombo(const char* label, int* current, KavoComboItemGetter getter, void* data, int count);
bool KavoComboStrings(const char* label, int* current, const std::vector<std::string>& items);
bool KavoComboCStrings(const char* label, int* current, const char* const items[], int count);
bool KavoComboStringValue(const char* label, std::string* value, const std::vector<std::string>& items);
// Edits the string itself (no length limit).
bool KavoInputText(const char* label, std::string* text, ImGuiInputTextFlags flags = 0);
bool KavoInputTextBuf(const char* label, char* buffer, size_t size, ImGuiInputTextFlags flags = 0);
bool KavoInputTextMultiline(const char* label, std::string* text, ImGuiInputTextFlags flags = 0);
bool KavoInputTextMultilineBuf(const char* label, char* buffer, size_t size, ImGuiInputTextFlags flags = 0);
bool KavoColorEdit3(const char* label, float color[3], ImGuiColorEditFlags flags = 0);
bool KavoColorEdit4(const char* label, float color[4], ImGuiColorEditFlags flags = 0);
bool KavoInputIpAddress(const char* label, std::string* text, ImGuiInputTextFlags flags = 0);
bool KavoDragPercent(const char* label, float* fraction, float min, float max, const char* format = "%.1f");

// --- Inactive (greyed) variants ---
void KavoInactiveCheckbox(const char* label, bool value);
void KavoInactiveCombo(const char* label, const char* text);
void KavoInactiveDragInt(const char* label, int value);
void KavoInactiveDragFloat(const char* label, float value, const char* format = "%.3f");
void KavoInactiveTreeNode(const char* label);
void KavoInactiveCollapsingHeader(const char* label, ImGuiTreeNodeFlags flags = 0);
void KavoInactiveMenuItem(const char* label, const char* shortcut = nullptr);

// --- Sections ---
// True when the content is to be drawn now (under the header, or in the
// section's own window when detached); only then must KavoEndSection follow.
// Sections do not nest; breaking the pairing ends the process.
bool KavoBeginSection(const char* label, bool* detached, const char* page = nullptr);
void KavoEndSection();
// A header with an on/off button; a switched-off header is never open.
bool KavoToggleHeader(const char* label, bool* on);
void KavoDocsButton(const char* page);

// --- Composite editors ---
bool KavoDragFloat3Average(const char* label, float v[3], bool* locked, float speed = 1.0f, float min = 0.0f,
                           float max = 0.0f, const char* format = "%.3f", ImGuiSliderFlags flags = 0);
// Euler angles in degrees (the rotation is turned into kind 2 when shown);
// with an order, a button switches XYZ / ZYX (not reported as a change).
bool KavoEulerRotationEdit(const char* label, Rotation* rotation, RotationOrder* order = nullptr);
// One of a panorama video's streams by id ("No selection" is -1).
bool KavoCameraSelector(const char* label, i32* selectedId, const Config::PanoramaVideoSettings& settings);
// Quaternion (w, x, y, z) shown as Euler angles in degrees.
bool KavoRotationEdit(const char* label, float quaternion[4]);
bool KavoInputTextWithColor(const char* label, std::string* text, float color[4]);
// Optional float: kind 1 not set, anything else set.
bool KavoDragFloatOption(const char* label, i32* kind, float* value, float switchOnValue, float speed = 1.0f,
                         float min = 0.0f, float max = 0.0f, const char* format = "%.3f",
                         ImGuiSliderFlags flags = 0);
bool KavoKeyboardShortcutEdit(const char* label, Config::KeyboardShortcut* shortcut);
// The 93 keys the shortcut editor offers (name, GLFW code), "[Inactive]" (-1) first.
struct KavoShortcutKey {
    const char* name;
    i32 code;
};
const std::vector<KavoShortcutKey>& kavo_shortcut_keys();
void KavoImageQuad(ImTextureID texture, const ImVec2& size, const ImVec2& uv1, const ImVec2& uv2,
                   const ImVec2& uv3, const ImVec2& uv4);

// --- Pickers (the caller owns the dialog handle and passes it every frame) ---
struct KavoPickedPath {
    std::string path;
    std::string relativePath;
};
bool KavoFilePicker(const char* buttonLabel, const char* filters, GuiOpenFile& dialog, KavoPickedPath* picked,
                    const char* title = nullptr);
bool KavoSaveFilePicker(const char* buttonLabel, const char* filters, GuiOpenFile& dialog,
                        KavoPickedPath* picked, const char* title = nullptr);
bool KavoFolderPicker(const char* buttonLabel, GuiOpenFile& dialog, KavoPickedPath* picked,
                      const char* title = nullptr);
void KavoInputFilePath(const char* label, const char* filters, GuiOpenFile& dialog, std::string* path);
void KavoInputFolderPath(const char* label, GuiOpenFile& dialog, std::string* path);

// How a texture's rows are stored: rendered textures (render targets) run
// bottom-up as GL draws them; uploaded pictures (the image transfers of video
// inputs) keep the picture's own order, top row first.
enum class TextureRows { BottomUp, TopDown };

// "Save Texture" button: asks for a file name (".png" appended unless it
// ends so) and writes the texture there; greyed while the dialog is open.
void KavoSaveTextureButton(GuiOpenFile* dialog, const Texture& texture, TextureRows rows);
// A texture's thumbnail, scaled 40 high at its aspect; while hovered, a
// tooltip shows the texture as large as fits beside the cursor (at most
// scaled 4096 wide and the texture's own width, scaled 48 clear of the
// cursor). True while hovered.
bool KavoTextureThumbnail(const Texture& texture);
// The tooltip's picture size: width the least of maxWidth, the area's width
// right of cursor + margin and the texture's width; height at its aspect, at
// most area height - min(cursor y, area height - cursor y), the width then
// following the height. Zero for an empty texture.
Vec2 kavo_texture_preview_size(Vec2i texture, Vec2 cursor, Vec2 area, r32 maxWidth, r32 margin);
// Writes an RGB or RGBA texture as PNG with the picture's top row first
// (`rows` says where the texture holds it); false (logged) for other formats
// or a failed write.
bool kavo_save_texture_png(const Texture& texture, const std::string& path, TextureRows rows);

// --- Plots ---
void KavoGraph(const char* label, const PodRingbuf<r32>& values, float min, float max, bool fromZero);
// Caption with current, average and maximum over the finite values, then a
// line plot across both columns. The buffer must not be empty.
void KavoStatsGraph(const char* name, const char* unit, const PodRingbuf<r32>& values, float scaleMax);
void KavoLevelMeter(float levelL, float peakL, float levelR, float peakR, bool active);

// Sums of the finite elements of a buffer (the stats graph's caption).
struct KavoStats {
    double newest = 0.0;
    double average = 0.0; // over the finite values; 0 when there are none
    double maximum = 0.0; // of the finite values; 0 when there are none
    size_t finiteCount = 0;
};
KavoStats kavo_stats_of(const PodRingbuf<r32>& values);

} // namespace Kavo
