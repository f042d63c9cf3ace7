/*
 * Computes the points of the generated meshes and describes them by parameters and cache key. The
 * generate functions append to the caller's lists without clearing them; the textured sphere
 * writes a triangle strip, the others write pairs of points, one pair per line. The static
 * MeshGenerator functions store parameters in the words, mesh_generator_key turns them into text,
 * and MeshFactory::instanceGenerated passes them to the generate functions. The order and type of
 * the words must therefore agree in all three places.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/mesh/mesh_factory.h"
#include "math/rotation.h"

namespace Kavo {

// Angles in single precision with these constants (kPi: math/rotation.h), so meshes match bit for bit
// across builds.
static constexpr r32 kTwoPi = 6.2831855f;

static void push3(std::vector<r32>* v, r32 x, r32 y, r32 z) {
    v->push_back(x);
    v->push_back(y);
    v->push_back(z);
}

static void push2(std::vector<r32>* v, r32 x, r32 y) {
    v->push_back(x);
    v->push_back(y);
}

// A sphere of radius 1 built in bands from the +Y pole down to the -Y pole, all in one strip. Each
// band has 2 * (segments + 1) + 2 vertices, so 2 rings of 4 segments give 24. That count is even,
// which keeps the winding the same from band to band. segments must not be 0, as the angles are
// divided by it.
void generate_equirectangular_sphere(i32 rings, i32 segments, std::vector<r32>* pos, std::vector<r32>* uv) {
    for (i32 i = 0; i < rings; ++i) {
        const r32 t0 = static_cast<r32>(i) * kPi / static_cast<r32>(rings);
        const r32 t1 = static_cast<r32>(i + 1) * kPi / static_cast<r32>(rings);
        // v runs from 1 at the +Y pole to 0 at the -Y pole.
        const r32 tc0 = 1.0f - t0 / kPi;
        const r32 tc1 = 1.0f - t1 / kPi;
        // Repeats the point that the loop writes first. With the repeated point after the loop it
        // forms triangles without area, which lead from one band to the next without a visible
        // face.
        push3(pos, std::sin(t0), std::cos(t0), 0.0f);
        push2(uv, 1.0f, tc0);
        // The column at angle 0 is written again at the full turn, because it needs u = 1 at the
        // start and u = 0 at the end. Sharing it would squeeze the whole texture backwards into
        // the last segment.
        for (i32 j = 0; j <= segments; ++j) {
            const r32 p = static_cast<r32>(j) * kTwoPi / static_cast<r32>(segments);
            const r32 u = 1.0f - p / kTwoPi;
            push3(pos, std::cos(p) * std::sin(t0), std::cos(t0), std::sin(p) * std::sin(t0));
            push2(uv, u, tc0);
            push3(pos, std::cos(p) * std::sin(t1), std::cos(t1), std::sin(p) * std::sin(t1));
            push2(uv, u, tc1);
        }
        push3(pos, std::cos(kTwoPi) * std::sin(t1), std::cos(t1), std::sin(kTwoPi) * std::sin(t1));
        push2(uv, 0.0f, tc1);
    }
}

// Draws the same sphere as lines. Each step writes a piece down to the next ring and a piece along
// the current one, four points in all. The lower pole needs no ring of its own, as it is a single
// point.
void generate_calibration_sphere(i32 rings, i32 segments, std::vector<r32>* lines) {
    auto P = [&](r32 t, r32 p) {
        push3(lines, std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p));
    };
    for (i32 i = 0; i < rings; ++i) {
        const r32 t0 = static_cast<r32>(i) * kPi / static_cast<r32>(rings);
        const r32 t1 = static_cast<r32>(i + 1) * kPi / static_cast<r32>(rings);
        for (i32 j = 0; j <= segments; ++j) {
            const r32 p0 = static_cast<r32>(j) * kTwoPi / static_cast<r32>(segments);
            const r32 p1 = static_cast<r32>(j + 1) * kTwoPi / static_cast<r32>(segments);
            P(t0, p0);
            P(t1, p0);
            P(t0, p0);
            P(t0, p1);
        }
    }
}

// Circles of radius 1 around the Y axis, joined by upright lines.
void generate_calibration_cylinder(i32 circles, i32 segments, r32 f, std::vector<r32>* lines) {
    // The distance between circles is f times the arc length of one segment, so f = 1 gives cells
    // about as high as they are wide. With 8 segments that is 0.785.
    const r32 d = 2.0f * f * kPi / static_cast<r32>(segments);
    // Centres the stack on y = 0: three circles lie at -d, 0 and d.
    const r32 y0 = d * -0.5f * static_cast<r32>(circles - 1);
    for (i32 k = 0; k < circles; ++k) {
        const r32 y = y0 + static_cast<r32>(k) * d;
        for (i32 j = 0; j <= segments; ++j) {
            const r32 p0 = static_cast<r32>(j) * kTwoPi / static_cast<r32>(segments);
            const r32 p1 = static_cast<r32>(j + 1) * kTwoPi / static_cast<r32>(segments);
            // The last circle has no circle above it to be joined to.
            if (k != circles - 1) {
                push3(lines, std::cos(p0), y, std::sin(p0));
                push3(lines, std::cos(p0), y + d, std::sin(p0));
            }
            push3(lines, std::cos(p0), y, std::sin(p0));
            push3(lines, std::cos(p1), y, std::sin(p1));
        }
    }
}

// Draws a camera at the origin that looks along -Z, with its image frame at z = -0.2. size counts
// only for the orthographic form and fov only for the perspective one.
void generate_camera_lines(r32 fov, r32 aspect, r32 size, bool orthographic, std::vector<r32>* l) {
    // The lower bound keeps the division for Y away from zero and negative aspects.
    const r32 a = aspect > 1.1920929e-7f ? aspect : 1.1920929e-7f;
    r32 X = 0.0f;
    r32 Y = 0.0f;
    auto seg = [&](r32 ax, r32 ay, r32 az, r32 bx, r32 by, r32 bz) {
        push3(l, ax, ay, az);
        push3(l, bx, by, bz);
    };
    if (orthographic) {
        // X and Y are half extents: size 2 with aspect 2 gives a box 2 wide and 1 high, between z
        // = 0 and z = -0.2.
        X = size * 0.5f;
        Y = X / a;
        seg(X, -Y, 0, X, Y, 0);
        seg(X, Y, 0, -X, Y, 0);
        seg(-X, Y, 0, -X, -Y, 0);
        seg(-X, -Y, 0, X, -Y, 0);
        seg(-X, -Y, -0.2f, -X, -Y, 0);
        seg(-X, Y, -0.2f, -X, Y, 0);
        seg(X, -Y, -0.2f, X, -Y, 0);
        seg(X, Y, -0.2f, X, Y, 0);
    } else {
        // fov is the horizontal angle in degrees; dividing by 360 instead of 180 also halves it.
        // At 90 degrees the half width is tan(45) * 0.2 = 0.2.
        X = std::tan(fov * kPi / 360.0f) * 0.2f;
        Y = X / a;
        seg(-X, -Y, -0.2f, 0, 0, 0);
        seg(-X, Y, -0.2f, 0, 0, 0);
        seg(X, -Y, -0.2f, 0, 0, 0);
        seg(X, Y, -0.2f, 0, 0, 0);
    }
    // The frame at z = -0.2 is common to both forms.
    seg(X, -Y, -0.2f, X, Y, -0.2f);
    seg(X, Y, -0.2f, -X, Y, -0.2f);
    seg(-X, Y, -0.2f, -X, -Y, -0.2f);
    seg(-X, -Y, -0.2f, X, -Y, -0.2f);
    // Two strokes above the frame form a roof from 1.05 Y up to 1.15 Y, which marks the upper side
    // of the image.
    seg(-0.6f * X, 1.05f * Y, -0.2f, 0, 1.05f * Y + 0.1f * Y, -0.2f);
    seg(0.6f * X, 1.05f * Y, -0.2f, 0, 1.05f * Y + 0.1f * Y, -0.2f);
}

// Draws a cross at each grid point, a frame around them and an arrow on top, centred on the origin
// in the XY plane.
void generate_calibration_board(i32 columns, i32 rows, r32 q, std::vector<r32>* l) {
    // An arm is a quarter of the spacing, so a gap of half the spacing stays between neighbouring
    // crosses.
    const r32 b = q * 0.25f;
    // Half the span between the outer crosses: 3 columns at spacing 1 give cx = 1 and crosses at x
    // = 1, 0 and -1.
    const r32 cx = static_cast<r32>(columns - 1) * 0.5f * q;
    const r32 cy = static_cast<r32>(rows - 1) * 0.5f * q;
    auto seg = [&](r32 ax, r32 ay, r32 az, r32 bx, r32 by, r32 bz) {
        push3(l, ax, ay, az);
        push3(l, bx, by, bz);
    };
    for (i32 i = 0; i < columns; ++i) {
        const r32 x = cx - static_cast<r32>(i) * q;
        for (i32 j = 0; j < rows; ++j) {
            const r32 y = cy - static_cast<r32>(j) * q;
            seg(x - b, y, 0, x + b, y, 0);
            seg(x, y - b, 0, x, y + b, 0);
        }
    }
    // The frame lies one full spacing outside the outer crosses.
    const r32 X = cx + q;
    const r32 Y = cy + q;
    seg(X, Y, 0, X, -Y, 0);
    seg(X, -Y, 0, -X, -Y, 0);
    seg(-X, -Y, 0, -X, Y, 0);
    seg(X, Y, 0, -X, Y, 0);
    // The tip at 1.3 q and the foot at 1.1 q above the top crosses both clear the frame, which is
    // at 1.0 q. The arrow's width follows cx, so it is zero for a single column.
    const r32 T = q * 1.3f + cy;
    const r32 B = q * 1.1f + cy;
    seg(0, T, 0, 0.2f * cx, B, 0);
    seg(0, T, 0, -0.2f * cx, B, 0);
    // A short stroke towards +Z shows which side of the board is the front of that axis.
    seg(0, T, 0, 0, T, 0.1f * cx);
}

// Lines in the XZ plane, n on each side of the centre; 50 lines at 0.1 reach 5 units each way.
void generate_grid(r32 g, i32 n, i32 m, std::vector<r32>* l) {
    const r32 e = static_cast<r32>(n) * g;
    for (i32 i = -n; i <= n; ++i) {
        // Leaves out the centre lines and each m-th line: n = 3 with m = 2 draws -3, -1, 1 and 3.
        // m = 0 draws all of them, and testing it first also avoids a division by zero.
        if (m != 0 && (i == 0 || i % m == 0)) {
            continue;
        }
        const r32 c = static_cast<r32>(i) * g;
        push3(l, c, 0, -e);
        push3(l, c, 0, e);
        push3(l, -e, 0, c);
        push3(l, e, 0, c);
    }
}

// Two crossing lines in the XZ plane, each 0.2 long and centred on the origin.
void generate_focus_indicator(std::vector<r32>* l) {
    push3(l, 0.1f, 0, 0);
    push3(l, -0.1f, 0, 0);
    push3(l, 0, 0, 0.1f);
    push3(l, 0, 0, -0.1f);
}

// Here and below, words that a kind does not use keep their zero from the default values.
MeshGenerator MeshGenerator::equirectangularSphere(i32 rings, i32 segments) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::EquirectangularSphere;
    g.words[0].i = rings;
    g.words[1].i = segments;
    return g;
}

MeshGenerator MeshGenerator::calibrationSphere(i32 rings, i32 segments) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::CalibrationSphere;
    g.words[0].i = rings;
    g.words[1].i = segments;
    return g;
}

MeshGenerator MeshGenerator::calibrationCylinder(i32 circles, i32 segments, r32 spacingFactor) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::CalibrationCylinder;
    g.words[0].i = circles;
    g.words[1].i = segments;
    g.words[2].f = spacingFactor;
    return g;
}

MeshGenerator MeshGenerator::camera(r32 fovDegrees, r32 aspect, r32 size, bool orthographic) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::Camera;
    g.words[0].f = fovDegrees;
    g.words[1].f = aspect;
    g.words[2].f = size;
    g.flag = orthographic ? 1 : 0;
    return g;
}

MeshGenerator MeshGenerator::calibrationBoard(i32 columns, i32 rows, r32 squareSize) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::CalibrationBoard;
    g.words[0].i = columns;
    g.words[1].i = rows;
    g.words[2].f = squareSize;
    return g;
}

MeshGenerator MeshGenerator::grid(r32 spacing, i32 linesPerSide, i32 majorStep) {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::Grid;
    g.words[0].f = spacing;
    g.words[1].i = linesPerSide;
    g.words[2].i = majorStep;
    return g;
}

MeshGenerator MeshGenerator::focusIndicator() {
    MeshGenerator g;
    g.kind = MeshGeneratorKind::FocusIndicator;
    return g;
}

// Writes six decimals, so values that agree to six decimals give the same key text. The buffer
// holds the largest float: 39 digits, sign, point, decimals and the end mark take 48 characters.
static std::string fmt_f(r32 v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(v));
    return buf;
}

std::string mesh_generator_key(const MeshGenerator& g) {
    const auto& w = g.words;
    switch (g.kind) {
    case MeshGeneratorKind::EquirectangularSphere:
        return "equirectangular_sphere_generator_" + std::to_string(w[0].i) + "_" + std::to_string(w[1].i);
    case MeshGeneratorKind::CalibrationSphere:
        return "calibration_sphere_generator_" + std::to_string(w[0].i) + "_" + std::to_string(w[1].i);
    case MeshGeneratorKind::CalibrationCylinder:
        // Shares its prefix with the calibration sphere; the third number tells them apart, as in
        // "_8_16" against "_8_16_1.000000".
        return "calibration_sphere_generator_" + std::to_string(w[0].i) + "_" + std::to_string(w[1].i) + "_" +
               fmt_f(w[2].f);
    case MeshGeneratorKind::Camera:
        // Any flag other than 0 prints as 1, matching the test in instanceGenerated.
        return "camera_" + fmt_f(w[0].f) + "_" + fmt_f(w[1].f) + "_" + fmt_f(w[2].f) + "_" +
               std::to_string(g.flag ? 1 : 0);
    case MeshGeneratorKind::CalibrationBoard:
        // Rows come before columns here, the reverse of the word order: 7 columns and 5 rows begin
        // "calibration_board_5_7".
        return "calibration_board_" + std::to_string(w[1].i) + "_" + std::to_string(w[0].i) + "_" +
               fmt_f(w[2].f);
    case MeshGeneratorKind::Grid:
        return "grid_" + fmt_f(w[0].f) + "_" + std::to_string(w[1].i) + "_" + std::to_string(w[2].i);
    case MeshGeneratorKind::FocusIndicator:
        return "focus_indicator";
    }
    // Reached for a kind outside the enum; instanceGenerated takes the empty key as its sign to
    // return null.
    return std::string();
}

} // namespace Kavo
