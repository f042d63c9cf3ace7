// The dome calibration's panel (inside the dome renderer's settings) and the
// overlay it draws over the output while a run shows its boards.
#include <imgui.h>

#include "config/key_codes.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr i32 kKeyRight = key_code(Key::key_right);
constexpr i32 kKeyLeft = key_code(Key::key_left);
constexpr i32 kKeyEscape = key_code(Key::key_escape);
// The second argument of keyPressed tells the two pairs of shortcuts apart: the buttons whose
// tooltips name CTRL pass kHeld there, the plain arrows and Escape pass kFree.
constexpr i32 kHeld = 2;
constexpr i32 kFree = 0;

// ImGui carries the texture as an opaque handle, here the GL name widened through uintptr_t.
// Nothing is owned by the handle, so the texture must live until ImGui has rendered the frame.
ImTextureID texture_handle(const Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.getGlNameConst()));
}

// The range tests come before the indexing and && stops at the first failure, so any monitor or
// position may be asked for, including -1 or one past the end. Each inner list must hold three
// textures.
bool has_image(const DomeInspectionTextures& images, i32 monitor, i32 position) {
    return monitor >= 0 && position >= 0 && position < 3 && monitor < static_cast<i32>(images.size()) &&
           images[static_cast<size_t>(monitor)][static_cast<size_t>(position)].isValid();
}

// A thumbnail 0.42 of the window high; a left click opens it enlarged in a
// modal popup, closed by a right click or "Close".
void draw_zoomable_image(const Texture& texture, r32 windowHeight, const char* title) {
    const Vec2i size = texture.getSize();
    // A 1920x1080 picture in a window 1000 high gives aspect 1.78, so a thumbnail of about 747 x
    // 420 and a popup image of about 1689 x 950. A height of 0 falls back to a square instead of
    // dividing by zero.
    const r32 aspect = size.y > 0 ? static_cast<r32>(size.x) / static_cast<r32>(size.y) : 1.0f;
    const r32 h = windowHeight * 0.42f;
    // V runs from 1 at the top to 0 at the bottom because texture rows are stored bottom-up; with
    // the default coordinates the picture would stand on its head.
    ImGui::Image(texture_handle(texture), ImVec2(aspect * h, h), ImVec2(0, 1), ImVec2(1, 0));
    KavoTooltip("Click to zoom");
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        ImGui::OpenPopup(title);
    }
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(title, nullptr, flags)) {
        const r32 big = std::max(windowHeight - 50.0f, 1.0f);
        ImGui::Image(texture_handle(texture), ImVec2(big * aspect, big), ImVec2(0, 1), ImVec2(1, 0));
        // IsItemClicked asks about the item drawn last, so the click has to be read before the
        // Close button becomes that item.
        const bool rightClicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
        if (ImGui::Button("Close") || rightClicked) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::TextUnformatted("?");
        KavoTooltip("Right click to close");
        ImGui::EndPopup();
    }
}

// One navigation button of the inspection popup: active only when `target`
// holds a camera image; the button or its key moves there.
bool navigation_button(const char* label, bool available, bool keyPressed, const char* tooltip) {
    bool go = false;
    if (available) {
        // The button stands first in the || so that it is drawn even in a frame where the key is
        // pressed. Without a target the key is ignored too, so a shortcut can't move to an empty
        // slot.
        go = ImGui::Button(label) || keyPressed;
    } else {
        KavoInactiveButton(label);
    }
    KavoTooltip("%s", tooltip);
    return go;
}

} // namespace

