// The project, scene, streamer, recording, playback and audio functions,
// called by the fixture plug-in through its records, against a fake engine
// and the real project and application settings records.
// These cases: projects, scenes and entities, the streamer, recording,
// playback and audio, and added or removed entities and geometry.

#include "plugin_application_fixture.h"

namespace Kavo::test {
namespace {

// Paths are joined to the fake's directory, "/projects/demo/", unless they are absolute. Null
// arguments must be stopped before the engine, which the recorded lists prove by having no entry
// for them.
TEST_F(PluginApplicationTest, ProjectsAreRequestedWithPathsResolvedAgainstTheProject) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.load_project("next.kproj");
        r.load_project("/abs/other.kproj");
        // A backslash is turned into a slash along the way, so this arrives as
        // "/projects/demo/sub/win.kproj".
        r.load_project("sub\\win.kproj");
        r.load_project(nullptr);
        EXPECT_TRUE(r.save_project());
        EXPECT_FALSE(r.project_has_unsaved_changes());
        r.close_project();
        EXPECT_TRUE(r.import_template("good.template"));
        EXPECT_FALSE(r.import_template("bad.template"));
        EXPECT_FALSE(r.import_template(nullptr));

        // The -1 values must not leak into the result. The fake takes the minimum of its ids and
        // whatever it is given, and min(-1, 2) would stay -1, so getting 2 and 4 shows that the
        // engine is handed a separately seeded pair.
        int32_t ids[2] = {-1, -1};
        EXPECT_TRUE(r.import_scene_file("scenes.kproj", ids));
        EXPECT_EQ(ids[0], 2);
        EXPECT_EQ(ids[1], 4);
        ids[0] = ids[1] = -1;
        EXPECT_FALSE(r.import_scene_file("broken.kproj", ids));
        EXPECT_EQ(ids[0], -1); // untouched on failure
        EXPECT_FALSE(r.import_scene_file(nullptr, ids));
        EXPECT_FALSE(r.import_scene_file("scenes.kproj", nullptr));
    });
    // Three entries for four calls: the null path was dropped.
    EXPECT_EQ(app_.loads, (std::vector<std::string>{"/projects/demo/next.kproj", "/abs/other.kproj",
                                                    "/projects/demo/sub/win.kproj"}));
    EXPECT_EQ(app_.closes, 1);
    EXPECT_EQ(app_.imported, (std::vector<std::string>{"/projects/demo/scenes.kproj", "/projects/demo/broken.kproj"}));
}

// A call with a null buffer asks for the size, and a second one fills the buffer. The count is
// capacity on the way in and the number written on the way out.
TEST_F(PluginApplicationTest, ScenesByTwoCalls) {
    inDraw([&](KavoPluginDrawParams_s& r) {
        int32_t count = -1;
        EXPECT_TRUE(r.scene_ids(nullptr, &count));
        EXPECT_EQ(count, 3);
        int32_t ids[3] = {-1, -1, -1};
        // Room for two of three scenes: the call still succeeds, and the third slot keeps its -1
        // because nothing may be written past the capacity.
        count = 2;
        EXPECT_TRUE(r.scene_ids(ids, &count));
        EXPECT_EQ(count, 2);
        EXPECT_EQ(ids[1], 2);
        EXPECT_EQ(ids[2], -1);
        EXPECT_FALSE(r.scene_ids(ids, nullptr));
        EXPECT_EQ(r.active_scene_id(), 2);
        EXPECT_TRUE(r.set_active_scene(5));
        // Scene 9 is not in the list, so the request is refused and requestedScene is still 5 at
        // the end.
        EXPECT_FALSE(r.set_active_scene(9));

        struct NameCase {
            int32_t id;
            bool result;
            std::string text;
        };
        // The unknown id 9 fails but still reports a length of 1, the terminator of an empty name.
        // For -1 no length is expected, so the loop skips that check.
        const NameCase names[] = {{1, true, "Lobby"}, {5, true, "Scene 5"}, {9, false, ""}, {-1, false, ""}};
        for (const NameCase& c : names) {
            int32_t len = 0;
            const bool asked = r.scene_name(c.id, nullptr, &len);
            EXPECT_EQ(asked, c.result) << c.id;
            if (c.id >= 0) {
                EXPECT_EQ(len, static_cast<int32_t>(c.text.size() + 1)) << c.id;
            }
            // Filled with 'x' so that the terminator has to come from the call. Four bytes hold
            // three characters and a zero: "Lobby" becomes "Lob" and "Scene 5" becomes "Sce".
            char buf[4] = {'x', 'x', 'x', 'x'};
            len = sizeof(buf);
            if (c.result) {
                EXPECT_TRUE(r.scene_name(c.id, buf, &len));
                EXPECT_EQ(std::string(buf), c.text.substr(0, 3)); // cut and terminated
            }
        }
        EXPECT_FALSE(r.scene_name(1, nullptr, nullptr));
        r.remove_scene(5);
        int32_t sceneId = -1;
        EXPECT_TRUE(r.entity_scene_id(&sceneId));
        EXPECT_EQ(sceneId, 7);
        EXPECT_FALSE(r.entity_scene_id(nullptr));
    });
    EXPECT_EQ(app_.requestedScene, 5);
    EXPECT_EQ(app_.removed, (std::vector<i32>{5}));

    // With no scenes at all the size query fails instead of succeeding with 0. This also runs the
    // function from the GUI record.
    app_.scenes.clear();
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t count = 4;
        EXPECT_FALSE(r.scene_ids(nullptr, &count));
    });
}

