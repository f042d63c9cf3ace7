/*
 * Draws a wire sphere or cylinder whose shape, grid spacing and colours come from the entity's
 * settings. calibration_sphere_meshes turns settings into mesh generators without touching any
 * graphics, rebuildMeshes has the mesh factory make those meshes and keeps them in Impl, and
 * doDraw picks from them at each draw. The settings are read at both points: colours take effect
 * at the next draw, while a changed shape or angle shows only after rebuildMeshes, which the panel
 * calls for such edits.
 */
#include "entity/calibration_sphere.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "graphics/gl/global.h"
#include "graphics/shader/shader.h"
#include "math/matrix.h"
#include "gui/imgui_user.h"

namespace Kavo {

namespace {

constexpr const char* kCalibrationSphereIcon = "\xee\xa1\xb7"; // U+E877
constexpr Vec4 kSphereFineColor{0.3f, 0.3f, 0.3f, 0.8f};
constexpr Vec4 kSphereCoarseColor{0.7f, 0.7f, 0.7f, 1.0f};
constexpr Vec4 kSphereLineColor{0.2f, 0.7f, 0.9f, 1.0f};

// Built once on first use and kept for the life of the program, so callers may hold the reference.
// rebuildMeshes and doDraw both fall back to it, which keeps the meshes and the flags that choose
// them in step when there are no settings.
const Config::CalibrationSphereSettings& sphere_builtin_settings() {
    static const Config::CalibrationSphereSettings builtin = [] {
        Config::CalibrationSphereSettings s;
        s.geometry_type = Config::CalibrationSphereType::sphere;
        s.show_fine_grid = s.show_coarse_grid = s.show_center_lines = true;
        s.fine_grid_angle = 1;
        s.coarse_grid_angle = 10;
        s.vertical_segments = 30;
        s.horizontal_segments = 15;
        s.aspect = 1.0f;
        s.fine_line_color = kSphereFineColor;
        s.coarse_line_color = kSphereCoarseColor;
        s.line_color = kSphereLineColor;
        return s;
    }();
    return builtin;
}

} // namespace

CalibrationSphereMeshes calibration_sphere_meshes(const Config::CalibrationSphereSettings* settings) {
    const Config::CalibrationSphereSettings& s = settings != nullptr ? *settings : sphere_builtin_settings();
    CalibrationSphereMeshes m;
    if (s.geometry_type == Config::CalibrationSphereType::cylinder) {
        m.cylinder = true;
        // The panel's ranges: 5..10000 segments, aspect 0.0001..10000.
        const i32 vertical = std::clamp(s.vertical_segments, 5, 10000);
        const i32 horizontal = std::clamp(s.horizontal_segments, 5, 10000);
        // The finite test comes first because std::clamp hands a NaN straight back, as its
        // comparisons are false. Infinity also becomes 1.0 here, not the upper bound of 10000.
        const r32 aspect = std::isfinite(s.aspect) ? std::clamp(s.aspect, 0.0001f, 10000.0f) : 1.0f;
        m.mainGenerator = MeshGenerator::calibrationCylinder(horizontal, vertical, aspect);
        return m;
    }
    // An unknown type, possible in a loaded file, leaves the flags false, so rebuildMeshes makes
    // nothing.
    if (s.geometry_type != Config::CalibrationSphereType::sphere) {
        return m;
    }
    // The panel keeps 1 <= fine < coarse <= 180; a file may hold anything.
    const i32 fineAngle = std::clamp(s.fine_grid_angle, 1, 179);
    // The lower bound depends on the fine angle clamped just above, so the order matters. A file
    // with fine 200 and coarse 5 gives 179 and 180; the cap of 179 on the fine angle keeps the
    // range fineAngle + 1..180 from turning inside out.
    const i32 coarseAngle = std::clamp(s.coarse_grid_angle, fineAngle + 1, 180);
    m.fine = s.show_fine_grid;
    m.coarse = s.show_coarse_grid;
    m.centerLines = s.show_center_lines;
    // Integer division turns an angle into counts for the half and the full turn: 10 degrees gives
    // 18 and 36, while 7 degrees gives 25 and 51, so the real spacing is then slightly over 7
    // degrees. The centre lines below use 2 and 4, the counts of a 90 degree grid.
    m.fineGenerator = MeshGenerator::calibrationSphere(180 / fineAngle, 360 / fineAngle);
    m.coarseGenerator = MeshGenerator::calibrationSphere(180 / coarseAngle, 360 / coarseAngle);
    m.mainGenerator = MeshGenerator::calibrationSphere(2, 4);
    return m;
}

struct CalibrationSphere::Impl {
    ImageTransferHost* graphics = nullptr;
    // Holds either the cylinder or the centre lines, whichever rebuildMeshes made last. After a
    // switch to a sphere with centre lines off it still holds the cylinder, which is why turning
    // them on has to rebuild before doDraw uses it.
    std::shared_ptr<MeshHandleBase> mainMesh;
    Shader shader;
    std::shared_ptr<MeshHandleBase> fineMesh;
    std::shared_ptr<MeshHandleBase> coarseMesh;
};

std::unique_ptr<CalibrationSphere> CalibrationSphere::create(SceneHost* host, Config::EntitySettings* settings) {
    auto impl = std::make_unique<Impl>();
    impl->graphics = entity_graphics(host);
    if (impl->graphics != nullptr) {
        impl->shader = impl->graphics->getShaderFactory().instanceVertFrag("lines", {}, {});
    }
    std::unique_ptr<CalibrationSphere> sphere(new CalibrationSphere(host, settings, std::move(impl)));
    sphere->rebuildMeshes(settings != nullptr ? &settings->typeData.calibration_sphere : nullptr);
    return sphere;
}

CalibrationSphere::CalibrationSphere(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl)
    : Entity(host, settings), impl_(std::move(impl)) {}

// Defined here, where Impl is complete; unique_ptr cannot delete a type that the header only
// declares.
CalibrationSphere::~CalibrationSphere() = default;

const char* CalibrationSphere::getIcon() { return kCalibrationSphereIcon; }

void CalibrationSphere::rebuildMeshes(const Config::CalibrationSphereSettings* settings) {
    if (impl_->graphics == nullptr) {
        return;
    }
    const CalibrationSphereMeshes m = calibration_sphere_meshes(settings);
    MeshFactory& meshes = impl_->graphics->getMeshFactory();
    if (m.cylinder) {
        impl_->mainMesh = meshes.instanceGenerated(m.mainGenerator);
        return;
    }
    // A mesh whose flag is off keeps what it held; it is not drawn.
    if (m.fine) {
        impl_->fineMesh = meshes.instanceGenerated(m.fineGenerator);
    }
    if (m.coarse) {
        impl_->coarseMesh = meshes.instanceGenerated(m.coarseGenerator);
    }
    if (m.centerLines) {
        impl_->mainMesh = meshes.instanceGenerated(m.mainGenerator);
    }
}

void CalibrationSphere::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* projection) {
    Config::EntitySettings* entity = getSettings();
    const Config::CalibrationSphereSettings& s =
        entity != nullptr ? entity->typeData.calibration_sphere : sphere_builtin_settings();
    Shader& shader = impl_->shader;
    if (!shader.isValid()) {
        return;
    }
    shader.setMat4("mvp", mat4_mul(*projection, *model));
    // The null test covers a flag set in the settings without a rebuild, when its mesh was never
    // made. mvp is set once above and shared by the draws, while line_color changes for each.
    auto drawMesh = [&](const std::shared_ptr<MeshHandleBase>& mesh, const Vec4& color) {
        if (mesh != nullptr) {
            shader.setVec4("line_color", color);
            mesh->draw(shader);
        }
    };
    if (s.geometry_type == Config::CalibrationSphereType::cylinder) {
        drawMesh(impl_->mainMesh, s.line_color);
    } else if (s.geometry_type == Config::CalibrationSphereType::sphere) {
        if (s.show_fine_grid) {
            drawMesh(impl_->fineMesh, s.fine_line_color);
        }
        if (s.show_coarse_grid) {
            drawMesh(impl_->coarseMesh, s.coarse_line_color);
        }
        if (s.show_center_lines) {
            drawMesh(impl_->mainMesh, s.line_color);
        }
    }
}

