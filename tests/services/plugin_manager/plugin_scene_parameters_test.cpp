// Scene parameter lists as the fixture plug-in walks them: settings, window,
// links, scenes, entities, crops, clones, alignment and render lists.

#include "plugin_application_fixture.h"

namespace Kavo::test {
namespace {

// A list is a chain of records joined by their next pointers. The caller passes the head, each
// record carries its own id and data, and the call returns one code for the whole walk.
TEST_F(PluginApplicationTest, SceneParameterListsAreWalkedInOrderUntilAFailure) {
    // Both flags are set so that a record that was read turns true, while one the walk never
    // reached keeps its initial false.
    view_.guiVisible = true;
    view_.overGui = true;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_EQ(r.plugin_get_scene_param(nullptr), KAVO_SCENE_PARAM_NULL);
        EXPECT_EQ(r.plugin_set_scene_param(nullptr), KAVO_SCENE_PARAM_NULL);

        struct Case {
            const char* name;
            bool set;
            std::vector<u32> ids;
            i32 result;
        };
        // The codes are not uniform: setting the read-only link index answers UNKNOWN_ID, while
        // setting the model list answers GET_ONLY. Plug-ins can see the difference, so keep the
        // two apart.
        const Case cases[] = {
            {"id 44 is unknown", false, {44}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"id 44 is unknown to set", true, {44}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"sync source is set only", false, {4}, KAVO_SCENE_PARAM_SET_ONLY},
            {"view controller code is set only", false, {40}, KAVO_SCENE_PARAM_SET_ONLY},
            {"link index is read only", true, {9}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"model list cannot be set", true, {21}, KAVO_SCENE_PARAM_GET_ONLY},
            {"crop of a missing stream ends the walk", false, {41, 22}, KAVO_SCENE_PARAM_NOT_FOUND},
            {"a later failure keeps the earlier records", false, {22, 6, 44, 22}, KAVO_SCENE_PARAM_UNKNOWN_ID},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<ParamRecord> records;
            records.reserve(c.ids.size());
            for (u32 id : c.ids) {
                records.emplace_back(id);
            }
            // The records are linked only once the vector is complete. If it still grew, they
            // could move in memory and leave next pointers to their old addresses.
            for (size_t i = 0; i + 1 < records.size(); ++i) {
                records[i].param()->next = records[i + 1].param();
            }
            const i32 result = c.set ? r.plugin_set_scene_param(records[0].param())
                                     : r.plugin_get_scene_param(records[0].param());
            EXPECT_EQ(result, c.result);
            // The crop record comes first and fails, so the GUI record behind it must not have
            // been filled in.
            if (c.ids == std::vector<u32>{41, 22}) {
                EXPECT_FALSE(records[1].get<bool>(16)); // untouched
            }
            // The third record fails: the two before it keep what they read and the one after it
            // is never visited. A failed walk is thus not rolled back.
            if (c.ids == std::vector<u32>{22, 6, 44, 22}) {
                EXPECT_TRUE(records[0].get<bool>(16));
                EXPECT_TRUE(records[1].get<bool>(16));
                EXPECT_FALSE(records[3].get<bool>(16));
            }
        }

        // Id 36 ends a setting walk: the GUI record after it is not applied.
        ParamRecord gui(22);
        ParamRecord end(36, &gui);
        EXPECT_EQ(r.plugin_set_scene_param(end.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_TRUE(view_.guiHiddenRequests.empty());
        // The record carries visibility while the view receives a request to hide, so false here
        // arrives there as true.
        gui.put<bool>(16, false);
        EXPECT_EQ(r.plugin_set_scene_param(gui.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(view_.guiHiddenRequests, std::vector<bool>{true});
    });
}

TEST_F(PluginApplicationTest, SceneParametersOfSettingsAndWindow) {
    using Mode = Config::WindowMode;
    // The reported numbers do not follow the order of the modes listed: fullscreen is 3 and
    // spanning fullscreen is 2. They need an explicit mapping, not a cast of the enum.
    const std::pair<Mode, i32> modes[] = {
        {Mode::windowed, 0}, {Mode::windowed_fullscreen, 1}, {Mode::fullscreen, 3}, {Mode::spanning_fullscreen, 2}};
    project_.default_recording_path = "";
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const auto& [mode, reported] : modes) {
            appSettings_.window.window_mode = mode;
            // A new record for each mode keeps a value left from the previous pass from satisfying
            // the check.
            ParamRecord p(8);
            EXPECT_EQ(r.plugin_get_scene_param(p.param()), 0);
            EXPECT_EQ(p.get<i32>(16), reported);
        }

        ParamRecord bitrate(16);
        // The request of 250 is limited, and 200 is read back. The record is cleared in between,
        // so the 200 must come from the getter.
        bitrate.put<float>(16, 250.0f);
        EXPECT_EQ(r.plugin_set_scene_param(bitrate.param()), 0);
        bitrate.put<float>(16, 0.0f);
        EXPECT_EQ(r.plugin_get_scene_param(bitrate.param()), 0);
        EXPECT_EQ(bitrate.get<float>(16), 200.0f);

        ParamRecord packing(34);
        packing.put<bool>(16, true);
        EXPECT_EQ(r.plugin_set_scene_param(packing.param()), 0);
        EXPECT_TRUE(project_.automatic_video_packing);

        ParamRecord size(3);
        size.put<i32>(16, 1280);
        size.put<i32>(20, 720);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        // The width is cleared before reading, so 1280 cannot be a leftover of the write.
        size.put<i32>(16, 0);
        EXPECT_EQ(r.plugin_get_scene_param(size.param()), 0);
        EXPECT_EQ(size.get<i32>(16), 1280);

        // The recording folder: the project's own path, else the project folder.
        int32_t len = 0;
        ParamRecord folder(25);
        // Bytes 24 to 31 hold a pointer to the length and bytes 16 to 23 the buffer. With no
        // buffer set the call only reports the size: 15 characters plus the terminator.
        folder.put<int32_t*>(24, &len);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), 0);
        EXPECT_EQ(len, static_cast<int32_t>(std::strlen("/projects/demo/") + 1));
        ParamRecord setFolder(25);
        // When setting, the same slot at byte 16 holds the input text, and no length pointer is
        // given.
        setFolder.put<const char*>(16, "/rec");
        EXPECT_EQ(r.plugin_set_scene_param(setFolder.param()), 0);
        char buf[8];
        len = sizeof(buf);
        folder.put<char*>(16, buf);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), 0);
        EXPECT_STREQ(buf, "/rec");
        // The length pointer is required even when a buffer is present, because it is what tells
        // the room available.
        folder.put<int32_t*>(24, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), KAVO_SCENE_PARAM_NULL);

        ParamRecord volume(38);
        volume.put<float>(24, 0.5f);
        EXPECT_EQ(r.plugin_set_scene_param(volume.param()), 0);
        EXPECT_EQ(project_.stream_settings.typeData.realtime_nvenc_gstreamer.audio_zirodava_settings.outputVolume,
                  0.5f);

        ParamRecord focus(37);
        focus.put<bool>(16, true);
        ParamRecord after(44);
        // Id 44 would make the walk answer UNKNOWN_ID, so the OK below proves that it was never
        // reached.
        focus.param()->next = after.param(); // setting id 37 ends the walk
        EXPECT_EQ(r.plugin_set_scene_param(focus.param()), 0);
        EXPECT_EQ(app_.focusRequests, 1);

        // The entity's scale, read and written; both end the walk.
        ParamRecord scale(43, &after);
        // The selector sits at byte 16 and x, y, z follow from byte 24. Three different factors
        // make a swapped axis visible.
        scale.put<const char*>(16, "camera");
        scale.put<float>(24, 2.0f);
        scale.put<float>(28, 3.0f);
        scale.put<float>(32, 4.0f);
        EXPECT_EQ(r.plugin_set_scene_param(scale.param()), 0);
        EXPECT_EQ(app_.camera.scale.y, 3.0f);
        scale.put<const char*>(16, "lamp");
        // The record with id 44 is still linked behind this one, so NOT_FOUND has to come from the
        // missing entity.
        EXPECT_EQ(r.plugin_get_scene_param(scale.param()), KAVO_SCENE_PARAM_NOT_FOUND);
    });

    host_.appType = 0; // the player has no streamer output or bitrate
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Ids 3 and 16 worked above, so this refusal comes from the application type alone. It
        // holds for reading as well as setting.
        for (u32 id : {3u, 11u, 16u}) {
            ParamRecord p(id);
            EXPECT_EQ(r.plugin_get_scene_param(p.param()), KAVO_SCENE_PARAM_WRONG_APPLICATION) << id;
            EXPECT_EQ(r.plugin_set_scene_param(p.param()), KAVO_SCENE_PARAM_WRONG_APPLICATION) << id;
        }
    });
}