// Checks the uuid list with too much and too little room, then the recorder settings, which are
// changed directly in the fake's record.
TEST_F(PluginApplicationTest, EntitiesAndTheirRecorderSettings) {
    app_.uuids.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        // A different first byte for each uuid makes the order visible: the third one written must
        // start with 3.
        app_.uuids[i].bytes[0] = static_cast<u8>(i + 1);
    }
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_TRUE(r.entity_exists("camera"));
        EXPECT_FALSE(r.entity_exists("lamp"));
        EXPECT_FALSE(r.entity_exists(nullptr));
        EXPECT_STREQ(r.entity_type_name("camera"), "Stitched video");
        EXPECT_EQ(r.entity_type_name("lamp"), nullptr);
        EXPECT_EQ(r.entity_type_name(nullptr), nullptr);

        int32_t count = 0;
        EXPECT_TRUE(r.all_entity_uuids(nullptr, &count));
        EXPECT_EQ(count, 3);
        uint8_t uuids[5][16] = {};
        count = 5; // room for more than there are: the written count comes back
        EXPECT_TRUE(r.all_entity_uuids(uuids, &count));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(uuids[2][0], 3);
        // Room for one of three is no error; the count says how many were written.
        count = 1;
        EXPECT_TRUE(r.all_entity_uuids(uuids, &count));
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(r.all_entity_uuids(uuids, nullptr));

        EXPECT_TRUE(r.set_raw_recording_size_limit_mb("plugin", 512));
        EXPECT_TRUE(r.enable_raw_recording_ring_buffer("plugin"));
        // The entity "camera" exists but has no raw recorder, so existing is not enough for these
        // setters.
        EXPECT_FALSE(r.set_raw_recording_size_limit_mb("camera", 512));
        EXPECT_FALSE(r.enable_raw_recording_ring_buffer(nullptr));
    });
    EXPECT_EQ(app_.recorder.size_limit_mb, 512);
    EXPECT_TRUE(app_.recorder.use_ring_buffer);
}

