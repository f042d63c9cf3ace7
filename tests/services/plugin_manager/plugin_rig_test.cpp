// The camera rig as the fixture plug-in reads and writes it: rotations,
// views, crops, dewarping, calibration texts and virtual cameras.

#include "plugin_application_fixture.h"

namespace Kavo::test {
namespace {

// Values set inside the update callback are checked on the stored configuration after inUpdate
// returns, so the test covers both what the calls answer and what ends up in the rig.
TEST_F(PluginRigTest, RigRotationAndStitchDistanceOfAPanoramaVideo) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float euler[3] = {};
        EXPECT_TRUE(r.camera_rig_rotation("stitched", euler));
        // This read has to come before the set call below, which overwrites the 90 degrees about y
        // that the fixture's rig starts with.
        EXPECT_NEAR(euler[1], 90.0f, 1e-3f);
        const float set[3] = {10.0f, 20.0f, 30.0f};
        EXPECT_TRUE(r.set_camera_rig_rotation("stitched", set));
        EXPECT_TRUE(r.set_stitch_distance("stitched", 4.5f));
        // The cast gives both list entries the type const char*. A bare nullptr beside a string
        // literal would leave the element type of the braced list undeducible.
        for (const char* bad : {"nobody", static_cast<const char*>(nullptr)}) {
            EXPECT_FALSE(r.camera_rig_rotation(bad, euler));
            EXPECT_FALSE(r.set_camera_rig_rotation(bad, set));
            EXPECT_FALSE(r.set_stitch_distance(bad, 1.0f));
        }
        // The selector is valid here, so the refusal can only come from the null array.
        EXPECT_FALSE(r.camera_rig_rotation("stitched", nullptr));
        EXPECT_FALSE(r.set_camera_rig_rotation("stitched", nullptr));
    });
    EXPECT_EQ(rig().global_rotation.kind, 2); // Euler degrees
    // The three angles fill values 0 to 2 in the order given, and the fourth slot, which only a
    // quaternion needs, reads zero.
    EXPECT_EQ(rig().global_rotation.values[2], 30.0f);
    EXPECT_EQ(rig().global_rotation.values[3], 0.0f);
    // The refused calls passed 1.0, so 4.5 also shows that an unknown or null selector did not
    // fall back to this video.
    EXPECT_EQ(video("stitched").typeData.panorama_video_config.stitch_distance, 4.5f);
}

