// The "Captured Image Sets" review of the calibration panel, the camera rig
// presets and the export and import buttons' work.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "processing/calibration/calibration_gui.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/path_vars.h"

namespace Kavo {
namespace {

// Turns the calibration's observations and live state into a reviewable list of image sets, and
// moves rig presets and captures in and out. set_inputs joins a set's observations with their
// reprojections, and its result feeds both the summaries in the tree and the inspection popup. The
// review holds the data and live-state guards while it draws, because those joins are raw pointers
// into both. Set numbers on screen are 1-based positions in the pose list, while observations and
// deletion go by the pose's id. The popup's chosen set, input and textures stay in the
// calibration's fields between frames.
struct SetInput {
    const Observation* observation = nullptr;
    const CaptureReprojection* reprojection = nullptr;
};

// The returned pointers refer into data and live, so they hold only while neither is changed.
// unsortedCameras is appended to, so callers pass an empty string. It keeps observation order
// while the vector is sorted: cameras observed as 3, 1 give "3, 1" but a vector starting with
// camera 1.
std::vector<SetInput> set_inputs(const CalibrationData& data, const CalibrationState& live, i32 id,
                                 std::string* unsortedCameras, r32* error) {
    std::vector<SetInput> inputs;
    r32 sum = 0.0f;
    i32 count = 0;
    for (const Observation& o : data.observations) {
        if (o.captureSet != id) {
            continue;
        }
        SetInput in;
        in.observation = &o;
        for (const CaptureReprojection& r : live.reprojections) {
            if (r.camera == o.camera && r.captureSet == id) {
                in.reprojection = &r;
            }
        }
        // Only inputs with a reprojection count towards the average: means of 0.4 and 0.8 plus an
        // input without one give 0.6, not 0.4.
        if (in.reprojection != nullptr) {
            sum += in.reprojection->meanError;
            ++count;
        }
        *unsortedCameras += (inputs.empty() ? "" : ", ") + std::to_string(o.camera);
        inputs.push_back(in);
    }
    *error = count > 0 ? sum / static_cast<r32>(count) : 0.0f;
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const SetInput& a, const SetInput& b) { return a.observation->camera < b.observation->camera; });
    return inputs;
}

std::string input_line(const SetInput& in) {
    char text[160];
    if (in.reprojection != nullptr) {
        std::snprintf(text, sizeof text, "Camera %d: %zu corners (error %.2f px)", in.observation->camera,
                      in.observation->points.size(), static_cast<r64>(in.reprojection->meanError));
    } else {
        std::snprintf(text, sizeof text, "Camera %d: %zu corners", in.observation->camera,
                      in.observation->points.size());
    }
    return text;
}

} // namespace

std::vector<CaptureSetSummary> capture_set_summaries(const CalibrationData& data, const CalibrationState& live) {
    std::vector<CaptureSetSummary> out;
    i32 k = 0;
    for (const CaptureSetPose& pose : live.captureSetPoses) {
        ++k;
        std::string cameras;
        r32 error = 0.0f;
        const std::vector<SetInput> inputs = set_inputs(data, live, pose.id, &cameras, &error);
        char title[256];
        // ImGui takes a node's identity from the part beginning at ###, so the set stays open when
        // its camera list or error changes. That identity follows the position k, not the pose id.
        std::snprintf(title, sizeof title, "Image Set %d (input %s, err %.2f px)###_cal_cap_%d", k, cameras.c_str(),
                      static_cast<r64>(error), k);
        CaptureSetSummary s;
        s.id = pose.id;
        s.title = title;
        for (const SetInput& in : inputs) {
            s.inputs.push_back(input_line(in));
        }
        out.push_back(std::move(s));
    }
    return out;
}