TEST_F(PluginApplicationTest, StreamerRunStateAndFrameMetadata) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float value = -5.0f;
        // The fake would answer 0.75 at any time, so the refusal and the untouched -5 come from
        // the check of the run state before it.
        EXPECT_FALSE(r.zirodava_state_value(&value)); // not running
        EXPECT_EQ(value, -5.0f);
        r.start_zirodava();
        EXPECT_TRUE(r.is_zirodava_running());
        EXPECT_TRUE(r.zirodava_state_value(&value));
        EXPECT_EQ(value, 0.75f);
        EXPECT_FALSE(r.zirodava_state_value(nullptr));
        r.stop_zirodava();
        EXPECT_FALSE(r.is_zirodava_running());

        // The first bytes of a frame win. The second text is refused, while the empty one is
        // accepted without replacing them, so "meta" is what the manager hands out after the
        // update.
        EXPECT_TRUE(r.set_zirodava_frame_metadata("meta", 4));
        EXPECT_FALSE(r.set_zirodava_frame_metadata("more", 4)); // once per frame
        EXPECT_TRUE(r.set_zirodava_frame_metadata("", 0));
        EXPECT_FALSE(r.set_zirodava_frame_metadata(nullptr, 4));
        EXPECT_FALSE(r.set_zirodava_frame_metadata("x", -1));
    });
    EXPECT_EQ(app_.stops, 1);
    EXPECT_EQ(manager_->takeZirodavaFrameMetadata(), (std::vector<u8>{'m', 'e', 't', 'a'}));

    host_.appType = 0; // the player has no streamer
    inUpdate([&](KavoPluginUpdateParams_s& r) { EXPECT_FALSE(r.set_zirodava_frame_metadata("meta", 4)); });
    // Empty means both that the player's bytes were refused and that the earlier "meta" is no
    // longer waiting.
    EXPECT_TRUE(manager_->takeZirodavaFrameMetadata().empty());
}

TEST_F(PluginApplicationTest, BitrateAndBandwidthRequests) {
    struct BitrateCase {
        float mbps;
        i64 stored;
    };
    // Megabits become bits per second, limited to 0 through 200,000,000: 12.5 is stored as
    // 12,500,000, 250 is cut to the upper limit, and -3 and NaN both end as 0. The call reports
    // true even when the value was changed.
    const BitrateCase bitrates[] = {{250.0f, 200'000'000}, {-3.0f, 0}, {12.5f, 12'500'000}, {NAN, 0}};
    struct ModeCase {
        int32_t set;
        int32_t read;
        i32 preset;
    };
    // Modes 1 and 2 map to presets 2 and 1. Modes 0 and 3 share preset 0 but read back
    // differently, so the preset alone cannot tell the mode. The unknown mode 7 reads back as 3.
    const ModeCase modes[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 3, 0}, {0, 0, 0}, {7, 3, 0}};
    // A reference into the record that the host points to, so each call's effect can be read while
    // the update is still running.
    auto& bitrate = project_.stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const BitrateCase& c : bitrates) {
            EXPECT_TRUE(r.set_zirodava_bitrate_mbps(c.mbps));
            EXPECT_EQ(bitrate, c.stored) << c.mbps;
        }
        for (const ModeCase& c : modes) {
            r.set_bandwidth_mode(c.set);
            EXPECT_EQ(r.bandwidth_mode(), c.read) << c.set;
            EXPECT_EQ(app_.preset, c.preset) << c.set;
        }
        EXPECT_TRUE(r.set_zirodava_bytes_in_flight_target(64.0f));
        // Not a target: refused, the last one kept.
        for (float bad : {NAN, -0.5f, INFINITY, -INFINITY}) {
            EXPECT_FALSE(r.set_zirodava_bytes_in_flight_target(bad)) << bad;
        }
    });
    r32 target = 0.0f;
    // The request outlives the update and still holds 64, which shows that none of the four
    // refused values replaced it.
    EXPECT_TRUE(manager_->getBandwidthRequest(&target));
    EXPECT_EQ(target, 64.0f);

    host_.appType = 0; // stored in the player as well, but reported false
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_FALSE(r.set_zirodava_bitrate_mbps(20.0f));
        EXPECT_FALSE(r.set_zirodava_bytes_in_flight_target(1.0f));
    });
    // The value did change from the last case's 0 to 20 megabits, although the call answered
    // false.
    EXPECT_EQ(bitrate, 20'000'000);
}