TEST_F(PluginRigTest, CameraViewsRoundTripAndRefuseWhatTheyCannotHold) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoPluginCameraView_s view{};
        // ASSERT leaves only the lambda, not the test. If it fails, the checks after inUpdate
        // still run, against a rig that was never written.
        ASSERT_TRUE(r.get_camera_view("stitched", 1, &view));
        EXPECT_EQ(view.k[4], 0.4f);
        EXPECT_EQ(view.offset[1], -0.5f);
        EXPECT_EQ(view.position[2], 3.0f);
        EXPECT_EQ(view.max_theta, 1.25f);
        EXPECT_EQ(view.rotation[0], 1.0f); // identity, w first
        EXPECT_EQ(view.global_position[0], 7.0f);
        // A quaternion stores the half angle: for 90 degrees w is cos(45°) = sqrt(0.5), about
        // 0.7071.
        EXPECT_NEAR(view.global_rotation[0], std::sqrt(0.5f), 1e-5f); // 90 degrees about y
        view.k[0] = 3.0f;
        view.position[0] = -1.0f;
        // With w first, index 3 is z. Half of 180 degrees is 90, so w = cos(90°) = 0 and z =
        // sin(90°) = 1.
        view.rotation[0] = 0.0f, view.rotation[3] = 1.0f; // 180 degrees about z
        // The global pose belongs to the rig, not to one view. It travels in the same struct, so
        // writing a single view also moves the whole rig, as the check on rig().global_position
        // shows.
        view.global_position[2] = -9.0f;
        EXPECT_TRUE(r.set_camera_view("stitched", 1, &view));

        struct Case {
            const char* what;
            const char* selector;
            int32_t stream;
        } refused[] = {
            {"four coefficients", "stitched", 2},
            {"no view for the stream", "stitched", 9},
            {"negative stream id", "stitched", -1},
            {"equirectangular video", "equirect", 1},
            {"flat view with two coefficients", "flat", 0},
            {"unknown selector", "nobody", 1},
            {"null selector", nullptr, 1},
        };
        // The view passed to the setter was accepted for stream 1 just before, so each refusal
        // here is due to the target and not to the data.
        for (const Case& c : refused) {
            KavoPluginCameraView_s out{};
            // The getter takes an unsigned stream id and the setter a signed one. The case of -1
            // therefore reaches the getter as 0xFFFFFFFF, and both have to refuse it.
            EXPECT_FALSE(r.get_camera_view(c.selector, static_cast<uint32_t>(c.stream), &out)) << c.what;
            EXPECT_FALSE(r.set_camera_view(c.selector, c.stream, &view)) << c.what;
        }
        EXPECT_FALSE(r.get_camera_view("stitched", 1, nullptr));
        EXPECT_FALSE(r.set_camera_view("stitched", 1, nullptr));
        EXPECT_FALSE(r.get_camera_view("stitched", 0x80000001u, &view)); // no stream id that large
    });
    const Config::CameraRigSettingsView& stored = rig().views[0];
    // Only k[0] was edited between reading and writing, so the other four coefficients must come
    // back exactly as they were read.
    EXPECT_EQ(stored.k, (std::vector<float>{3.0f, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(stored.position.x, -1.0f);
    EXPECT_EQ(stored.rotation.kind, 3); // a quaternion
    EXPECT_EQ(stored.rotation.values[3], 1.0f);
    EXPECT_EQ(rig().global_position.z, -9.0f);
    // Stream 2's view holds four coefficients while the plug-in struct carries five. A size of 4
    // shows that the refused write did not pad the list.
    EXPECT_EQ(rig().views[1].k.size(), 4u); // the refused view is unchanged
}

TEST_F(PluginRigTest, StreamCropReadsTheLastStreamWithTheId) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoPluginImageCrop_s crop{};
        // The five crop fields hold five different values, so a mix-up of two sides would fail
        // here.
        ASSERT_TRUE(r.stream_crop("stitched", 3, &crop));
        EXPECT_EQ(crop.left, 0.2f);
        EXPECT_EQ(crop.right, 0.3f);
        EXPECT_EQ(crop.up, 0.4f);
        EXPECT_EQ(crop.down, 0.5f);
        EXPECT_EQ(crop.circular, 0.6f);
        EXPECT_FALSE(r.stream_crop("stitched", 4, &crop));
        EXPECT_FALSE(r.stream_crop("stitched", 3, nullptr));
        EXPECT_FALSE(r.stream_crop("nobody", 3, &crop));
    });
}