namespace {

Texture observation_texture(const Observation& o) {
    // Accepts only tightly packed pixels of three bytes: 1920 x 1080 needs exactly 6220800. The
    // product is formed in size_t, after the sign checks, so large sides do not overflow i32.
    if (o.width <= 0 || o.height <= 0 ||
        o.image.size() != static_cast<size_t>(o.width) * static_cast<size_t>(o.height) * 3) {
        return Texture();
    }
    Texture t = Texture::create(Vec2i{o.width, o.height}, TextureKind::Tex2d, TextureFormat::RGB,
                                TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{o.image.data(), KAVO_CAST(i32, o.image.size())});
    t.generateMipmaps();
    return t;
}

ImU32 im_colour(r32 r, r32 g, r32 b) {
    return ImGui::GetColorU32(ImVec4(r, g, b, 1.0f));
}

// The popup "Inspect Captured Images" of set k (1-based) while it is open.
void draw_inspection(Calibration::Fields& f, CalibrationData& d, CalibrationState& live, i32 id, i32 setCount) {
    std::string cameras;
    r32 error = 0.0f;
    const std::vector<SetInput> inputs = set_inputs(d, live, id, &cameras, &error);
    // Textures are rebuilt when another set is chosen, not on each frame. The inputs above are
    // gathered anew each time because their pointers must not outlive the guards.
    if (f.inspectSetShown != f.inspectSet) {
        f.inspectSetShown = f.inspectSet;
        f.inspectTextures.clear();
        if (f.env.graphics != nullptr) {
            for (const SetInput& in : inputs) {
                f.inspectTextures[in.observation->camera] = observation_texture(*in.observation);
            }
        }
        // A newly shown set opens on its worst input: means of 0.3, 0.9 and 0.5 select index 1. On
        // a tie the earlier input wins, and without reprojections the index stays as it was.
        r32 worst = 0.0f;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].reprojection != nullptr && inputs[i].reprojection->meanError > worst) {
                worst = inputs[i].reprojection->meanError;
                f.inspectInput = static_cast<i64>(i);
            }
        }
    }
    if (inputs.empty()) {
        ImGui::TextUnformatted("No images in this set");
    } else {
        // The index may be left over from a larger set: 5 in a set of three becomes 2. An empty
        // set is handled above, since the upper bound would be -1.
        f.inspectInput = std::clamp<i64>(f.inspectInput, 0, static_cast<i64>(inputs.size()) - 1);
        const SetInput& shown = inputs[static_cast<size_t>(f.inspectInput)];
        const auto found = f.inspectTextures.find(shown.observation->camera);
        f.inspectTexture = found != f.inspectTextures.end() ? found->second : Texture();
        if (f.inspectTexture.isValid() && f.inspectTexture.getHeight() > 1) {
            const r32 h = ImGui::GetIO().DisplaySize.y * 0.75f;
            const r32 w = h * static_cast<r32>(f.inspectTexture.getWidth()) / static_cast<r32>(f.inspectTexture.getHeight());
            // Read before the image is placed, because ImGui::Image moves the cursor; the overlay
            // is positioned from this corner.
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(f.inspectTexture.getGlName())), ImVec2(w, h));
            ImDrawList* list = ImGui::GetWindowDrawList();
            list->PushClipRect(origin, ImVec2(origin.x + w, origin.y + h), true);
            // Maps image pixels to the screen: a display 1080 high gives h = 810, so a picture
            // 2160 high has scale 0.375 and a point at x = 1000 lands 375 right of the origin. The
            // width keeps the picture's aspect ratio, so one factor serves both axes.
            const r32 scale = h / static_cast<r32>(shown.observation->height);
            const ImU32 green = im_colour(0, 1, 0);
            const ImU32 red = im_colour(1, 0, 0);
            const ImU32 blue = im_colour(0, 0, 1);
            const auto at = [&](Vec2 p) { return ImVec2(origin.x + p.x * scale, origin.y + p.y * scale); };
            for (size_t i = 0; i < shown.observation->points.size(); ++i) {
                const ImVec2 p = at(shown.observation->points[i].image);
                list->AddLine(ImVec2(p.x - 7, p.y - 7), ImVec2(p.x + 7, p.y + 7), green, 1.0f);
                list->AddLine(ImVec2(p.x - 7, p.y + 7), ImVec2(p.x + 7, p.y - 7), green, 1.0f);
                // Projected points pair with detected ones by index. Without a partner only the
                // green cross is drawn; otherwise the red line to the blue cross shows the error
                // at display scale.
                if (shown.reprojection != nullptr && i < shown.reprojection->projected.size()) {
                    const ImVec2 q = at(shown.reprojection->projected[i]);
                    list->AddLine(p, q, red, 1.0f);
                    list->AddLine(ImVec2(q.x, q.y - 7), ImVec2(q.x, q.y + 7), blue, 1.0f);
                    list->AddLine(ImVec2(q.x - 7, q.y), ImVec2(q.x + 7, q.y), blue, 1.0f);
                }
            }
            list->PopClipRect();
        }
        if (setCount >= 2) {
            i32 set = KAVO_CAST(i32, f.inspectSet);
            if (KavoDragInt("Capture Set", &set, 0.005f, 1, setCount, "%d", ImGuiSliderFlags_AlwaysClamp)) {
                // The rest of this call still shows the old set's inputs; the next call sees
                // inspectSet differ and reloads the textures.
                f.inspectSet = set;
                f.inspectInput = 0;
            }
        }
        if (f.inspectInput == 0) {
            KavoInactiveButton("<");
        } else if (ImGui::Button("<")) {
            --f.inspectInput;
        }
        ImGui::SameLine();
        if (f.inspectInput + 1 >= static_cast<i64>(inputs.size())) {
            KavoInactiveButton(">");
        } else if (ImGui::Button(">")) {
            ++f.inspectInput;
        }
        ImGui::SameLine();
        if (shown.reprojection != nullptr) {
            ImGui::Text("Input %d: %zu corners, average reprojection error %.3f pixels", shown.observation->camera,
                        shown.observation->points.size(), static_cast<r64>(shown.reprojection->meanError));
        } else {
            ImGui::Text("Input %d", shown.observation->camera);
        }
    }
    // Stepping comes after the last use of inputs, because assigning live replaces the
    // reprojections they point to.
    if (d.history.size() > 1 &&
        KavoDragInt("Step", &d.historyIndex, 0.05f, 0, KAVO_CAST(i32, d.history.size()) - 1, "%d",
                    ImGuiSliderFlags_AlwaysClamp)) {
        live = d.history[static_cast<size_t>(d.historyIndex)];
    }
    KavoLabel("%s", live.label.c_str());
    if (ImGui::Button("Close") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
    }
}

} // namespace