// Recording is checked with its directory, then seeking and skipping against the fake's range of
// 10 to 70 seconds.
TEST_F(PluginApplicationTest, RecordingAndPlayback) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t len = 0;
        // The fake's directory is empty while nothing records, and that is reported as a failure,
        // not as an empty string.
        EXPECT_FALSE(r.recording_directory(nullptr, &len));
        EXPECT_FALSE(r.is_recording());
        EXPECT_TRUE(r.start_recording());
        EXPECT_TRUE(r.is_recording());
        EXPECT_TRUE(r.recording_directory(nullptr, &len));
        // The 12 characters of "/data/rec_1/" and the terminator.
        EXPECT_EQ(len, 13);
        char folder[32];
        len = sizeof(folder);
        EXPECT_TRUE(r.recording_directory(folder, &len));
        EXPECT_STREQ(folder, "/data/rec_1/");
        EXPECT_FALSE(r.recording_directory(folder, nullptr));
        r.stop_recording();
        EXPECT_FALSE(r.is_recording());
        // The general recording is off here, so this answer depends on the plug-in's own uuid
        // being passed to the engine.
        app_.soloEntity = true;
        EXPECT_TRUE(r.is_recording());

        struct MoveCase {
            const char* name;
            bool skip;
            double seconds;
            double position;
        };
        // The rows build on each other and must stay in this order. Skips are relative: 70 - 20
        // gives 50, a huge step back stops at 10, and 10 + 5 gives 15. The NaN row expects that 15
        // to survive.
        const MoveCase moves[] = {{"seek inside", false, 30.0, 30.0},   {"seek past the end", false, 1e9, 70.0},
                                  {"skip back", true, -20.0, 50.0},     {"skip before the start", true, -1e9, 10.0},
                                  {"seek before the start", false, 0.0, 10.0}, {"skip forward", true, 5.0, 15.0},
                                  {"NaN leaves it", false, NAN, 15.0}};
        for (const MoveCase& m : moves) {
            (m.skip ? r.skip_playback : r.seek_playback)(m.seconds);
            double start = 0, end = 0, current = 0;
            // The fake reports the stored position unchanged, so a value inside the range proves
            // that it was limited before the seek was passed on.
            EXPECT_TRUE(r.playback_times(&start, &end, &current));
            EXPECT_EQ(current, m.position) << m.name;
        }
        double t = 0;
        // One null output is enough to make the whole call fail.
        EXPECT_FALSE(r.playback_times(&t, nullptr, &t));
        r.resume_playback();
        EXPECT_TRUE(r.is_playback_running());
        r.pause_playback();
        EXPECT_FALSE(r.is_playback_running());
        // Any value other than 0 should switch the loop on, so 2 is used instead of 1.
        r.set_playback_loop(2);
        EXPECT_TRUE(app_.loop);
        r.set_playback_loop(0);
        EXPECT_FALSE(app_.loop);
    });
}

// Switches and inputs are checked by what reached the fake or the settings record, and the
// constant slots by their return values.
TEST_F(PluginApplicationTest, AudioSwitchesInputAndConstantSlots) {
    inGui([&](KavoPluginGuiParams_s& r) {
        EXPECT_TRUE(r.set_audio_sending_enable(nullptr, true));
        EXPECT_TRUE(r.set_audio_receiving_enable("remote", false));
        // Refused by the fake for its selector, so the audio log below has two entries for three
        // calls.
        EXPECT_FALSE(r.set_audio_receiving_enable("lamp", true));
        r.inhibit_mouse_look();
        r.set_hmd_camera_flag(true);
        r.set_hmd_draw_controllers(false);
        r.set_force_feedback_angle(0.5f);
        r.set_force_feedback_force(-0.25f);

        uint8_t pad[60];
        // A recognisable fill for the output buffer: as the call answers false for all 16 indexes,
        // the first and last of the 60 bytes must still hold it.
        std::memset(pad, 0xab, sizeof(pad));
        for (uint32_t index = 0; index < 16; ++index) {
            EXPECT_FALSE(r.gamepad_state(index, pad));
        }
        EXPECT_EQ(pad[0], 0xab);
        EXPECT_EQ(pad[59], 0xab);
        bool (*falseSlots[])() = {r.reserved_slot_1,  r.reserved_slot_2,  r.reserved_slot_3,  r.reserved_slot_5,
                                  r.reserved_slot_7,  r.reserved_slot_8,  r.reserved_slot_9,  r.reserved_slot_10,
                                  r.reserved_slot_11, r.reserved_slot_12, r.reserved_slot_13, r.reserved_slot_14,
                                  r.reserved_slot_15, r.reserved_slot_16};
        for (auto slot : falseSlots) {
            // A null slot would crash when called, so this check has to come first. On failure it
            // leaves the lambda, not the whole test.
            ASSERT_NE(slot, nullptr);
            EXPECT_FALSE(slot());
        }
        // These slots answer with a number instead of false, so they are checked apart from the
        // array.
        EXPECT_EQ(r.reserved_slot_4(), -1);
        EXPECT_EQ(r.reserved_slot_6(), -1);
        EXPECT_EQ(r.reserved_slot_17(), 0);
        r.no_operation_b();
    });
    // The first entry starts with a space because the null selector reaches the fake as an empty
    // string.
    EXPECT_EQ(app_.audio, (std::vector<std::string>{" send on", "remote receive off"}));
    EXPECT_EQ(app_.inhibits, 1);
    EXPECT_TRUE(app_.hmdFlag);
    EXPECT_FALSE(appSettings_.window.hmd_draw_controllers);
    EXPECT_EQ(app_.ffAngle, 0.5f);
    EXPECT_EQ(app_.ffForce, -0.25f);

    host_.appType = 0; // the player with a null selector has no audio of its own
    inUpdate([&](KavoPluginUpdateParams_s& r) { EXPECT_FALSE(r.set_audio_sending_enable(nullptr, true)); });
}