TEST_F(PluginRigTest, DewarpingOfFlatVideosWithOptionalArguments) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // The switch starts true and the fixture's video has it off, so the false read below must
        // have been written by the call.
        bool on = true;
        float fov = 0.0f, k[5], offset[2] = {}, euler[3] = {};
        // Filling with -1 makes the zeros expected in the tail meaningful: they can only be there
        // if the getter wrote them.
        std::fill(k, k + 5, -1.0f);
        ASSERT_TRUE(r.get_dewarping("flat", &on, &fov, k, offset, euler));
        EXPECT_FALSE(on);
        EXPECT_EQ(fov, 120.0f);
        // Two coefficients stored: the rest read as zero, nothing past the list is touched.
        EXPECT_EQ(std::vector<float>(k, k + 5), (std::vector<float>{2.0f, 0.5f, 0.0f, 0.0f, 0.0f}));
        // Each output may be null, even all at once. The call then still answers whether the
        // selector names a video that has dewarping.
        EXPECT_TRUE(r.get_dewarping("flat", nullptr, nullptr, nullptr, nullptr, nullptr));

        const float newFov = 95.0f, newK[5] = {1, 2, 3, 4, 5}, newOffset[2] = {0.25f, 0.5f};
        const float newEuler[3] = {5.0f, 0.0f, 0.0f};
        EXPECT_TRUE(r.set_dewarping("flat", true, &newFov, newK, newOffset, newEuler));
        // The null arguments must leave the values of the previous call in place. The checks after
        // the update rely on this: the field of view still reads 95 and the coefficients 1 to 5.
        EXPECT_TRUE(r.set_dewarping("flat", true, nullptr, nullptr, nullptr, nullptr)); // only the switch
        // Dewarping exists for flat videos only, so the panorama and the equirectangular video are
        // refused although all the arguments are valid.
        EXPECT_FALSE(r.get_dewarping("stitched", &on, &fov, k, offset, euler));
        EXPECT_FALSE(r.set_dewarping("equirect", true, &newFov, newK, newOffset, newEuler));
        EXPECT_FALSE(r.get_dewarping(nullptr, &on, &fov, k, offset, euler));
    });
    const auto& flat = video("flat").typeData.flat_video_config;
    EXPECT_TRUE(flat.dewarping);
    EXPECT_EQ(flat.dewarping_fov_deg, 95.0f);
    EXPECT_EQ(flat.dewarping_view.k, (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(flat.dewarping_view.offset.y, 0.5f);
    EXPECT_EQ(flat.dewarping_view.rotation.kind, 2);
    EXPECT_EQ(flat.dewarping_view.rotation.values[0], 5.0f);
}

TEST_F(PluginRigTest, DoubleSphereDescriptionsBecomeTheStreamsView) {
    LogLines log;
    // The two adjacent raw literals join into one JSON text. It describes a 752 by 480 image, and
    // the expected numbers further down are derived from it.
    const char* camera = R"({"intrinsics": {"double_sphere": {"f": 349.7, "cx": 367.2, "cy": 248.4,)"
                         R"( "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480}}})";
    // This is a copy, not a reference: the calls below change the list of views, and the
    // comparison needs the state from before them.
    const Config::CameraRigSettingsView one = rig().views[0];
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // The target reads double_sphere, stream id, entity id. Stream 2 already has a view and
        // stream 7 has none, while a flat video takes the result as its dewarping view.
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:2:stitched", camera));
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:7:stitched", camera));
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:4:flat", camera));
        // Four different reasons to refuse: a video type without camera views, an unknown entity,
        // an entity that is no panorama video, and a text without usable intrinsics. Four log
        // texts are checked for them at the end.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:equirect", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:nobody", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:camera", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:stitched", "{\"intrinsics\": 1}"));
    });
    ASSERT_EQ(rig().views.size(), 3u) << "stream 2's view replaced, stream 7's appended";
    EXPECT_EQ(rig().views[0].k, one.k) << "other views stay";
    for (size_t i : {size_t{1}, size_t{2}}) {
        const Config::CameraRigSettingsView& v = rig().views[i];
        EXPECT_EQ(v.no, i == 1 ? 2 : 7);
        // The size is asserted first because the next checks index the list. For this camera k[0]
        // should be near 349.7 / 0.75 / 240 = 1.94.
        ASSERT_EQ(v.k.size(), 5u);
        // Near the axis the camera images f / (1 + xi) pixels per radian: in half image heights.
        EXPECT_NEAR(v.k[0], 349.7f / 0.75f / 240.0f, 0.1f);
        // The offset is the distance of the principal point from the image centre, 752 / 2 = 376,
        // again in half image heights: -8.8 / 240 is about -0.037.
        EXPECT_NEAR(v.offset.x, (367.2f - 376.0f) / 240.0f, 2e-3f);
        EXPECT_EQ(v.position.x, 0.0f);
    }
    const Config::CameraRigSettingsView& dewarping = video("flat").typeData.flat_video_config.dewarping_view;
    EXPECT_EQ(dewarping.no, 4);
    // The same text must give the same coefficients whether it lands in a rig or in a dewarping
    // view.
    EXPECT_EQ(dewarping.k, rig().views[1].k);
    EXPECT_TRUE(log.has("Unsupported panorama video type for target entity"));
    EXPECT_TRUE(log.has("Target entity not found: nobody (double_sphere:1:nobody)"));
    EXPECT_TRUE(log.has("Failed to get target PV settings"));
    EXPECT_TRUE(log.has("missing double_sphere intrinsics"));
}