void draw_capture_set_review(Calibration& calibration) {
    Calibration::Fields& f = calibration.fields();
    i32 deleteId = -1;
    {
        auto d = f.data.lock();
        auto live = f.liveState.lock();
        const std::vector<CaptureSetSummary> sets = capture_set_summaries(*d, *live);
        if (sets.empty()) {
            return;
        }
        const std::string node = "Captured Image Sets (" + std::to_string(sets.size()) + ")###_calibration_capture_data";
        if (!ImGui::TreeNode(node.c_str())) {
            return;
        }
        bool inspect = false;
        const i32 count = KAVO_CAST(i32, sets.size());
        for (i32 k = 1; k <= count; ++k) {
            const CaptureSetSummary& s = sets[static_cast<size_t>(k - 1)];
            if (ImGui::TreeNode(s.title.c_str())) {
                if (ImGui::Button("Inspect")) {
                    f.inspectSet = k;
                    f.inspectInput = 0;
                    inspect = true;
                }
                ImGui::SameLine();
                if (ImGui::Button("Delete")) {
                    deleteId = s.id;
                }
                for (const std::string& line : s.inputs) {
                    ImGui::TextUnformatted(line.c_str());
                }
                ImGui::TreePop();
            }
            // Tested outside the set's own tree node, so the popup stays up while that node is
            // collapsed.
            if (f.inspectSet == k &&
                ImGui::BeginPopupModal("Inspect Captured Images", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                draw_inspection(f, *d, *live, s.id, count);
                ImGui::EndPopup();
            }
            if (deleteId >= 0) {
                break;
            }
        }
        // ImGui derives a popup's id from the current id stack, so this must run at the same level
        // as BeginPopupModal. Opening it inside the set's node would give another id, hence the
        // flag.
        if (inspect) {
            ImGui::OpenPopup("Inspect Captured Images");
        }
        ImGui::TreePop();
    }
    // Deferred until the guards are released and the drawing is done, so no list changes while it
    // is being walked.
    if (deleteId >= 0) {
        delete_capture_set(f, deleteId);
    }
}

std::vector<CalibrationPreset> list_calibration_presets(const std::string& folder) {
    std::vector<CalibrationPreset> out;
    if (folder.empty()) {
        return out;
    }
    const std::string expanded = expand_path_variables(folder);
    std::vector<std::string> files = list_directory(expanded.c_str(), false);
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (path_extension(file) != "camera") {
            continue;
        }
        CalibrationPreset p;
        p.name = path_stem(file);
        // The separator is added only when needed: "/rigs" and "/rigs/" both give
        // "/rigs/dome.camera" for a preset named dome.
        p.path = expanded + (expanded.back() == '/' ? "" : "/") + p.name + ".camera";
        out.push_back(std::move(p));
    }
    return out;
}

bool apply_calibration_preset(const CalibrationPreset& preset, Config::PanoramaVideoSettings& settings) {
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    // A preset without a path carries its rig in memory; the others are read from disk each time
    // they are applied.
    if (preset.path.empty()) {
        rig = preset.rig;
        return true;
    }
    // Loaded into a temporary first, so a failed load leaves the current rig untouched.
    Option<Config::CameraRigSettings> loaded = Config::CameraRigSettings::New::load(preset.path.c_str());
    if (!loaded.has_value()) {
        KAVO_LOG_ERROR("Could not load camera file! File path: %s", preset.path.c_str());
        return false;
    }
    rig = *loaded;
    return true;
}

void import_captures(Calibration& calibration, const std::string& path) {
    Calibration::Fields& f = calibration.fields();
    if (calibration.isImporting()) {
        // Refused before anything is cleared: the running import keeps its captures.
        calibration.importCaptures(path);
        return;
    }
    // Cleared before the import starts, because its captures arrive later, during updates, and
    // clearing then could discard some.
    f.data.set(CalibrationData{});
    f.liveState.set(CalibrationState{});
    calibration.importCaptures(path); // read and decoded on its worker, handed over in updates
}

void export_captures(Calibration& calibration, const std::string& folder) {
    Calibration::Fields& f = calibration.fields();
    auto live = f.liveState.lock();
    auto d = f.data.lock();
    // The export's image list points at these observations instead of copying them, so they must
    // stay unchanged until the call returns.
    save_calibration_captures(d->observations, live->captureSetPoses, calibration.currentBoard(), folder);
}

} // namespace Kavo