// Runs once per GUI frame and picks what to show from state_; the start button and pattern options
// follow below the switch unless a run is in progress. The early return needs no TreePop, since
// ImGui wants one only after TreeNode returned true.
void DomeCalibration::drawGui(Config::DomeOutputSettings& settings) {
    if (!ImGui::TreeNode("Calibration")) {
        return;
    }
    switch (state_) {
    case DomeCalibrationState::NotCalibrated:
        ImGui::TextColored(im(color_orange()), "Please calibrate the dome renderer");
        break;
    case DomeCalibrationState::Calibrating:
        // A cleared run_ while the state is still Calibrating means that a cancel is under way, so
        // the button gives way to a waiting text.
        if (run_.load()) {
            ImGui::TextColored(im(color_text()), "Calibration running. Please wait%s", busy_dots_text());
            if (ImGui::Button("Cancel")) {
                cancel();
            }
        } else {
            ImGui::TextColored(im(color_text()), "Cancelling calibration%s", busy_dots_text());
        }
        break;
    case DomeCalibrationState::Calibrated:
        ImGui::TextColored(im(color_green()), "Dome renderer is calibrated");
        if (inspectionValid_) {
            if (ImGui::Button("Inspect Calibration Images")) {
                inspected_ = Vec2i{0, 0};
                ImGui::OpenPopup("Inspect Calibration Images");
            }
        } else {
            ImGui::TextColored(im(color_text()), "No valid calibration images to inspect");
        }
        // The name must equal the one given to OpenPopup and be used at the same level of the ID
        // stack, or the popup never appears.
        if (ImGui::BeginPopupModal("Inspect Calibration Images", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            const i32 monitors = KAVO_CAST(i32, captured_.size());
            i32& m = inspected_.x;
            i32& k = inspected_.y;
            // The image lists can differ in length from when the popup was opened, so the
            // remembered pair is brought back into range first. With no monitors m becomes 0 and
            // the search below does not run.
            m = std::clamp(m, 0, std::max(monitors - 1, 0));
            k = std::clamp(k, 0, 2);
            // The first capture from (m, k) on; one full cycle without any closes the popup.
            bool found = false;
            // Steps through boards first, then monitors, and wraps at the end, so monitors * 3
            // steps visit each slot once. With two monitors and a start at (1, 1) the order is
            // (1,1), (1,2), (0,0), (0,1), (0,2), (1,0).
            for (i32 n = 0; n < monitors * 3 && !found; ++n) {
                found = has_image(captured_, m, k);
                if (found) {
                    break;
                }
                if (m == monitors - 1 && k == 2) {
                    m = 0;
                    k = 0;
                } else if (k < 2) {
                    ++k;
                } else {
                    ++m;
                    k = 0;
                }
            }
            if (!found) {
                ImGui::CloseCurrentPopup();
            } else {
                const r32 h = host_.windowHeight();
                const size_t mi = static_cast<size_t>(m);
                const size_t ki = static_cast<size_t>(k);
                // The title doubles as the popup's ID, so the two pictures need different ones.
                // Indexing is in range here because the search has just found this capture.
                draw_zoomable_image(captured_[mi][ki], h, "Inspect Captured Image");
                ImGui::SameLine();
                if (has_image(boardImages_, m, k)) {
                    draw_zoomable_image(boardImages_[mi][ki], h, "Inspect Board Image");
                    ImGui::SameLine();
                }
                // The drag may land on a monitor without a capture at this board; the search at
                // the top of the next frame then moves on to the next one that has it.
                i32 index = m;
                if (KavoDragInt("Monitor Index", &index, 0.005f, 0, monitors - 1, "%d",
                                ImGuiSliderFlags_AlwaysClamp)) {
                    m = std::clamp(index, 0, monitors - 1);
                }
                ImGui::TextUnformatted("Monitor    Board");
                // All four buttons test and move from this one pair, taken after the drag. Reading
                // m and k directly would let an earlier button's move shift the target that a
                // later button checks.
                const i32 mm = m, kk = k;
                // ImGui hides the text from ## on but keeps it in the ID, which keeps the two "<"
                // buttons distinct.
                if (navigation_button("<##monitor", mm > 0 && has_image(captured_, mm - 1, kk),
                                      host_.keyPressed(kKeyLeft, kFree, kFree), "Use Left arrow to change image")) {
                    m = mm - 1;
                }
                ImGui::SameLine();
                if (navigation_button(">##monitor", mm < monitors - 1 && has_image(captured_, mm + 1, kk),
                                      host_.keyPressed(kKeyRight, kFree, kFree),
                                      "Use the Right arrow to change image")) {
                    m = mm + 1;
                }
                ImGui::SameLine();
                if (navigation_button("<##board", kk > 0 && has_image(captured_, mm, kk - 1),
                                      host_.keyPressed(kKeyLeft, kHeld, kFree), "Use CTRL+Left arrow to change image")) {
                    k = kk - 1;
                }
                ImGui::SameLine();
                if (navigation_button(">##board", kk != 2 && has_image(captured_, mm, kk + 1),
                                      host_.keyPressed(kKeyRight, kHeld, kFree),
                                      "Use CTRL+Right arrow to change image")) {
                    k = kk + 1;
                }
                ImGui::SameLine();
                if (ImGui::Button("Close") || host_.keyPressed(kKeyEscape, kFree, kFree)) {
                    ImGui::CloseCurrentPopup();
                }
            }
            ImGui::EndPopup();
        }
        break;
    case DomeCalibrationState::Error:
        ImGui::TextColored(im(color_red()), "Error in calibraton: %s", errorMessage_.c_str());
        break;
    }
    if (state_ != DomeCalibrationState::Calibrating) {
        if (host_.calibrationCameraUsable(settings.calibration_camera_id)) {
            if (ImGui::Button("Start Calibration")) {
                startCalibration(settings);
            }
        } else {
            ImGui::TextColored(im(color_text()), "Please select a calibrated stitched video camera");
        }
        // Drawn even when the current camera is unusable, since this is where another one is
        // chosen. The new id is tested by the check above on the next frame.
        host_.drawCameraSelector(&settings.calibration_camera_id);
        KavoTooltip("A calibrated camera that can see the entire dome surface");
        if (ImGui::TreeNode("Calibration Pattern Options")) {
            // The selectors below are made from one board set per monitor, so after a change in
            // the number of monitors this frame only rebuilds and draws no pattern controls.
            if (boards_.size() != monitors_.size()) {
                KAVO_LOG_WARN("Number of monitors changed, recalculating calibration boards to each monitor");
                rebuildBoards();
            } else {
                bool rebuild = KavoDragPercent("Max Marker Size", &maxMarker_, 0.0f, 100.0f, "%.01f %%");
                // The widget call stands left of || on purpose: the other way round, a change to
                // the maximum would skip this call and the minimum control would vanish for that
                // frame.
                rebuild = KavoDragPercent("Min Marker Size", &minMarker_, 0.0f, 100.0f, "%.01f %%") || rebuild;
                static const char* const kDictionaries[] = {"4x4", "5x5", "6x6", "7x7", "36h10 (Apriltag)"};
                int dictionary = static_cast<int>(settings.dictionary);
                if (KavoComboCStrings("Marker Dictionary", &dictionary, kDictionaries, 5)) {
                    // The list position is stored as the enum value, so kDictionaries must stay in
                    // the order of the enum's values.
                    settings.dictionary = static_cast<Config::DomeCalibrationDictionary>(dictionary);
                    rebuild = true;
                }
                // Once a size or the dictionary has changed, the option lists are out of date, so
                // the selectors are skipped until rebuildBoards has run. Choosing an option needs
                // no rebuild, as it only picks among boards already listed.
                for (size_t i = 0; i < boards_.size() && !rebuild; ++i) {
                    std::vector<std::string> labels;
                    for (const DomeBoardOption& o : boards_[i].options) {
                        labels.push_back(o.label);
                    }
                    // Counted from 1 here, while "Monitor Index" in the inspection popup counts
                    // from 0.
                    const std::string label = "Monitor " + std::to_string(i + 1);
                    int selected = boards_[i].selected;
                    if (KavoComboStrings(label.c_str(), &selected, labels)) {
                        boards_[i].selected = selected;
                    }
                }
                if (rebuild) {
                    rebuildBoards();
                }
            }
            ImGui::TextColored(im(color_grey()),
                               "Three different pattern sizes are used during calibration. \n(1 before selected and 1 "
                               "after)");
            ImGui::TreePop();
        }
    }
    ImGui::TreePop();
}

// Covers the whole output in clip space, where a 2 x 2 rectangle around the origin fills the view
// under the identity matrix. It shows the board canvas during capture and a black screen with a
// text per monitor while the worker solves. The size test also protects the division by the
// desktop width. The renderer is created on first use and kept.
void DomeCalibration::draw() {
    if (state_ != DomeCalibrationState::Calibrating || desktop_.x <= 0 || desktop_.y <= 0) {
        return;
    }
    if (overlay_ == nullptr) {
        overlay_ = ImDrawRenderer::create(64.0f);
    }
    ImDraw list(overlay_.get(), Ray{});
    if (workerState() == DomeWorkerState::Processing) {
        // With depth writes off, the black rectangle at z -1 leaves no depth behind that could
        // hide the text drawn at z 0. They are switched on again afterwards for the same list.
        list.setDepthWrite(false);
        list.drawRect(Vec3{0, 0, -1}, Vec2{2, 2}, Vec4{0, 0, 0, 1});
        for (const DomeMonitorRect& m : monitors_) {
            // The monitor's centre as a clip coordinate, with origin_ shifting monitor positions
            // into desktop pixels. For a desktop 3840 wide, origin 1920 and a monitor at x -1920,
            // width 1920: (-1920 + 1920 + 960) * 2 / 3840 - 1 = -0.5, the middle of the left half.
            const r32 x = 2.0f * static_cast<r32>(m.x + origin_.x + m.width / 2) / static_cast<r32>(desktop_.x) - 1.0f;
            list.drawText("Processing...", Vec3{x, 0, 0}, Vec2{1, 1}, 0.08f, Vec3{0, 1, 0}, Vec3{1, 0, 0}, 0,
                          color_text());
        }
        list.setDepthWrite(true);
    } else {
        list.drawImage(Vec3{0, 0, -1}, Vec2{2, 2}, canvas_, Vec2{0, 1}, Vec2{1, 0});
    }
    ImDraw::render(overlay_.get(), &list, Mat4{}, ImDrawViewport{});
}

} // namespace Kavo