void CalibrationSphere::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* entity = getSettings();
    if (entity == nullptr) {
        return;
    }
    Config::CalibrationSphereSettings& s = entity->typeData.calibration_sphere;
    constexpr ImGuiColorEditFlags kColorFlags = ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf;
    bool rebuild = false;
    static const char* const kGeometryNames[] = {"Sphere", "Cylinder"};
    int geometry = static_cast<int>(s.geometry_type);
    if (geometry < 0 || geometry > 1) {
        KavoLabel("Geometry: unknown (%d)", geometry);
    } else if (KavoComboCStrings("Geometry", &geometry, kGeometryNames, 2)) {
        s.geometry_type = static_cast<Config::CalibrationSphereType>(geometry);
        rebuild = true;
    }
    ImGui::Spacing();
    ImGui::Spacing();
    if (s.geometry_type == Config::CalibrationSphereType::sphere) {
        // The |= form calls the widget even when rebuild is already true; with || the remaining
        // controls would vanish for that frame. Colour edits leave rebuild alone because doDraw
        // reads the colours each time.
        rebuild |= KavoCheckbox("Show Fine Grid", &s.show_fine_grid);
        KavoColorEdit4("Fine Grid Color", &s.fine_line_color.x, kColorFlags);
        // Each slider is bounded by the other angle, so fine stays below coarse: with coarse at
        // 10, fine stops at 9. The max with 1 keeps the range valid when a file holds a coarse
        // angle of 1 or less.
        rebuild |= KavoSliderInt("Fine Grid Angle", &s.fine_grid_angle, 1, std::max(1, s.coarse_grid_angle - 1), "%d",
                                 ImGuiSliderFlags_AlwaysClamp);
        ImGui::Spacing();
        rebuild |= KavoCheckbox("Show Coarse Grid", &s.show_coarse_grid);
        KavoColorEdit4("Coarse Grid Color", &s.coarse_line_color.x, kColorFlags);
        rebuild |= KavoSliderInt("Coarse Grid Angle", &s.coarse_grid_angle, std::min(180, s.fine_grid_angle + 1), 180,
                                 "%d", ImGuiSliderFlags_AlwaysClamp);
        ImGui::Spacing();
        rebuild |= KavoCheckbox("Show Center Lines", &s.show_center_lines);
        KavoColorEdit4("Center Lines Color", &s.line_color.x, kColorFlags);
    } else if (s.geometry_type == Config::CalibrationSphereType::cylinder) {
        KavoColorEdit4("Color", &s.line_color.x, kColorFlags);
        rebuild |= KavoDragInt("Vertical", &s.vertical_segments, 0.01f, 5, 10000, "%d segments",
                               ImGuiSliderFlags_AlwaysClamp);
        rebuild |= KavoDragInt("Horizontal", &s.horizontal_segments, 0.01f, 5, 10000, "%d segments",
                               ImGuiSliderFlags_AlwaysClamp);
        rebuild |= KavoDragFloat("Aspect", &s.aspect, 0.01f, 0.0001f, 10000.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    }
    if (rebuild) {
        rebuildMeshes(&s);
    }
}

void register_calibration_sphere_entity_kind() {
    register_entity_kind(Config::EntityType::calibration_sphere,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return CalibrationSphere::create(host, settings);
                         });
}

} // namespace Kavo