// Clears the engine and project pointers after set-up and calls functions of every group. None may
// crash, and each must give its own failure value, such as false, -1 or a nil uuid.
TEST_F(PluginApplicationTest, WithoutTheEngineEverythingAnswersNotAvailable) {
    host_.application_ = nullptr;
    host_.projectRecord = nullptr;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.load_project("x");
        EXPECT_FALSE(r.save_project());
        int32_t count = 3;
        EXPECT_FALSE(r.scene_ids(nullptr, &count));
        EXPECT_EQ(r.active_scene_id(), -1);
        // Unlike the scene list, the entity list succeeds with a count of 0, replacing the 3 that
        // was passed in.
        EXPECT_TRUE(r.all_entity_uuids(nullptr, &count));
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(r.start_recording());
        double t = 0;
        EXPECT_FALSE(r.playback_times(&t, &t, &t));
        r.seek_playback(3.0);
        r.skip_playback(3.0);
        EXPECT_FALSE(r.set_zirodava_bitrate_mbps(10.0f));
        r.set_bandwidth_mode(1);
        // Setting mode 1 had no effect without an engine; the answer is the same 3 that an unknown
        // mode reads back as.
        EXPECT_EQ(r.bandwidth_mode(), 3);
        EXPECT_FALSE(r.set_audio_sending_enable(nullptr, true));
        EXPECT_FALSE(r.is_zirodava_running());
        uint8_t uuid[16];
        // Filled with a value other than zero, so the 16 zero bytes counted below must have been
        // written by the call.
        std::memset(uuid, 0xee, sizeof(uuid));
        r.add_entity(uuid, "id = \"x\";\ntype = \"text\";", nullptr);
        EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16);
        r.remove_entity("camera");
        // A complete triangle, so the refusal is due to the missing engine and not to the
        // arguments.
        const float triangle[9] = {};
        EXPECT_FALSE(r.set_external_geometry("camera", triangle, 9));
    });
}

