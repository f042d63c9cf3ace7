#pragma once
// Kavo::MeshFactory: the engine service that hands out mesh handles.
//  - named meshes built into the program ("full_render_quad", "quad", "cube",
//    "sphere", line models), shared by name;
//  - generated meshes (grids, spheres, camera glyphs...), shared by key;
//  - meshes from caller data, never shared;
//  - OBJ files through instance_obj.
// Shared meshes are held weakly: a mesh lives while a user holds it.
// Render thread only.

#include <memory>
#include <string>
#include <vector>

#include "graphics/mesh/mesh_handle.h"
#include "utils/types.h"

namespace Kavo {

enum class MeshGeneratorKind : i32 {
    EquirectangularSphere = 0,
    CalibrationSphere = 1,
    CalibrationCylinder = 2,
    Camera = 3,
    CalibrationBoard = 4,
    Grid = 5,
    FocusIndicator = 6,
};

// Kind plus four 32-bit parameter words (integer or float by kind) and a flag byte.
struct MeshGenerator {
    MeshGeneratorKind kind = MeshGeneratorKind::FocusIndicator;
    union Word {
        i32 i;
        r32 f;
    } words[4] = {{0}, {0}, {0}, {0}};
    u8 flag = 0;

    static MeshGenerator equirectangularSphere(i32 rings, i32 segments);
    static MeshGenerator calibrationSphere(i32 rings, i32 segments);
    static MeshGenerator calibrationCylinder(i32 circles, i32 segments, r32 spacingFactor);
    static MeshGenerator camera(r32 fovDegrees, r32 aspect, r32 size, bool orthographic);
    static MeshGenerator calibrationBoard(i32 columns, i32 rows, r32 squareSize);
    static MeshGenerator grid(r32 spacing, i32 linesPerSide, i32 majorStep);
    static MeshGenerator focusIndicator();
};

// Cache key of a generator ("grid_0.100000_50_10"); empty for an unknown kind.
std::string mesh_generator_key(const MeshGenerator& generator);

// --- Generators: floats appended to the lists (x, y, z per point; u, v per coordinate) ---
void generate_equirectangular_sphere(i32 rings, i32 segments, std::vector<r32>* positions,
                                     std::vector<r32>* uvs);
void generate_calibration_sphere(i32 rings, i32 segments, std::vector<r32>* lines);
void generate_calibration_cylinder(i32 circles, i32 segments, r32 spacingFactor, std::vector<r32>* lines);
void generate_camera_lines(r32 fovDegrees, r32 aspect, r32 size, bool orthographic, std::vector<r32>* lines);
void generate_calibration_board(i32 columns, i32 rows, r32 squareSize, std::vector<r32>* lines);
void generate_grid(r32 spacing, i32 linesPerSide, i32 majorStep, std::vector<r32>* lines);
void generate_focus_indicator(std::vector<r32>* lines);

class MeshFactory {
public:
    MeshFactory();
    ~MeshFactory();
    MeshFactory(MeshFactory&&) noexcept;
    MeshFactory& operator=(MeshFactory&&) noexcept;

    std::shared_ptr<MeshHandleBase> instanceVert(const std::string& name);
    std::shared_ptr<MeshHandleBase> instanceVertTex(const std::string& name);
    std::shared_ptr<MeshHandleBase> instanceLines(const std::string& name);
    // Empty for a kind outside the enum.
    std::shared_ptr<MeshHandleBase> instanceGenerated(const MeshGenerator& generator);

    std::shared_ptr<MeshHandleBase> instanceVertFromData(Slice<const r32> positions, MeshPrimitive primitive);
    std::shared_ptr<MeshHandleBase>
    instanceVertTexFromData(Slice<const r32> positions, Slice<const r32> texCoords, MeshPrimitive primitive);
    std::shared_ptr<MeshHandleBase> instanceVertTexNormTangFromData(Slice<const r32> positions,
                                                                    Slice<const r32> texCoords,
                                                                    Slice<const r32> normals,
                                                                    Slice<const r32> tangents,
                                                                    MeshPrimitive primitive);
    std::shared_ptr<MeshHandleBase>
    instanceVertTexNormTangJointsWeightsFromData(Slice<const r32> positions, Slice<const r32> texCoords,
                                                 Slice<const r32> normals, Slice<const r32> tangents,
                                                 Slice<const i32> joints, Slice<const r32> weights,
                                                 MeshPrimitive primitive);

    void clearCache();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// One triangle of an OBJ file (three points, nine floats), for collision tests.
struct ObjTriangle {
    r32 p[9];
};

// Parses an OBJ file into one mesh (positions, plus texture coordinates when
// any face has them). Faces of more than four corners are triangulated as a
// fan. The file is read through the opener of named files (a regular file of
// at most kMaxObjFileBytes; a refusal names namedBy, the setting, and the
// file). False, with a log line, when the file cannot be read or an index is
// out of range; the mesh reference is then left unchanged.
inline constexpr u64 kMaxObjFileBytes = u64{1} << 30;
bool instance_obj(const std::string& path, const std::string& namedBy, std::shared_ptr<MeshHandleBase>* mesh,
                  std::vector<ObjTriangle>* triangles = nullptr);
// The vertex data of an OBJ text, three entries per triangle, without GL.
struct ObjData {
    std::vector<r32> positions; // x, y, z per vertex
    std::vector<r32> texCoords; // u, v per vertex ((0, 0) for faces without them)
    bool hasTexCoords = false;
};
bool parse_obj(const std::string& text, ObjData* out, std::vector<ObjTriangle>* triangles);
// The same over text already in memory (what instance_obj runs after reading).
bool parse_obj_text(const std::string& text, std::shared_ptr<MeshHandleBase>* mesh,
                    std::vector<ObjTriangle>* triangles);

} // namespace Kavo
