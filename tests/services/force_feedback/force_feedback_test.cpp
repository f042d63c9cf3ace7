// Force feedback on a fake wheel: the control law (deadband, minimum and
// maximum force, angle scale, centring), plug-in forces and their end, no
// force while the wheel cannot be read, and when a device is taken at all.
#include <gtest/gtest.h>

#include <vector>

#include <imgui.h>

#include "gui/gui_test_support.h"
#include "services/force_feedback/force_feedback.h"

namespace Kavo {
namespace {

// State of the wheel, kept outside the device so that a test can move it and read the forces while
// ForceFeedback owns the device. Positions run from 0 to 65535; the default is the one just left
// of the centre.
struct FakeWheel {
    i32 x = 32767;
    bool readable = true;
    std::vector<i32> magnitudes; // every magnitude set, in order
};

// Borrows the wheel from the backend, so a FakeBackend must outlive each ForceFeedback made from
// it; the tests declare it first for that reason.
class FakeDevice : public ForceFeedbackDevice {
public:
    explicit FakeDevice(FakeWheel* wheel) : wheel_(wheel) {}
    // Writes x even when the read fails, so only the return value tells the caller not to use it.
    bool readPosition(i32* x) override {
        *x = wheel_->x;
        return wheel_->readable;
    }
    bool setMagnitude(i32 magnitude) override {
        wheel_->magnitudes.push_back(magnitude);
        return true;
    }

private:
    FakeWheel* wheel_;
};

class FakeBackend : public ForceFeedbackBackend {
public:
    // One byte that is not 0 keeps this id apart from the nil uuid, which the tests use for a
    // device that is not attached.
    FakeBackend() { id.bytes[3] = 42; }
    std::vector<ForceFeedbackDeviceInfo> listDevices() override {
        return {ForceFeedbackDeviceInfo{"Wheel", id}};
    }
    std::unique_ptr<ForceFeedbackDevice> open(const Uuid& which) override {
        if (failOpen || !(which == id)) {
            return nullptr;
        }
        // Also ensures that magnitudes.back() is valid as soon as a device has been opened.
        wheel.magnitudes.push_back(0); // started at 0
        return std::make_unique<FakeDevice>(&wheel);
    }
    Uuid id;
    bool failOpen = false;
    FakeWheel wheel;
};

Config::ForceFeedbackSettings enabled_for(const Uuid& id) {
    Config::ForceFeedbackSettings s;
    s.enabled = true;
    s.device_uuid = id;
    return s;
}

// Two settings take the law apart: "law" has only the force from the error between position and
// target, "centring" only the pull that grows with the distance from the centre.
TEST(ForceFeedbackTest, ControlLawFollowsDeadbandLimitsScaleAndCentring) {
    Config::ForceFeedbackSettings law;
    law.deadband = 0.25f;
    law.min = 0.2f;
    law.max = 0.5f;
    law.proportional = 5.0f;
    law.proportional_towards_center = 0.0f;
    Config::ForceFeedbackSettings centring;
    centring.proportional = 0.0f;
    centring.min = 0.0f;
    centring.max = 0.0f;
    centring.proportional_towards_center = 1.0f;
    struct Case {
        const char* name;
        const Config::ForceFeedbackSettings* settings;
        i32 x;
        r32 target;
        r32 scale;
        i32 magnitude;
    };
    // The position maps to -1..1, so 65535 is 1. In the second row the error is 1 - 0.7421875 =
    // 0.2578125, which is 0.0078125 beyond the deadband; times 5 plus the minimum 0.2 gives
    // 0.2390625, cut to 2390. With target -1 the error is 2 and the force would be 8.95, but max
    // holds it at 0.5. Centring reaches 10000 with max at 0, so max limits the error force alone.
    const Case cases[] = {
        {"error exactly at the deadband", &law, 65535, 0.75f, 1.0f, 0},
        {"just beyond it: min plus the excess", &law, 65535, 0.7421875f, 1.0f, 2390},
        {"the same to the other side", &law, 0, -0.7421875f, 1.0f, -2390},
        {"largest error force", &law, 65535, -1.0f, 1.0f, 5000},
        {"angle scaled onto the position", &law, 65535, 0.5f, 2.0f, 0},
        {"centring at the left end", &centring, 0, -1.0f, 1.0f, -10000},
        {"32767 is just left of centre", &centring, 32767, 0.0f, 1.0f, 0},
        {"forces beyond the range are clamped", &centring, 65535, 1.0f, 1.0f, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::ForceFeedbackSettings s = *c.settings;
        s.angle_scale = c.scale;
        EXPECT_EQ(force_feedback_magnitude(force_feedback_control(s, c.x, c.target)), c.magnitude);
    }
    // The magnitude 0 in the table hides this value: 32767 maps to -1/65535, about -0.0000153,
    // which is lost when scaled to whole steps of 1/10000.
    EXPECT_NEAR(force_feedback_control(centring, 32767, 0.0f), -0.0000153f, 1e-6f);
}

TEST(ForceFeedbackTest, DeviceIsTakenOnlyWhenEnabledAttachedAndOpen) {
    FakeBackend backend;
    EXPECT_FALSE(ForceFeedback::create(backend, enabled_for(backend.id)).isEmpty());
    Config::ForceFeedbackSettings off = enabled_for(backend.id);
    off.enabled = false;
    EXPECT_TRUE(ForceFeedback::create(backend, off).isEmpty());
    EXPECT_TRUE(ForceFeedback::create(backend, enabled_for(Uuid{})).isEmpty()) << "not attached";
    // The device is still listed but open() gives null, which must leave the holder empty as well.
    backend.failOpen = true;
    EXPECT_TRUE(ForceFeedback::create(backend, enabled_for(backend.id)).isEmpty());
    // An empty holder ignores everything.
    ForceFeedback empty;
    empty.setPluginForce(1.0f);
    empty.update(off);
    EXPECT_FALSE(empty.pluginForceActive());
}

TEST(ForceFeedbackTest, FailedReadTakesTheForceOff) {
    FakeBackend backend;
    Config::ForceFeedbackSettings settings = enabled_for(backend.id);
    ForceFeedback ff = ForceFeedback::create(backend, settings);
    ASSERT_FALSE(ff.isEmpty());
    EXPECT_EQ(ff.deviceName(), "Wheel");
    backend.wheel.x = 65535; // right end, target 0: pulled left
    ff.update(settings);
    // Without a force here, the 0 after the failed read would prove nothing.
    ASSERT_GT(backend.wheel.magnitudes.back(), 0);
    backend.wheel.readable = false; // unplugged
    ff.update(settings);
    EXPECT_EQ(backend.wheel.magnitudes.back(), 0);
    // The device was kept through the failure, so the next good read brings the force back without
    // a new create().
    backend.wheel.readable = true;
    ff.update(settings);
    EXPECT_GT(backend.wheel.magnitudes.back(), 0);
}

TEST(ForceFeedbackTest, PluginForceRulesUntilThatPluginShutsDown) {
    FakeBackend backend;
    Config::ForceFeedbackSettings settings = enabled_for(backend.id);
    ForceFeedback ff = ForceFeedback::create(backend, settings);
    backend.wheel.x = 0;
    ff.setTargetAngle(0.5f);
    ff.update(settings);
    // Kept to compare with at the end: the same position and target must give the same force again
    // once the plug-in is gone.
    const i32 angleDriven = backend.wheel.magnitudes.back();
    ff.setPluginForce(0.3f);
    ff.update(settings);
    EXPECT_EQ(backend.wheel.magnitudes.back(), 3000);
    ff.setTargetAngle(-0.5f);
    ff.update(settings);
    EXPECT_EQ(backend.wheel.magnitudes.back(), 3000) << "the angle no longer applies";
    // No update() follows before the check, so the release itself has to write the 0; otherwise
    // the wheel would keep the last force until the next frame.
    ff.releasePluginForce();
    EXPECT_EQ(backend.wheel.magnitudes.back(), 0) << "the plug-in's force ends at once";
    EXPECT_FALSE(ff.pluginForceActive());
    ff.setTargetAngle(0.5f);
    ff.update(settings);
    EXPECT_EQ(backend.wheel.magnitudes.back(), angleDriven);
}

class ForceFeedbackGuiTest : public test::GuiFixture {};

TEST_F(ForceFeedbackGuiTest, TreeDrawsTheHeldDeviceAndTheDeviceChoice) {
    makeContext();
    FakeBackend backend;
    Config::ForceFeedbackSettings settings = enabled_for(backend.id);
    ForceFeedback ff = ForceFeedback::create(backend, settings);
    const Config::ForceFeedbackSettings before = settings;
    ImVec2 close;
    auto draw = [&] {
        // ImGui keeps a tree's open state under an id hashed from the whole id stack, so the same
        // id must be pushed here as around the node in drawGui(), or the tree stays closed and its
        // content is never drawn.
        ImGui::PushID("Force Feedback");
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Force Feedback"), 1); // the tree opened
        ImGui::PopID();
        // Read before drawing, since a click on "Close" empties ff inside drawGui().
        const bool held = !ff.isEmpty();
        ff.drawGui(backend, &settings);
        if (held) {
            close =
                test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); // the last item: "Close"
        }
    };
    // One frame with the angle in charge and one with a plug-in force, so that the panel is drawn
    // in both states; neither may change the settings.
    frame(draw);
    ff.setPluginForce(0.25f);
    frame(draw);
    EXPECT_EQ(settings.device_uuid, before.device_uuid);
    EXPECT_EQ(settings.proportional, before.proportional);
    EXPECT_FALSE(ff.isEmpty());
    // ImGui takes input in at the start of a frame and a button fires on release, so moving,
    // pressing and releasing each need a frame of their own.
    moveMouse(close);
    frame(draw);
    mouseButton(true);
    frame(draw);
    mouseButton(false);
    frame(draw);
    EXPECT_TRUE(ff.isEmpty()) << "\"Close\" releases the device";
    // With the id cleared, a later create() from these settings takes no device.
    EXPECT_TRUE(settings.device_uuid.isNil());
    ForceFeedback none;
    frame([&] {
        ImGui::PushID("Force Feedback");
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Force Feedback"), 1);
        ImGui::PopID();
        none.drawGui(backend, &settings);
    });
    EXPECT_TRUE(none.isEmpty()) << "nothing picked";
}

// The Linux back-end on this machine: whatever event devices exist, listing
// works, and an id no device has opens nothing.
TEST(ForceFeedbackTest, EvdevBackendListsAndRefusesUnknownDevices) {
    const std::unique_ptr<ForceFeedbackBackend> backend = evdev_force_feedback_backend();
    for (const ForceFeedbackDeviceInfo& info : backend->listDevices()) {
        // The nil id stands for no device in the settings, so a listed device must not carry it.
        EXPECT_FALSE(info.id.isNil()) << info.name;
    }
    EXPECT_EQ(backend->open(Uuid{}), nullptr);
    EXPECT_TRUE(ForceFeedback::create(*backend, enabled_for(Uuid{})).isEmpty());
}

} // namespace
} // namespace Kavo