TEST_F(PluginApplicationTest, SceneParametersOfLinksScenesAndEntities) {
    ParamLinkList links;
    // The host keeps a pointer to this local list, which therefore has to live through both
    // updates below.
    host_.project = &links;
    links.list.resize(2);
    links.list[1].bind_device = "eth1";
    app_.uuids.resize(3);
    app_.uuids[2].bytes[0] = 9;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Link index by uuid: found, unknown uuid, empty list.
        ParamRecord index(9);
        // The uuid goes in by pointer at byte 24. The index comes back at byte 32 and the link
        // error at byte 36.
        index.put<const uint8_t*>(24, links.list[1].uuid.bytes);
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), 0);
        EXPECT_EQ(index.get<i32>(32), 1);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorOk);
        const uint8_t unknown[16] = {1, 2, 3};
        index.put<const uint8_t*>(24, unknown);
        // Failures are reported on two levels: the walk returns the general FAILED, and the record
        // itself says which link error it was.
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorInvalidLinkUuid);

        ParamRecord uuid(10);
        uuid.put<i32>(24, 0);
        EXPECT_EQ(r.plugin_get_scene_param(uuid.param()), 0);
        // Here the uuid is copied into the record: its 16 bytes fill 28 to 43, which puts the link
        // error at byte 44.
        EXPECT_EQ(std::memcmp(uuid.bytes + 28, links.list[0].uuid.bytes, 16), 0);
        // With two links the valid indices are 0 and 1, so 2 is the first one past the end.
        uuid.put<i32>(24, 2);
        EXPECT_EQ(r.plugin_get_scene_param(uuid.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(uuid.get<i32>(44), KavoLinkErrorInvalidLinkIndex);

        ParamRecord encryption(30);
        encryption.put<i32>(24, 1);
        encryption.put<bool>(28, true);
        // The error field starts at -1 so that the 0 read below proves it was written.
        encryption.put<i32>(32, -1);
        // This record goes through the get call and yet changes the link: the flag at byte 28 is
        // an input that ends up in its encryption settings.
        EXPECT_EQ(r.plugin_get_scene_param(encryption.param()), 0);
        EXPECT_EQ(encryption.get<i32>(32), 0);
        EXPECT_TRUE(links.list[1].encryption_settings.enable);

        // Bind device: the text rule of the link getters; bad index 4, no list 3.
        char device[8] = {};
        int32_t len = sizeof(device);
        ParamRecord bind(39);
        bind.put<i32>(24, 1);
        bind.put<char*>(32, device);
        bind.put<int32_t*>(40, &len);
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), 0);
        EXPECT_STREQ(device, "eth1");
        // The length is 4, without the terminator. This differs from the recording folder and the
        // scene texts, whose sizes include it.
        EXPECT_EQ(len, 4);
        bind.put<i32>(24, 5);
        // A bad index answers OUT_OF_RANGE here, not FAILED as for id 10, although the link error
        // inside the record is the same.
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), KAVO_SCENE_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(bind.get<i32>(48), KavoLinkErrorInvalidLinkIndex);
        bind.put<const char*>(16, "no such streamer");
        // The index is still the bad 5, so NOT_FOUND shows that the streamer is looked up before
        // the index is checked.
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), KAVO_SCENE_PARAM_NOT_FOUND);

        // Scene texts and entity lists.
        ParamRecord text(12);
        int32_t textLen = 0;
        text.put<const char*>(16, "Nowhere");
        text.put<int32_t*>(32, &textLen);
        // An unknown scene gives FAILED, whereas an entity type without matches gives NOT_FOUND
        // further down.
        EXPECT_EQ(r.plugin_get_scene_param(text.param()), KAVO_SCENE_PARAM_FAILED);
        text.put<const char*>(16, "Lobby");
        EXPECT_EQ(r.plugin_get_scene_param(text.param()), 0);
        // The text has 14 characters, so 15 is reported with the terminator.
        EXPECT_EQ(textLen, static_cast<int32_t>(std::strlen("name = \"root\";") + 1));

        ParamRecord entities(14);
        int32_t count = 0;
        entities.put<i32>(16, 8);
        entities.put<int32_t*>(32, &count);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        entities.put<i32>(16, 1);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), 0);
        EXPECT_EQ(count, 3);
        uint8_t two[2][16] = {};
        // The count is the room in entries, not bytes. Each entry takes 16 bytes, so the two rows
        // form one block that the call can fill.
        count = 2; // room for two of three
        entities.put<uint8_t*>(24, &two[0][0]);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), 0);
        EXPECT_EQ(count, 2);
        entities.put<int32_t*>(32, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), KAVO_SCENE_PARAM_NULL);
    });
    EXPECT_EQ(links.list[1].bind_device, "eth1");
    // With no links at all, the same query must report that none are configured instead of blaming
    // the uuid.
    links.list.clear();
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        ParamRecord index(9);
        const uint8_t any[16] = {};
        index.put<const uint8_t*>(24, any);
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorNoLinksConfigured);
    });
}

