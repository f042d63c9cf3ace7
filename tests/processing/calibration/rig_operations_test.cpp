// Rig operations: the usability test of an observation, the position form
// of a point and its round trip, centring and turning a rig.
#include <gtest/gtest.h>

#include <cmath>

#include "math/quaternion.h"
#include "processing/calibration/rig_operations.h"

namespace Kavo {
namespace {

// Gives each point the same image position and the same depth of 0.7, so the points of a case
// differ only in board x and y.
std::vector<ObservationPoint> points_at(std::initializer_list<Vec2> board) {
    std::vector<ObservationPoint> out;
    for (Vec2 b : board) {
        out.push_back(ObservationPoint{Vec2{0, 0}, Vec3{b.x, b.y, 0.7f}});
    }
    return out;
}

// The points count as spread only when they span two directions of the board. Two points fail even
// on a diagonal, since a line runs through both, and a row whose middle point is 0.0001 off over a
// length of 0.2 still counts as a line.
TEST(RigOperations, SpreadBoardPoints) {
    struct Case {
        const char* name;
        std::vector<ObservationPoint> points;
        bool spread;
    };
    const Case cases[] = {
        {"one row", points_at({{0, 0}, {0.1f, 0}, {0.2f, 0}}), false},
        {"one column", points_at({{0.1f, 0}, {0.1f, 0.1f}, {0.1f, 0.3f}}), false},
        {"corner", points_at({{0, 0}, {0.1f, 0}, {0.1f, 0.1f}}), true},
        {"two points", points_at({{0, 0}, {0.1f, 0.1f}}), false},
        {"nearly one row", points_at({{0, 0}, {0.1f, 0.0001f}, {0.2f, 0}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_spread_board_points(c.points), c.spread) << c.name;
    }
}

// The position form is distance, yaw, pitch, with yaw 0 along -z. (0, 1, -1) has length sqrt(2)
// and pitch atan(1 / 1) = 0.785, while (-2, 0, 0) shows that yaw grows towards -x. The origin has
// no direction and must give zeros rather than NaN.
TEST(RigOperations, PositionFormOfPoints) {
    struct Case {
        Vec3 point;
        r64 expected[3];
    };
    const Case cases[] = {
        {{0, 0, -2}, {2, 0, 0}},
        {{0, 1, -1}, {std::sqrt(2.0), 0, 0.7853981633974483}},
        {{-2, 0, 0}, {2, 1.5707963267948966, 0}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        r64 out[3];
        board_position_from_point(c.point, out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out[i], c.expected[i], 1e-6) << i;
        }
    }
    // Round trip over the whole sphere but the poles and the seam.
    for (r32 yaw = -3.1315928f; yaw <= 3.1315928f; yaw += 0.1f) {
        // Both loops stop 0.01 short of their limits. At a pitch of pi/2 every yaw names the same
        // point, and yaws of pi and -pi name the same direction, so the angles could not be
        // compared there.
        for (r32 pitch = -1.5607964f; pitch <= 1.5607964f; pitch += 0.1f) {
            const r64 position[3] = {1, yaw, pitch};
            r64 back[3];
            board_position_from_point(board_point_from_position(position), back);
            ASSERT_NEAR(back[0], 1.0, 0.00011920928955078125);
            ASSERT_NEAR(back[1], yaw, 0.00011920928955078125) << yaw << " " << pitch;
            ASSERT_NEAR(back[2], pitch, 0.00011920928955078125);
        }
    }
}

TEST(RigOperations, CentreAndTurnTheRig) {
    std::vector<CameraParameters> cameras(2);
    cameras[0].position[0] = 1;
    cameras[1].position[0] = 3;
    cameras[1].no = 5;
    std::vector<CaptureSetPose> poses(1);
    board_position_from_point(Vec3{2, 1, -4}, poses[0].position);
    // The cameras' mean x is (1 + 3) / 2 = 2. Taking it off everything puts the cameras at -1 and
    // 1 and the board at (0, 1, -4).
    center_rig(&cameras, &poses);
    EXPECT_NEAR(cameras[0].position[0], -1.0, 1e-6);
    EXPECT_NEAR(cameras[1].position[0], 1.0, 1e-6);
    const Vec3 moved = board_point_from_position(poses[0].position);
    EXPECT_NEAR(moved.x, 0.0f, 1e-5f);
    EXPECT_NEAR(moved.y, 1.0f, 1e-5f);
    EXPECT_NEAR(moved.z, -4.0f, 1e-5f);

    // Camera 5 gets the target rotation; everything turns with it.
    const Quat turn = quat_from_axis_angle(0.5f, Vec3{0, 1, 0});
    // With a start rotation other than identity, the target differs from the turn the rig has to
    // make. An alignment that applied the target itself to the rig would fail below.
    const Quat start = quat_from_axis_angle(0.3f, Vec3{1, 0, 0});
    for (CameraParameters& c : cameras) {
        c.rotation[0] = start.w;
        c.rotation[1] = start.x;
        c.rotation[2] = start.y;
        c.rotation[3] = start.z;
    }
    // The turn is applied after the start rotation, so going from start to target is exactly
    // `turn`, which the positions must follow too.
    const Quat target = quat_mul(turn, start);
    // Number 5 belongs to the camera at index 1, so the lookup has to go by `no` and not by index.
    align_rig_to_camera(&cameras, &poses, 5, target);
    EXPECT_NEAR(cameras[1].rotation[0], target.w, 1e-6);
    EXPECT_NEAR(cameras[1].rotation[2], target.y, 1e-6);
    const Vec3 p = rotate(turn, Vec3{1, 0, 0});
    EXPECT_NEAR(cameras[1].position[0], p.x, 1e-6);
    EXPECT_NEAR(cameras[1].position[2], p.z, 1e-6);
    const Vec3 board = board_point_from_position(poses[0].position);
    const Vec3 expected = rotate(turn, Vec3{0, 1, -4});
    EXPECT_NEAR(board.x, expected.x, 1e-4f);
    EXPECT_NEAR(board.z, expected.z, 1e-4f);

    // A number no camera has turns every rotation by the target.
    std::vector<CameraParameters> plain(1);
    std::vector<CaptureSetPose> none;
    align_rig_to_camera(&plain, &none, 99, turn);
    EXPECT_NEAR(plain[0].rotation[0], turn.w, 1e-6);
    EXPECT_NEAR(plain[0].rotation[2], turn.y, 1e-6);

    // Without cameras nothing moves (no division by zero).
    std::vector<CameraParameters> empty;
    // The pose still holds the turned board. Its height is 1 because the turn was about the y
    // axis.
    center_rig(&empty, &poses);
    EXPECT_NEAR(board_point_from_position(poses[0].position).y, 1.0f, 1e-4f);
}

// Resetting puts the lens back to k = (1, 0, ...) and clears the position, but must leave `no`
// alone, since rigs look their cameras up by it.
TEST(RigOperations, FreshCameraKeepsItsNumber) {
    CameraParameters c;
    c.no = 7;
    c.k[0] = 3;
    c.k[3] = 2;
    c.position[1] = 4;
    init_camera_parameters(&c);
    EXPECT_EQ(c.no, 7);
    EXPECT_EQ(c.k[0], 1.0);
    EXPECT_EQ(c.k[3], 0.0);
    EXPECT_EQ(c.position[1], 0.0);
    // Element 13 holds the y shift, which fixes the matrix layout as column-major.
    EXPECT_EQ(translation_matrix(Vec3{1, 2, 3}).m[13], 2.0f);
}

} // namespace
} // namespace Kavo