TEST_F(PluginRigTest, CalibrationAndSettingsTexts) {
    LogLines log;
    Config::CameraRigSettings newRig;
    Config::CameraRigSettingsView only;
    // The number 5 marks this view, so it can be recognised later in the flat video's dewarping
    // view.
    only.no = 5;
    only.max_theta = 2.0f;
    newRig.views = {only};
    newRig.distance_to_floor = 1.5f;
    std::string rigText;
    // The text comes from the configuration's own writer, so the test need not spell out the
    // syntax and follows any change to it.
    ASSERT_TRUE(newRig.saveToMemory(&rigText, false));
    Config::PanoramaVideoSettings replacement;
    replacement.type = Config::PanoramaVideoType::flat_video_config;
    replacement.brightness = 2.0f;
    std::string settingsText;
    ASSERT_TRUE(replacement.saveToMemory(&settingsText, false));

    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("stitched", rigText.c_str()));
        // A flat video has no rig of its own: from the same text it takes the view, which the
        // check for number 5 confirms.
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("flat", rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("equirect", rigText.c_str()));
        // This broken text follows the accepted one on the same video, so the later checks for one
        // view and a floor distance of 1.5 also prove that a failed parse leaves the rig alone.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("stitched", "views = (;"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("nobody", rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string(nullptr, rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("stitched", nullptr));
        // Double-sphere targets: the format is checked before anything else.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:2", "{}"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:x2:stitched", "{}"));
        // The id is all digits but exceeds the 32-bit maximum of 2147483647, so it must be
        // reported as invalid and not wrap to some other stream.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:99999999999:stitched", "{}"));
        // Here the target is well formed, so the call gets as far as the JSON and fails on its
        // content.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:2:stitched", "{\"intrinsics\": 1}"));

        // The text replaces the settings as a whole, including the type: the equirectangular video
        // is a flat one afterwards.
        EXPECT_TRUE(r.set_panorama_video_settings_string("equirect", settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string("equirect", "type = ;"));
        EXPECT_FALSE(r.set_panorama_video_settings_string("nobody", settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string(nullptr, settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string("equirect", nullptr));
    });
    EXPECT_EQ(rig().views.size(), 1u);
    EXPECT_EQ(rig().distance_to_floor, 1.5f);
    EXPECT_EQ(video("flat").typeData.flat_video_config.dewarping_view.no, 5);
    EXPECT_TRUE(log.has("Invalid double_sphere calibration format. Expected: double_sphere:stream_id:entity_id"));
    EXPECT_TRUE(log.has("Invalid stream_id in double_sphere calibration: x2"));
    EXPECT_TRUE(log.has("Invalid stream_id in double_sphere calibration: 99999999999"));
    EXPECT_TRUE(log.has("missing double_sphere intrinsics"));
    EXPECT_EQ(video("equirect").type, Config::PanoramaVideoType::flat_video_config);
    EXPECT_EQ(video("equirect").brightness, 2.0f);
    // Three texts were accepted in this update, yet the rebuild counter stands at one.
    EXPECT_EQ(app_.rebuilds, 1);
}