TEST_F(PluginRigTest, SceneParametersOfCropsClonesAlignmentAndRenderLists) {
    // Stream 4 of the stitched video is a clone.
    Config::PanoramaVideoStream clone;
    clone.id = 4;
    clone.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
    // The clone goes in last, so the final check can find it again with back().
    video("stitched").streams.push_back(clone);
    app_.camera.type = Config::EntityType::virtual_camera;
    Uuid listed[3];
    for (int i = 0; i < 3; ++i) {
        // The first bytes 1, 2 and 3 make the uuids distinct and not nil, so an entry that was
        // never written can be told apart.
        listed[i].bytes[0] = static_cast<u8>(i + 1);
    }
    app_.camera.typeData.virtual_camera.only_render_entities.assign(listed, listed + 3);
    FakeVirtualCamera camera;
    app_.virtualCameraFake = &camera;
    app_.alignment.scale = 0.5f;
    app_.alignment.id = 12;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Id 41: crops written within 1 per pair; the later stream of an id counts.
        ParamRecord crop(41);
        crop.put<const char*>(16, "stitched");
        crop.put<i32>(24, 3);
        // The order is left, right, up, down, circular. The first of a pair is limited to 1 and
        // the second to what remains: 0.7 and 0.5 become 0.7 and 0.3, 1.5 and 0.2 become 1 and 0,
        // and circular 2 becomes 1.
        const float values[5] = {0.7f, 0.5f, 1.5f, 0.2f, 2.0f};
        std::memcpy(crop.bytes + 28, values, sizeof(values));
        ParamRecord after(22, nullptr);
        crop.param()->next = after.param();
        after.put<bool>(16, true);
        EXPECT_EQ(r.plugin_set_scene_param(crop.param()), 0); // ends the walk: 22 not applied
        EXPECT_TRUE(view_.guiHiddenRequests.empty());
        crop.param()->next = nullptr;
        std::memset(crop.bytes + 28, 0, 20);
        EXPECT_EQ(r.plugin_get_scene_param(crop.param()), 0);
        EXPECT_FLOAT_EQ(crop.get<float>(28), 0.7f);
        EXPECT_FLOAT_EQ(crop.get<float>(32), 0.3f); // 1 - left
        EXPECT_FLOAT_EQ(crop.get<float>(36), 1.0f);
        EXPECT_FLOAT_EQ(crop.get<float>(40), 0.0f); // 1 - up
        EXPECT_FLOAT_EQ(crop.get<float>(44), 1.0f);
        crop.put<i32>(24, 9);
        EXPECT_EQ(r.plugin_get_scene_param(crop.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        // For the same missing stream, reading answers NOT_FOUND but setting answers NO_DATA.
        EXPECT_EQ(r.plugin_set_scene_param(crop.param()), KAVO_SCENE_PARAM_NO_DATA);

        // Id 42: the clone's hard crop, written as (third, fourth, first, second).
        ParamRecord hard(42);
        hard.put<const char*>(16, "stitched");
        hard.put<i32>(24, 4);
        // The second pair is stored first: 0.25 and 0.9 become 0.25 and 0.75, then 0.6 and 0.6
        // become 0.6 and 0.4. Reading returns the stored order, so writing a read result straight
        // back would swap the pairs.
        const float four[4] = {0.6f, 0.6f, 0.25f, 0.9f};
        std::memcpy(hard.bytes + 28, four, sizeof(four));
        EXPECT_EQ(r.plugin_set_scene_param(hard.param()), 0);
        std::memset(hard.bytes + 28, 0, 16);
        EXPECT_EQ(r.plugin_get_scene_param(hard.param()), 0);
        EXPECT_FLOAT_EQ(hard.get<float>(28), 0.25f);
        EXPECT_FLOAT_EQ(hard.get<float>(32), 0.75f);
        EXPECT_FLOAT_EQ(hard.get<float>(36), 0.6f);
        EXPECT_FLOAT_EQ(hard.get<float>(40), 0.4f);
        hard.put<i32>(24, 3); // not a clone
        EXPECT_EQ(r.plugin_get_scene_param(hard.param()), KAVO_SCENE_PARAM_NO_DATA);

        // Ids 0, 1, 2 and 19: output alignment of a flat video under an output alignment.
        struct AlignCase {
            const char* what;
            u32 id;
            bool set;
            const char* sel;
            float scale;
            i32 value;
            i32 code;
        } aligns[] = {
            {"scale 1.05 accepted", 1, true, "aligned", 1.05f, 0, 0},
            {"scale 1.06 refused", 1, true, "aligned", 1.06f, 0, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"negative scale refused", 1, true, "aligned", -0.1f, 0, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"rotation 3", 2, true, "aligned", 0.0f, 3, 0},
            {"rotation 4", 2, true, "aligned", 0.0f, 4, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"rotation -1", 2, true, "aligned", 0.0f, -1, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"not aligned", 1, false, "stitched", 0.0f, 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no selector", 0, false, nullptr, 0.0f, 0, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        // The rows run in order on one shared alignment. A refused value must not replace an
        // accepted one, which is why 1.05 and rotation 3 can still be checked after the update.
        for (const AlignCase& c : aligns) {
            ParamRecord rec(c.id);
            rec.put<const char*>(16, c.sel);
            // Byte 24 holds a float for the scale but an integer for the other ids, so it has to
            // be written with the matching type.
            if (c.id == 1) {
                rec.put<float>(24, c.scale);
            } else {
                rec.put<i32>(24, c.value);
            }
            EXPECT_EQ(c.set ? r.plugin_set_scene_param(rec.param()) : r.plugin_get_scene_param(rec.param()), c.code)
                << c.what;
        }
        ParamRecord position(0);
        position.put<const char*>(16, "aligned");
        position.put<i32>(24, -40);
        // The position is in pixels relative to an origin, so negative values such as -40 are
        // accepted, unlike a negative scale.
        position.put<i32>(28, 20);
        EXPECT_EQ(r.plugin_set_scene_param(position.param()), 0);
        ParamRecord id(19);
        id.put<const char*>(16, "aligned");
        EXPECT_EQ(r.plugin_get_scene_param(id.param()), KAVO_SCENE_PARAM_NULL);
        int32_t alignmentId = 0;
        id.put<int32_t*>(24, &alignmentId);
        EXPECT_EQ(r.plugin_get_scene_param(id.param()), 0);
        EXPECT_EQ(alignmentId, 12);
        EXPECT_EQ(r.plugin_set_scene_param(id.param()), KAVO_SCENE_PARAM_UNKNOWN_ID);

        // Id 26: the render list by two calls; a smaller room writes less.
        ParamRecord only(26);
        only.put<const char*>(16, "camera");
        // The missing count pointer is reported even though the selector is valid and no list was
        // asked for.
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), KAVO_SCENE_PARAM_NULL);
        int32_t count = 0;
        only.put<int32_t*>(32, &count);
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), 0);
        EXPECT_EQ(count, 3);
        Uuid out[3];
        // The room of two is smaller than the list of three. The call still succeeds, reports two,
        // and leaves the third entry nil.
        count = 2;
        only.put<Uuid*>(24, out);
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(out[1], listed[1]);
        EXPECT_TRUE(out[2].isNil());
        only.put<const char*>(16, "nobody");
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        // The selector is unknown here as well, so GET_ONLY shows that a set call is refused
        // whatever the record names.
        EXPECT_EQ(r.plugin_set_scene_param(only.param()), KAVO_SCENE_PARAM_GET_ONLY);

        // Id 23: a virtual camera's resolution; sizes that are not positive are ignored.
        ParamRecord size(23);
        size.put<const char*>(16, "eye");
        size.put<i32>(24, 800);
        size.put<i32>(28, 600);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        // The unusable height still returns OK. That it was ignored shows only in the camera's
        // call list, which holds the single entry 800x600.
        size.put<i32>(28, -600);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        EXPECT_EQ(r.plugin_get_scene_param(size.param()), KAVO_SCENE_PARAM_NOT_FOUND); // reads nothing back
    });
    EXPECT_EQ(app_.alignment.scale, 1.05f);
    // The rotation counts quarter turns, so the accepted value 3 is stored as 270 degrees.
    EXPECT_EQ(app_.alignment.rot, Config::RotationSetting::two_hundred_seventy);
    EXPECT_EQ(app_.alignment.position_px.x, -40);
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"size 800x600"}));
    const auto& cloneSettings = video("stitched").streams.back().typeData.video.capture.implData.clone;
    EXPECT_TRUE(cloneSettings.use_texture);
}

} // namespace
} // namespace Kavo::test
