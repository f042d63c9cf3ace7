/*
 * Draws a gallery of immediate-mode shapes, or a frame of bars and balls, from parameters that can
 * be edited while it runs. doUpdate passes the frame's draw list, the world matrix and the cursor
 * ray to drawShapes, which works between one push and one pop of that matrix. Shapes are drawn
 * first and tested for hovering afterwards, so the order of the calls matters throughout.
 * doDrawGuiProperties writes straight into the fields that drawShapes reads, so an edit shows at
 * the next draw with nothing to rebuild. The registration at the end ties the entity kind to its
 * constructor.
 */
#include "entity/im_draw_test.h"

#include <imgui.h>

#include <cmath>
#include <vector>

#include "entity/entity_factory.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/imgui_user.h"
#include "math/matrix.h"
#include "math/color.h"

namespace Kavo {

namespace {

constexpr const char* kImDrawTestIcon = "\xef\x83\x90"; // U+F0D0
constexpr const char* kImDrawTestBoxText = "Hej bla bla asd asd asd asd ads";

// A closed cylinder as triangles: `segments` side quads and two caps.
void im_draw_test_cylinder(ImDraw& list, Vec3 base, Vec3 axis, r32 radius, r32 length, Vec4 colour, i32 segments) {
    const r32 axisLength = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // A zero axis cannot be normalised, and fewer than three sides enclose nothing; either way
    // nothing is added to the list.
    if (axisLength <= 0.0f || segments < 3) {
        return;
    }
    const Vec3 a = axis * (1.0f / axisLength);
    // The cross product with a nearly parallel vector would be close to zero and spoil u, so an
    // axis within about 26 degrees of Y takes X as its helper instead.
    const Vec3 helper = std::fabs(a.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    Vec3 u = cross(a, helper);
    u = u * (1.0f / std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z));
    // a and u are perpendicular unit vectors, so v has length one without being normalised.
    const Vec3 v = cross(a, u);
    const Vec3 top = base + a * length;
    std::vector<Vec3> points;
    for (i32 i = 0; i < segments; ++i) {
        const r32 t0 = 6.2831853f * static_cast<r32>(i) / static_cast<r32>(segments);
        const r32 t1 = 6.2831853f * static_cast<r32>(i + 1) / static_cast<r32>(segments);
        const Vec3 r0 = (u * std::cos(t0) + v * std::sin(t0)) * radius;
        const Vec3 r1 = (u * std::cos(t1) + v * std::sin(t1)) * radius;
        // Twelve points per step: two triangles for the side, one for the base and one for the
        // top. The caps run in opposite directions so that they face away from each other. Six
        // segments make 72 points, or 24 triangles.
        points.insert(points.end(), {base + r0, base + r1, top + r1, base + r0, top + r1, top + r0, base, base + r1,
                                     base + r0, top, top + r0, top + r1});
    }
    // Sent in one call, with a colour for each point, so that the hover code can treat the
    // cylinder as one shape.
    list.drawColoredTriangles(points, std::vector<Vec4>(points.size(), colour));
}

} // namespace

ImDrawTest::ImDrawTest(SceneHost* host, Config::EntitySettings* settings) : Entity(host, settings) {
    // The factory may return null, and the entity then simply has no child.
    if (std::unique_ptr<Entity> sphere =
            instantiate_entity_without_settings(host, Config::EntityType::calibration_sphere)) {
        appendChild(std::move(sphere));
    }
}

const char* ImDrawTest::getIcon() { return kImDrawTestIcon; }

// world is dereferenced as soon as there is a draw list, so it must not be null then; without a
// list it is not looked at.
void ImDrawTest::doUpdate(UpdateParameters* params, const Mat4* world) {
    if (params != nullptr && params->drawList != nullptr) {
        drawShapes(*params->drawList, *world, params->cursorRay);
    }
}

void ImDrawTest::drawShapes(ImDraw& d, const Mat4& world, const RayRecord& cursorRay) {
    const Vec4 text = color_text();
    const Vec4 red{1, 0, 0, 1};
    // Text needs the shared renderer's glyph font; a list without one gets the shapes only.
    const bool canWrite = d.renderer != nullptr;
    // All coordinates down to the matching popTransform are in the entity's own space. A return
    // added in between would leave the matrix on the list.
    d.pushTransform(world);
    // Each shape is redrawn in its highlight colour while the mouse is over it.
    auto hover = [&d](const auto& again) {
        // Concerns whatever shape was added last, so hover must directly follow the draw it
        // belongs to. The plain shape is taken out before the new one goes in, otherwise both
        // would stay in the list.
        if (d.isLastShapeHovered()) {
            d.removeLastShape();
            again();
        }
    };
    if (!pillars) {
        d.drawCircle(Vec3{0, 0, 0}, 0.5f, 0.1f, Vec3{1, 1, 1}, text, 16);
        hover([&] { d.drawCircle(Vec3{0, 0, -0.001f}, 0.5f, 0.1f, Vec3{1, 1, 1}, hoverColor, 16); });
        d.drawRectOutline(Vec3{0, 0, 0}, Vec2{2, 2}, 0.1f, text);
        hover([&] { d.drawRectOutline(Vec3{0, 0, 0}, Vec2{2, 2}, 0.1f, hoverColor); });
        // One lambda for both draws keeps the highlighted torus on exactly the same geometry as
        // the plain one.
        auto torus = [&](Vec4 c) {
            d.drawTorus(torusPosition, torusNormal, torusCircleRadius, torusTubeRadius, c, torusTubeSegments,
                        torusCircleSegments);
        };
        torus(torusColor);
        hover([&] { torus(hoverColor); });
        d.drawBox(Vec3{0, 2, 0}, Vec3{1, 1, 1}, Vec4{0.5f, 0, 0.8f, 1});
        hover([&] { d.drawBox(Vec3{0, 2, 0}, Vec3{1, 1, 1}, hoverColor); });
        im_draw_test_cylinder(d, Vec3{0, 1, -1}, Vec3{0, 1, 0}, 0.1f, 0.5f, Vec4{0.8f, 0, 0.5f, 1}, 6);
        hover([&] { im_draw_test_cylinder(d, Vec3{0, 1, -1}, Vec3{0, 1, 0}, 0.1f, 0.5f, hoverColor, 6); });
        // The hover calls stand inside the condition too: if a label were skipped but still
        // tested, hover would remove the cylinder drawn before it.
        if (canWrite) {
            d.drawLabelFacing(text1.c_str(), Vec3{1.5f, 0, 0}, Vec3{0, 0, 1}, 1.0f, text);
            hover([&] { d.drawLabelFacing(text1.c_str(), Vec3{1.5f, 0, 0}, Vec3{0, 0, 1}, 1.0f, hoverColor); });
            d.drawLabelFacing(text2.c_str(), Vec3{1.5f, -1, 0}, Vec3{0, 0, 1}, 1.0f, text);
            hover([&] { d.drawLabelFacing(text2.c_str(), Vec3{1.5f, -1, 0}, Vec3{0, 0, 1}, 1.0f, hoverColor); });
        }
        for (i32 i = 0; i < 2; ++i) {
            auto segment = [&](Vec4 c) {
                d.drawCircleSegment(segmentPosition, segmentRadius, segmentFromAngle, segmentToAngle,
                                    segmentTubeRadius, segmentNormal, c, segmentSegments);
            };
            segment(segmentColor);
            hover([&] { segment(hoverColor); });
        }
        d.drawRoundedRect(Vec3{-1.5f, 0, 0}, Vec2{0.2f, 0.1f}, 0.05f, text);
        hover([&] { d.drawRoundedRect(Vec3{-1.5f, 0, 0}, Vec2{0.2f, 0.1f}, 0.05f, red); });
        d.drawRoundedRectOutline(Vec3{-1.5f, 0.3f, -0.1f}, Vec2{0.3f, 0.2f}, 0.05f, -1.0f, 3, text);
        // The highlight differs from the plain outline in two more arguments besides the colour,
        // so the shape itself may change under the mouse.
        hover([&] { d.drawRoundedRectOutline(Vec3{-1.5f, 0.3f, -0.1f}, Vec2{0.3f, 0.2f}, 0.05f, 0.05f, 10, red); });
        const std::vector<Vec3> triangle{Vec3{-1.5f, -0.3f, 0}, Vec3{-1.2f, -0.6f, 0}, Vec3{-1.8f, -0.6f, 0}};
        d.drawColoredTriangles(triangle, {Vec4{0.5f, 0.8f, 0.2f, 1}, Vec4{0.2f, 0.5f, 0.8f, 1},
                                          Vec4{0.8f, 0.5f, 0.2f, 1}});
        // Three equal colours replace the one-per-corner colours, so the highlighted triangle is a
        // single flat colour.
        hover([&] { d.drawColoredTriangles(triangle, std::vector<Vec4>(3, Vec4{1, 0.8f, 0.2f, 1})); });
        auto textBox = [&](Vec3 at, r32 width, Vec4 c) {
            d.drawText(kImDrawTestBoxText, at, Vec2{width, bby}, th, Vec3{0, 1, 0}, Vec3{1, 0, 0}, 0, c);
        };
        d.drawRect(Vec3{0, -2, 0}, Vec2{bbx, bby}, Vec4{0.3f, 0.5f, 0.3f, 0.3f});
        // A small square at the very point where the text box below is placed, showing its anchor.
        d.drawRect(Vec3{0, -2, 0.05f}, Vec2{0.01f, 0.01f}, Vec4{0.7f, 0.5f, 0.3f, 1});
        if (canWrite) {
            // Drawn 0.05 off the background rectangle's plane so that the two do not coincide.
            textBox(Vec3{0, -2, 0.05f}, bbx, text);
            hover([&] { textBox(Vec3{0, -2, 0.05f}, bbx, red); });
        }
        // The same text in a box twice as wide, to compare how it is laid out; this one has no
        // highlight.
        d.drawRect(Vec3{0, -5, 0}, Vec2{2.0f * bbx, bby}, Vec4{0.3f, 0.5f, 0.3f, 0.3f});
        if (canWrite) {
            textBox(Vec3{0, -5, 0.05f}, 2.0f * bbx, text);
        }
    } else {
        // Bars of 0.05 x 0.05: a frame of verticals, rails and cross pieces.
        const r32 bar = 0.05f;
        // Seven verticals from x = -1.5 to 1.5, which are the ends of the 3.0 wide rails below.
        for (i32 i = 0; i < 7; ++i) {
            const r32 x = -1.5f + 0.5f * static_cast<r32>(i);
            d.drawBox(Vec3{x, 0, 0}, Vec3{bar, 2.0f, bar}, text);
        }
        for (i32 i = 0; i < 6; ++i) {
            const r32 y = -1.0f + 0.4f * static_cast<r32>(i);
            d.drawBox(Vec3{0, y, 0}, Vec3{3.0f, bar, bar}, text);
        }
        // Starts at -1.25, so each cross piece falls midway between two verticals.
        for (i32 i = 0; i < 6; ++i) {
            const r32 x = -1.25f + 0.5f * static_cast<r32>(i);
            d.drawBox(Vec3{x, 0, 0}, Vec3{bar, bar, 1.0f}, text);
        }
        // Balls on the top and bottom of each vertical and at the rails' middle.
        for (i32 i = 0; i < 7; ++i) {
            const r32 x = -1.5f + 0.5f * static_cast<r32>(i);
            d.drawCircle(Vec3{x, 1.0f, 0}, 0.0f, 0.2f, Vec3{0, 0, 1}, text, 16);
            d.drawCircle(Vec3{x, -1.0f, 0}, 0.0f, 0.2f, Vec3{0, 0, 1}, text, 16);
        }
        // The heights -0.6, -0.2, 0.2 and 0.6 are those of the four inner rails; the rails at -1
        // and 1 get no ball in the middle.
        for (i32 i = 0; i < 4; ++i) {
            d.drawCircle(Vec3{0, -0.6f + 0.4f * static_cast<r32>(i), 0}, 0.0f, 0.2f, Vec3{0, 0, 1}, text, 16);
        }
    }
    // Where the mouse ray meets the entity's XY plane.
    const Mat4 inverse = mat4_inverse(world);
    // The origin is a point and takes w = 1, so the translation applies to it; the direction takes
    // w = 0 and is left untouched by it.
    const Vec4 o = inverse * Vec4{cursorRay.origin.x, cursorRay.origin.y, cursorRay.origin.z, 1};
    const Vec4 dir = inverse * Vec4{cursorRay.direction.x, cursorRay.direction.y, cursorRay.direction.z, 0};
    // A ray almost parallel to the plane has no usable meeting point, and the division below would
    // blow up.
    if (std::fabs(dir.z) > 1e-9f) {
        // Solves o.z + t * dir.z = 0. With o.z = 4 and dir.z = -2, t is 2 and the ring is drawn;
        // with dir.z = 2, t is -2, which lies behind the ray's origin, and nothing is drawn.
        const r32 t = -o.z / dir.z;
        if (t > 0.0f) {
            const Vec3 hit{o.x + t * dir.x, o.y + t * dir.y, 0.0f};
            d.drawCircle(hit, 0.01f, 0.02f, Vec3{0, 0, 1}, text, 16);
        }
    }
    d.popTransform();
}

void ImDrawTest::doDrawGuiProperties(GuiParameters* /*gui*/) {
    const ImGuiColorEditFlags colorFlags = ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf;
    // The address of x stands for all four components, which therefore have to lie next to each
    // other in Vec4.
    KavoColorEdit4("Hover Color", &hoverColor.x, colorFlags);
    // TreePop belongs inside the branch: ImGui wants it only when TreeNode returned true.
    if (ImGui::TreeNode("Torus")) {
        KavoDragFloat("Circle R", &torusCircleRadius, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Tube R", &torusTubeRadius, 0.01f, 0.0f, 0.0f, "%.3f");
        // The segment counts are given a lower bound of 1, unlike the radii, whose two bounds are
        // both zero.
        KavoDragInt("Circle Segments", &torusCircleSegments, 0.01f, 1, 10000, "%d");
        KavoDragInt("Tube Segments", &torusTubeSegments, 0.01f, 1, 10000, "%d");
        KavoDragVec3("Position", &torusPosition, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragVec3("Normal", &torusNormal, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoColorEdit4("Color", &torusColor.x, colorFlags);
        ImGui::TreePop();
    }
    KavoInputText("Text 1", &text1);
    KavoInputText("Text 2", &text2);
    if (ImGui::TreeNode("Circle Segment")) {
        KavoDragVec3("Position", &segmentPosition, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Radius", &segmentRadius, 0.01f, 0.0f, 0.0f, "%.3f m");
        KavoDragFloat("From Angle", &segmentFromAngle, 0.01f, 0.0f, 0.0f, "%.3f rad");
        KavoDragFloat("To Angle", &segmentToAngle, 0.01f, 0.0f, 0.0f, "%.3f rad");
        KavoDragFloat("Circle R", &segmentTubeRadius, 0.01f, 0.0f, 0.0f, "%.3f m");
        KavoDragVec3("Normal", &segmentNormal, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoColorEdit4("Color", &segmentColor.x, colorFlags);
        KavoDragInt("Circle Segments", &segmentSegments, 0.01f, 1, 10000, "%d");
        ImGui::TreePop();
    }
    KavoDragFloat("bbx", &bbx, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoDragFloat("bby", &bby, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoDragFloat("th", &th, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoCheckbox("Pillars", &pillars);
}

// Has to run before an entity of this kind is asked for by its type; the lambda captures nothing,
// so it depends on no state here.
void register_im_draw_test_entity_kind() {
    register_entity_kind(Config::EntityType::im_draw_test, [](SceneHost* host, Config::EntitySettings* settings) {
        return std::make_unique<ImDrawTest>(host, settings);
    });
}

} // namespace Kavo