TEST_F(PluginRigTest, EntitiesVirtualCamerasAndFaults) {
    FakeVirtualCamera camera;
    // The application holds a pointer to this local fake, so the fake has to outlive the update
    // that calls it.
    app_.virtualCameraFake = &camera;
    app_.names = {{"camera", "Front camera"}, {"blank", ""}};
    app_.faults = {7, 3, 11};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t len = 0;
        // Names are read in two calls: a null buffer asks for the size, which counts the
        // terminator. "Front camera" has 12 characters, hence 13.
        ASSERT_TRUE(r.entity_name("camera", nullptr, &len));
        EXPECT_EQ(len, 13);
        // Six bytes hold five characters and the terminator. A name that is too long is cut to fit
        // and still counts as success.
        char name[6];
        len = sizeof(name);
        EXPECT_TRUE(r.entity_name("camera", name, &len));
        EXPECT_STREQ(name, "Front");
        len = 0;
        EXPECT_FALSE(r.entity_name("camera", name, &len));
        EXPECT_FALSE(r.entity_name("blank", nullptr, &len)); // an empty name
        EXPECT_FALSE(r.entity_name("nobody", nullptr, &len));
        EXPECT_FALSE(r.entity_name("camera", nullptr, nullptr));

        float m[16];
        std::iota(m, m + 16, 1.0f);
        // The matrix setter returns nothing, so the two null calls after it are judged by reading
        // back: element 15 must still be 16.
        r.set_entity_local_matrix("camera", m);
        r.set_entity_local_matrix("camera", nullptr);
        r.set_entity_local_matrix(nullptr, m);
        float back[16] = {};
        EXPECT_TRUE(r.entity_local_matrix("camera", back));
        EXPECT_EQ(back[15], 16.0f);
        EXPECT_FALSE(r.entity_local_matrix("nobody", back));
        EXPECT_FALSE(r.entity_local_matrix("camera", nullptr));
        r.set_entity_enabled("camera", false);
        r.set_entity_enabled(nullptr, true);

        const float p[3] = {1.5f, 0.0f, 0.0f}, e[3] = {0.0f, 0.0f, 0.25f};
        r.set_virtual_camera_position("eye", p);
        r.set_virtual_camera_rotation("eye", e);
        r.set_virtual_camera_position("eye", nullptr);
        r.set_virtual_camera_position("nobody", p);
        // Both ends, 0 and 180, are excluded. NaN needs its own case because it compares false
        // with every number and would pass a check that only rejects values outside the range.
        for (float fov : {60.0f, 0.0f, -5.0f, 180.0f, std::nanf("")}) {
            r.set_virtual_camera_fov("eye", fov); // only 60 makes a projection
        }
        r.set_virtual_camera_resolution("eye", 640, 480);
        r.set_virtual_camera_resolution("eye", 0, 480);
        r.set_virtual_camera_resolution("eye", 640, -480);
        // This value has the top bit set and is above the largest signed 32-bit number, so it must
        // be refused like the negative height.
        r.set_virtual_camera_resolution("eye", 0x80000000u, 480);
        r.set_virtual_camera_circular_crop("eye", 0.75f);
        r.set_virtual_camera_circular_crop(nullptr, 0.75f);

        int32_t count = 0;
        r.fault_codes(&count, nullptr);
        EXPECT_EQ(count, 3);
        int32_t codes[3] = {};
        // The count goes in as the room and comes out as the number written. With room for two of
        // 7, 3, 11 the third element stays 0.
        count = 2;
        r.fault_codes(&count, codes);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(codes[1], 3);
        EXPECT_EQ(codes[2], 0);
        // A negative room counts as none: nothing is written and the count comes back as 0.
        count = -4;
        r.fault_codes(&count, codes);
        EXPECT_EQ(count, 0);
        r.fault_codes(nullptr, codes);
    });
    EXPECT_EQ(app_.matrix[0], 1.0f);
    // Only one request was recorded, so the call with a null selector never reached the
    // application.
    EXPECT_EQ(app_.enabledRequests, (std::vector<std::string>{"camera off"}));
    // The list is compared in full and in order, so a refused value that slipped through to the
    // camera would show up as an extra entry.
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"position 1.500000", "rotation 0.250000", "fov 60.000000",
                                                      "size 640x480", "crop 0.750000"}));
}

} // namespace
} // namespace Kavo::test