// The record is saved to text and handed to the plug-in function, so id and uuid have to survive
// the way through the parser before the fake sees them.
TEST_F(PluginApplicationTest, AddedEntitiesAreParsedHereAndQueuedByTheEngine) {
    // Must exist before the calls, since it is what the log checks at the end read from.
    LogLines log;
    Config::EntitySettings marker;
    marker.id = "marker";
    ASSERT_TRUE(parse_uuid("0a0a0a0a-1111-4222-8333-444444444444", &marker.uuid));
    std::string saved;
    ASSERT_TRUE(marker.saveToMemory(&saved, false));
    const char* text = saved.c_str();
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        uint8_t uuid[16];
        // A text that is no entity record, and no text at all: nil and one error each.
        for (const char* bad : {"id = ;;", static_cast<const char*>(nullptr)}) {
            // Refilled on each pass, so zeros left by the previous text cannot pass for the result
            // of this one.
            std::memset(uuid, 0xee, sizeof(uuid));
            r.add_entity(uuid, bad, nullptr);
            EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16) << (bad != nullptr ? bad : "(null)");
        }
        r.add_entity(uuid, text, "Main@Root");
        // The uuid is the one in the text, not a newly made one.
        EXPECT_EQ(uuid_to_string(*reinterpret_cast<Uuid*>(uuid)), "0a0a0a0a-1111-4222-8333-444444444444");
        r.add_entity(uuid, text, nullptr);
        // A parent in a scene that does not exist: nil and a warning, nothing queued.
        std::memset(uuid, 0xee, sizeof(uuid));
        r.add_entity(uuid, text, "Nowhere@Root");
        // The fake does not write the uuid when it refuses a parent, so the zeros come from the
        // function itself.
        EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16);
        r.add_entity(nullptr, text, nullptr); // nowhere to write the uuid: nothing added
    });
    EXPECT_TRUE(log.has("Invalid Entity config!")); // a repeat within seconds is folded into one line
    EXPECT_TRUE(log.has("no scene to add the entity to (parent \"Nowhere@Root\")"));
    // Two entries for all the calls above: bad texts, the unknown scene and the null uuid pointer
    // added nothing. The fake notes a null parent as "(null)".
    const std::vector<std::pair<std::string, std::string>> expected = {{"marker", "Main@Root"}, {"marker", "(null)"}};
    EXPECT_EQ(app_.added, expected);
}

// The engine's three answers lead to three outcomes: silence for a removal, and one differently
// worded line each for the root and for an unknown entity.
TEST_F(PluginApplicationTest, RemovalsWarnAboutTheRootAndUnknownEntities) {
    LogLines log;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.remove_entity("camera");
        r.remove_entity("root");
        r.remove_entity("ghost");
        r.remove_entity(nullptr);
    });
    // Root and ghost did reach the engine, whose answer caused the warnings; the null selector was
    // dropped before it.
    EXPECT_EQ(app_.removedEntities, (std::vector<std::string>{"camera", "root", "ghost"}));
    EXPECT_EQ(log.count("cannot remove Root entity"), 1);
    EXPECT_EQ(log.count("called with unknown entity: \"ghost\""), 1);
    EXPECT_FALSE(log.has("\"camera\""));
}

TEST_F(PluginApplicationTest, ExternalGeometryTakesWholeTrianglesOnly) {
    const std::vector<float> nine(9, 1.0f), ten(10, 1.0f);
    // The count is in floats, nine to a triangle: three corners of three coordinates. So 10 is
    // refused, and 0 and -9 are refused although they are multiples of nine. The column
    // reachesEngine separates a refusal by the engine, as for "other", from one made before it.
    struct Case {
        const char* entity;
        const float* vertices;
        int32_t count;
        bool result;
        bool reachesEngine;
    } cases[] = {
        {"camera", nine.data(), 9, true, true},
        {"other", nine.data(), 9, false, true}, // no such entity or renderer
        {"camera", ten.data(), 10, false, false},
        {"camera", nine.data(), 0, false, false},
        {"camera", nine.data(), -9, false, false},
        {"camera", nullptr, 9, false, false},
        {"", nine.data(), 9, false, false},
        {nullptr, nine.data(), 9, false, false},
    };
    for (const Case& c : cases) {
        // The fake keeps the last geometry it received, so without clearing, a case that should
        // not reach it would still find the nine floats of an earlier one.
        app_.geometry.clear();
        inUpdate([&](KavoPluginUpdateParams_s& r) {
            EXPECT_EQ(r.set_external_geometry(c.entity, c.vertices, c.count), c.result)
                << (c.entity != nullptr ? c.entity : "(null)") << " " << c.count;
        });
        EXPECT_EQ(app_.geometry.size(), c.reachesEngine ? 9u : 0u) << c.count;
    }
}

} // namespace
} // namespace Kavo::test
