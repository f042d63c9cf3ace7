/*
 * These tests load small fixture plug-in libraries through PluginManager and drive them by hand,
 * frame by frame. Most tests install a library into a directory, create a manager on the fixture's
 * host_, load that directory and then call update on the manager, on a PluginEntity, or on both.
 * What the plug-ins saw comes back through shared state: g_events records callback names and raw
 * parameter bytes, g_during runs test code inside a callback, and host_ collects questions and
 * file writes. Scene entities are owned by the test and listed in host_.sceneInstances as plain
 * pointers, so the list has to be cleared when an entity goes away. Inner scopes and explicit
 * resets are deliberate, because destroying an entity or a manager is often the step under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "plugin_test_support.h"
#include "utils/path.h"

namespace Kavo::test {
namespace {

using PluginManagerTest = PluginEntityHostTest;

// Runs one instance through its whole life, then inspects the raw bytes of the update record. The
// second half pins the binary layout: a slot that gains or loses a function must be added to or
// removed from the offset set here.
TEST_F(PluginManagerTest, CallsCallbacksInOrderWithUnlistedRecordBytesZero) {
    const std::string program = install("fixture_good");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    // The type id selects which registered plug-in type the entity binds to, so the library has to
    // be loaded before create.
    settings.typeId = kGoodUuid;
    {
        // The entity lives in its own scope so that its destructor has already run save_settings
        // and shutdown when the event list is compared.
        auto entity = PluginEntity::create(*manager, &settings, false);
        entity->update(kIdentity, 0.5);
        const float vp[16] = {};
        const i32 viewport[4] = {1, 2, 3, 4};
        const i32 size[2] = {640, 480};
        entity->draw(kIdentity, vp, viewport, size);
        entity->drawGui();
        EXPECT_EQ(entity->kindName(), "Fixture Entity");
        // Creating the entity also fills in the type name in the caller's settings, which started
        // with the id alone.
        EXPECT_EQ(settings.typeName, "Fixture Entity");
    }
    // There is no load_settings in the list, because create was given no earlier settings block.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"init", "update", "draw", "gui", "save_settings", "shutdown"}));

    // The update record: only offered slots and the data fields are non-zero.
    std::vector<unsigned char> update;
    {
        // Index 1 is the update event, since init took index 0. The bytes are copied under the
        // lock so that the long checks below work on a private copy.
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        update = g_events[1].bytes;
    }
    // This has to be an ASSERT: the checks below read eight bytes at fixed offsets up to 0x16f0
    // and would run past a shorter buffer.
    ASSERT_EQ(update.size(), sizeof(KavoPluginUpdateParams_s));
    // Byte offsets from the start of the record that must hold a non-zero word. Because it is a
    // set, an offset listed twice in the groups below does no harm.
    std::set<size_t> offered = {0x8,  0x10, 0x18, 0x20, 0x28, 0x30, 0x38,  0x40,  0x48,  0x50,
                                0x78, 0x80, 0x88, 0xb8, 0xc0, 0xc8, 0xa70, 0xa78, 0xda0, 0x16f0};
    // The link functions: runs of neighbouring slots, then single ones.
    const std::pair<size_t, size_t> linkRuns[] = {{0xc80, 0xcd0}, {0xcf0, 0xd18}, {0xd70, 0xd98},
                                                  {0xda8, 0xdc8}, {0x15e0, 0x1620}, {0xbe0, 0xbf0}, {0xc38, 0xc40}};
    // Both ends of a run are included. For example 0xbe0 to 0xbf0 gives the three slots 0xbe0,
    // 0xbe8 and 0xbf0.
    for (const auto& [first, last] : linkRuns) {
        for (size_t offset = first; offset <= last; offset += 8) {
            offered.insert(offset);
        }
    }
    offered.insert({0xb40, 0xe28});
    // Images, the GL loader, stream textures and downloaded images.
    offered.insert({0x148, 0x158, 0x160, 0x178, 0x180, 0x218, 0x220});
    // The neural network functions.
    for (size_t offset = 0x1630; offset <= 0x1670; offset += 8) {
        // The bound is inclusive here too, so 0x1630 to 0x1670 in steps of eight adds nine slots.
        offered.insert(offset);
    }
    // Fonts, draw shaders and the drawing functions.
    offered.insert({0x150, 0x168});
    // Only the first element names the pair type. That is enough for the list's element type to be
    // deduced, and the other braced pairs convert to it. The first run, 0x600 to 0x650, adds
    // eleven slots.
    for (const auto& [first, last] : {std::pair<size_t, size_t>{0x600, 0x650}, {0x6a0, 0x768}, {0x900, 0x920}}) {
        for (size_t offset = first; offset <= last; offset += 8) {
            offered.insert(offset);
        }
    }
    // Input and view, viewer camera, application, scene parameters, captures, com channels.
    offered.insert({
        offsetof(KavoPluginUpdateParams_s, record_data),
        offsetof(KavoPluginUpdateParams_s, reset_view_to_default),
        offsetof(KavoPluginUpdateParams_s, set_camera_fov_range_and_pose),
        offsetof(KavoPluginUpdateParams_s, mouse_ray),
        offsetof(KavoPluginUpdateParams_s, camera_ray),
        offsetof(KavoPluginUpdateParams_s, mouse_pressed_since_last_swap),
        offsetof(KavoPluginUpdateParams_s, mouse_pos),
        offsetof(KavoPluginUpdateParams_s, mouse_released_since_last_swap),
        offsetof(KavoPluginUpdateParams_s, monitor_rects),
        offsetof(KavoPluginUpdateParams_s, viewport_info),
        offsetof(KavoPluginUpdateParams_s, mouse_pos_pixels),
        offsetof(KavoPluginUpdateParams_s, set_separate_projections),
        offsetof(KavoPluginUpdateParams_s, plugin_set_curtain),
        offsetof(KavoPluginUpdateParams_s, set_camera_fov),
        offsetof(KavoPluginUpdateParams_s, set_hmd_camera_value),
        offsetof(KavoPluginUpdateParams_s, list_saved_camera_states),
        offsetof(KavoPluginUpdateParams_s, get_saved_camera_state),
        offsetof(KavoPluginUpdateParams_s, set_saved_camera_state),
        offsetof(KavoPluginUpdateParams_s, move_camera_to),
        offsetof(KavoPluginUpdateParams_s, get_camera_pose),
        offsetof(KavoPluginUpdateParams_s, get_camera_eye),
        offsetof(KavoPluginUpdateParams_s, set_camera_eye),
        offsetof(KavoPluginUpdateParams_s, set_gui_visible),
        offsetof(KavoPluginUpdateParams_s, multiply_camera_transform),
        offsetof(KavoPluginUpdateParams_s, get_hmd_matrix),
        offsetof(KavoPluginUpdateParams_s, set_hmd_camera_flag),
        offsetof(KavoPluginUpdateParams_s, inhibit_mouse_look),
        offsetof(KavoPluginUpdateParams_s, entity_exists),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_1),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_2),
        offsetof(KavoPluginUpdateParams_s, scene_ids),
        offsetof(KavoPluginUpdateParams_s, active_scene_id),
        offsetof(KavoPluginUpdateParams_s, set_active_scene),
        offsetof(KavoPluginUpdateParams_s, scene_name),
        offsetof(KavoPluginUpdateParams_s, start_recording),
        offsetof(KavoPluginUpdateParams_s, stop_recording),
        offsetof(KavoPluginUpdateParams_s, set_raw_recording_size_limit_mb),
        offsetof(KavoPluginUpdateParams_s, enable_raw_recording_ring_buffer),
        offsetof(KavoPluginUpdateParams_s, is_playback_running),
        offsetof(KavoPluginUpdateParams_s, resume_playback),
        offsetof(KavoPluginUpdateParams_s, pause_playback),
        offsetof(KavoPluginUpdateParams_s, playback_times),
        offsetof(KavoPluginUpdateParams_s, seek_playback),
        offsetof(KavoPluginUpdateParams_s, skip_playback),
        offsetof(KavoPluginUpdateParams_s, set_playback_loop),
        offsetof(KavoPluginUpdateParams_s, set_zirodava_frame_metadata),
        offsetof(KavoPluginUpdateParams_s, load_project),
        offsetof(KavoPluginUpdateParams_s, save_project),
        offsetof(KavoPluginUpdateParams_s, project_has_unsaved_changes),
        offsetof(KavoPluginUpdateParams_s, set_zirodava_bytes_in_flight_target),
        offsetof(KavoPluginUpdateParams_s, set_zirodava_bitrate_mbps),
        offsetof(KavoPluginUpdateParams_s, set_force_feedback_angle),
        offsetof(KavoPluginUpdateParams_s, zirodava_state_value),
        offsetof(KavoPluginUpdateParams_s, start_zirodava),
        offsetof(KavoPluginUpdateParams_s, stop_zirodava),
        offsetof(KavoPluginUpdateParams_s, is_zirodava_running),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_3),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_4),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_5),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_6),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_7),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_8),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_9),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_10),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_11),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_12),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_13),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_14),
        offsetof(KavoPluginUpdateParams_s, is_recording),
        offsetof(KavoPluginUpdateParams_s, no_operation_b),
        offsetof(KavoPluginUpdateParams_s, import_template),
        offsetof(KavoPluginUpdateParams_s, all_entity_uuids),
        offsetof(KavoPluginUpdateParams_s, entity_type_name),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_15),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_16),
        offsetof(KavoPluginUpdateParams_s, set_hmd_draw_controllers),
        offsetof(KavoPluginUpdateParams_s, set_bandwidth_mode),
        offsetof(KavoPluginUpdateParams_s, bandwidth_mode),
        offsetof(KavoPluginUpdateParams_s, set_force_feedback_force),
        offsetof(KavoPluginUpdateParams_s, entity_scene_id),
        offsetof(KavoPluginUpdateParams_s, reserved_slot_17),
        offsetof(KavoPluginUpdateParams_s, set_audio_receiving_enable),
        offsetof(KavoPluginUpdateParams_s, set_audio_sending_enable),
        offsetof(KavoPluginUpdateParams_s, recording_directory),
        offsetof(KavoPluginUpdateParams_s, import_scene_file),
        offsetof(KavoPluginUpdateParams_s, remove_scene),
        offsetof(KavoPluginUpdateParams_s, close_project),
        offsetof(KavoPluginUpdateParams_s, gamepad_state),
        offsetof(KavoPluginUpdateParams_s, plugin_get_scene_param),
        offsetof(KavoPluginUpdateParams_s, plugin_set_scene_param),
        offsetof(KavoPluginUpdateParams_s, camera_current_timestamp),
        offsetof(KavoPluginUpdateParams_s, lltp_source_address),
        offsetof(KavoPluginUpdateParams_s, lltp_link_statistics),
        offsetof(KavoPluginUpdateParams_s, camera_serial_number),
        offsetof(KavoPluginUpdateParams_s, capture_control_two_values),
        offsetof(KavoPluginUpdateParams_s, capture_control_float),
        offsetof(KavoPluginUpdateParams_s, capture_control_pointer),
        offsetof(KavoPluginUpdateParams_s, set_capture_state),
        offsetof(KavoPluginUpdateParams_s, capture_state),
        offsetof(KavoPluginUpdateParams_s, set_camera_brightness_target),
        offsetof(KavoPluginUpdateParams_s, camera_device_reading),
        offsetof(KavoPluginUpdateParams_s, camera_frame_rate),
        offsetof(KavoPluginUpdateParams_s, camera_last_valid_timestamp),
        offsetof(KavoPluginUpdateParams_s, lltp_receive_statistics),
        offsetof(KavoPluginUpdateParams_s, remote_zirodava_statistics),
        offsetof(KavoPluginUpdateParams_s, set_clone_focus_center),
        offsetof(KavoPluginUpdateParams_s, capture_texture_size),
        offsetof(KavoPluginUpdateParams_s, set_clone_source),
        offsetof(KavoPluginUpdateParams_s, camera_last_frame_timestamp),
        offsetof(KavoPluginUpdateParams_s, clone_remote_stream),
        offsetof(KavoPluginUpdateParams_s, remote_stream_packed_viewport),
        offsetof(KavoPluginUpdateParams_s, com_channel_max_message_size),
        offsetof(KavoPluginUpdateParams_s, com_channel_send_message_raw),
        offsetof(KavoPluginUpdateParams_s, com_channel_message_count),
        offsetof(KavoPluginUpdateParams_s, com_channel_message),
        offsetof(KavoPluginUpdateParams_s, com_channel_last_message),
        offsetof(KavoPluginUpdateParams_s, com_channel_var_size_msg),
        offsetof(KavoPluginUpdateParams_s, com_channel_last_var_size_msg),
        offsetof(KavoPluginUpdateParams_s, entity_uuid),
        offsetof(KavoPluginUpdateParams_s, parent_uuid)});
    // Entities, external geometry, remote camera views and window input.
    offered.insert({
        offsetof(KavoPluginUpdateParams_s, add_entity),
        offsetof(KavoPluginUpdateParams_s, remove_entity),
        offsetof(KavoPluginUpdateParams_s, remote_camera_views),
        offsetof(KavoPluginUpdateParams_s, set_external_geometry),
        offsetof(KavoPluginUpdateParams_s, set_mouse_cursor),
        offsetof(KavoPluginUpdateParams_s, intercept_window_close),
        offsetof(KavoPluginUpdateParams_s, window_close_intercepted),
        offsetof(KavoPluginUpdateParams_s, key_down),
        offsetof(KavoPluginUpdateParams_s, key_pressed),
        offsetof(KavoPluginUpdateParams_s, pressed_keys),
        offsetof(KavoPluginUpdateParams_s, window_events)});
    // Camera rigs, dewarping, crops, entity transforms, virtual cameras, faults.
    offered.insert({
        offsetof(KavoPluginUpdateParams_s, camera_rig_rotation),
        offsetof(KavoPluginUpdateParams_s, set_camera_rig_rotation),
        offsetof(KavoPluginUpdateParams_s, set_stitch_distance),
        offsetof(KavoPluginUpdateParams_s, set_panorama_video_settings_string),
        offsetof(KavoPluginUpdateParams_s, plugin_set_camera_calibration_string),
        offsetof(KavoPluginUpdateParams_s, get_camera_view),
        offsetof(KavoPluginUpdateParams_s, set_camera_view),
        offsetof(KavoPluginUpdateParams_s, stream_crop),
        offsetof(KavoPluginUpdateParams_s, set_entity_enabled),
        offsetof(KavoPluginUpdateParams_s, set_entity_local_matrix),
        offsetof(KavoPluginUpdateParams_s, entity_local_matrix),
        offsetof(KavoPluginUpdateParams_s, entity_name),
        offsetof(KavoPluginUpdateParams_s, set_virtual_camera_position),
        offsetof(KavoPluginUpdateParams_s, set_virtual_camera_rotation),
        offsetof(KavoPluginUpdateParams_s, set_virtual_camera_fov),
        offsetof(KavoPluginUpdateParams_s, set_virtual_camera_resolution),
        offsetof(KavoPluginUpdateParams_s, set_virtual_camera_circular_crop),
        offsetof(KavoPluginUpdateParams_s, fault_codes),
        offsetof(KavoPluginUpdateParams_s, get_dewarping),
        offsetof(KavoPluginUpdateParams_s, set_dewarping),
        offsetof(KavoPluginUpdateParams_s, camera_temperature),
        offsetof(KavoPluginUpdateParams_s, camera_serial_numbers),
        offsetof(KavoPluginUpdateParams_s, get_panorama_video_settings_string),
        offsetof(KavoPluginUpdateParams_s, plugin_get_camera_rig_settings_string),
        offsetof(KavoPluginUpdateParams_s, camera_rig_distance_to_floor),
        offsetof(KavoPluginUpdateParams_s, set_model_file)});
    // The GUI lock, scene options, quitting and the window title.
    offered.insert({
        offsetof(KavoPluginUpdateParams_s, set_gui_forced_hidden),
        offsetof(KavoPluginUpdateParams_s, get_scene_option),
        offsetof(KavoPluginUpdateParams_s, set_scene_option),
        offsetof(KavoPluginUpdateParams_s, exit_application),
        offsetof(KavoPluginUpdateParams_s, set_window_title)});
    // Walks the whole record word by word, so an unexpected value is found even in a slot that
    // nobody listed. The word is read with memcpy, as the buffer is plain bytes and not an array
    // of u64.
    for (size_t offset = 0; offset < update.size(); offset += 8) {
        u64 word = 0;
        std::memcpy(&word, update.data() + offset, 8);
        // These 64 bytes are left out of both checks. The matrix passed to update is an identity,
        // which has zero and non-zero words side by side, so neither rule fits the range.
        const bool model = offset >= 0x16b0 && offset < 0x16f0;
        // Offset 0 is not in the set, so without its own branch it would fall into the zero check
        // and fail.
        if (offset == 0) {
            EXPECT_NE(word, 0u) << "state pointer";
        } else if (!offered.count(offset) && !model) {
            // The offset is printed in hex to match the notation of the lists above, so a failure
            // can be looked up directly.
            EXPECT_EQ(word, 0u) << "offset 0x" << std::hex << offset;
        } else if (!model) {
            EXPECT_NE(word, 0u) << "offset 0x" << std::hex << offset;
        }
    }
    // The loop showed only that this word is not zero. Here it is read as a double and must be the
    // 0.5 passed to update, a value that binary floating point holds exactly.
    double delta = 0;
    std::memcpy(&delta, update.data() + 0x16f0, 8);
    EXPECT_EQ(delta, 0.5);
}

// Calls the host functions from inside a real update callback, using the function pointers in the
// record the plug-in receives. The checks sit in the g_during lambda and run when update is called
// near the end.
TEST_F(PluginManagerTest, CommonHostFunctionsDuringACallback) {
    const std::string program = install("fixture_good");
    // The key and value pairs given to create become named data, which query_data finds below.
    auto manager = PluginManager::create(host_, nullptr, {{"fleet_address", "x"}});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    settings.typeId = kGoodUuid;
    // The text form is turned into 16 raw bytes for the plug-in. The leading digits "01" are the
    // byte 0x01 checked further down.
    settings.uuid = "01234567-89ab-4cde-8f01-23456789abcd";
    // Two entries share the key "k" but differ in type, which shows that the getters match on
    // both. Asking for an int skips the string and gives 7, and asking for a float finds nothing.
    settings.options = {{"k", PluginOption::string, "abcdefgh", 0, 0.0f}, {"k", PluginOption::int32, "", 7, 0.0f}};
    auto entity = PluginEntity::create(*manager, &settings, false);
    bool ran = false;
    g_during = [&](const std::string& event, void* raw) {
        // The early return matters beyond choosing the event. Other events pass other record
        // types, and the hook is still installed when the entity is destroyed at the end of the
        // test, after the lifetime of ran has ended.
        if (event != "update") {
            return;
        }
        // Proves that the lambda got this far. If the callback were not called, its expectations
        // would not run and the test would pass without checking anything.
        ran = true;
        auto* r = static_cast<KavoPluginUpdateParams_s*>(raw);
        int32_t integer = 0;
        EXPECT_TRUE(r->get_setting_int("k", &integer));
        EXPECT_EQ(integer, 7);
        float real = 0;
        EXPECT_FALSE(r->get_setting_float("k", &real));
        // Five bytes hold four characters and the terminating zero, so "abcdefgh" is cut to
        // "abcd". This getter still returns true for a cut value, unlike the _ex form below.
        char small[5];
        EXPECT_TRUE(r->get_setting_string("k", small, 5));
        EXPECT_STREQ(small, "abcd");

        // get_setting_string_ex: asks the length, never writes past *len, a cut value is false.
        int32_t length = 0;
        // A null buffer asks for the size needed, terminating zero included: eight characters plus
        // one gives 9.
        EXPECT_TRUE(r->get_setting_string_ex("k", nullptr, &length));
        EXPECT_EQ(length, 9);
        char guarded[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
        // The length is the buffer's capacity on entry. With 4 the function may write "abc" and a
        // zero, and the four '#' after that must survive.
        int32_t shortLength = 4;
        EXPECT_FALSE(r->get_setting_string_ex("k", guarded, &shortLength));
        // Both strings are built with an explicit length of 8, because a comparison as C strings
        // would stop at the zero and miss the guard bytes.
        EXPECT_EQ(std::string(guarded, 8), std::string("abc\0####", 8));
        char whole[9];
        // length still holds the 9 reported by the size query, which is exactly the size of this
        // buffer.
        EXPECT_TRUE(r->get_setting_string_ex("k", whole, &length));
        EXPECT_STREQ(whole, "abcdefgh");

        r->set_setting_float("k", 1.5f); // rewrites the first entry of the key
        // The same call returned false before the write, when no entry of the key was a float.
        EXPECT_TRUE(r->get_setting_float("k", &real));
        EXPECT_EQ(real, 1.5f);

        const void* data = nullptr;
        KavoQueryDataInfo_s info{};
        // A size of -1 accepts a value of any length. The ASSERT stops before data is read if the
        // lookup failed; inside a lambda it leaves the lambda only, not the test.
        ASSERT_EQ(r->query_data("fleet_address", &info, &data, -1), KAVO_QUERY_DATA_OK);
        EXPECT_STREQ(static_cast<const char*>(data), "x");
        // An exact size is accepted when it fits: "x" and its terminating zero make 2 bytes.
        EXPECT_EQ(r->query_data("fleet_address", &info, &data, 2), KAVO_QUERY_DATA_OK);
        r->publish_data("value", "12345678", 8);
        // The second publish replaces the eight bytes with four, so asking for 8 is now a wrong
        // size. Reading the value as a string must give "abcd"; leftovers of the first value would
        // show up as "abcd5678".
        r->publish_data("value", "abcd", 4);
        EXPECT_EQ(r->query_data("value", &info, &data, 8), KAVO_QUERY_DATA_WRONG_SIZE);
        ASSERT_EQ(r->query_data("value", &info, &data, -1), KAVO_QUERY_DATA_OK);
        EXPECT_STREQ(static_cast<const char*>(data), "abcd"); // a zero follows every value
        EXPECT_EQ(r->query_data("nothing", &info, &data, -1), KAVO_QUERY_DATA_NOT_FOUND);
        EXPECT_EQ(r->query_data(nullptr, &info, &data, -1), KAVO_QUERY_DATA_BAD_ARGUMENT);

        int32_t pathLength = 0;
        EXPECT_TRUE(r->project_path(nullptr, &pathLength));
        // A length of 1 is an empty path, which needs room for the terminating zero alone.
        EXPECT_EQ(pathLength, 1);
        char directory[256];
        // The capacity has to be set before the call, as the function takes the length by pointer
        // and uses it as input.
        int32_t directoryLength = sizeof(directory);
        EXPECT_TRUE(r->plugin_directory(directory, &directoryLength));
        EXPECT_EQ(std::string(directory), program);
        uint8_t uuid[16] = {};
        EXPECT_TRUE(r->instance_uuid(uuid));
        EXPECT_EQ(uuid[0], 0x01);
        EXPECT_STREQ(r->get_kavo_version(), "0.0.0");
        EXPECT_EQ(r->get_application_type(), 2);
    };
    entity->update(kIdentity, 0.016);
    EXPECT_TRUE(ran);
    // set_setting_float turned the first entry, a string until then, into a float. The change is
    // visible here because the entity works on the caller's settings object through the pointer
    // given to create.
    EXPECT_EQ(settings.options[0].type, PluginOption::float32);
}

// A crash the plug-in reports itself still gets save_settings and shutdown,
// also before "Reload Plugin" initialises it again.
TEST_F(PluginManagerTest, ReportedCrashStillShutsDownAndReloadRunsShutdownFirst) {
    const std::string program = install("fixture_good");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    settings.typeId = kGoodUuid;
    auto entity = PluginEntity::create(*manager, &settings, false);
    // The plug-in reports the crash from within its own update, so the entity learns of it while
    // the callback is still running.
    g_during = [](const std::string& event, void* raw) {
        if (event == "update") {
            static_cast<KavoPluginUpdateParams_s*>(raw)->set_has_crashed();
        }
    };
    entity->update(kIdentity, 0.016);
    // The hook has to go before the reload; otherwise the update after it would report a crash
    // again.
    g_during = nullptr;
    EXPECT_TRUE(entity->hasCrashed());
    entity->update(kIdentity, 0.016); // not called
    entity->reloadAfterCrash();
    entity->update(kIdentity, 0.016);
    // The first "update" is the one that reported the crash, and the skipped call leaves no trace.
    // The block from save_settings is handed to load_settings after the second init. The entity is
    // still alive here, so no final shutdown is listed.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"init", "update", "save_settings", "shutdown", "init",
                                                        "load_settings", "update"}));
}

// Follows one library through unload and return while two instances use it: a global one owned by
// the manager and a scene entity owned by the test.
TEST_F(PluginManagerTest, ProjectLibrariesStayWhileTheirInstancesLive) {
    const std::string project = install("fixture_good", "project");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProjectPlugins(project, {}, {}, nullptr, false);
    ASSERT_EQ(manager->projectPlugins().size(), 1u);
    // Loading only lists the global instance. Its entity is created by the manager's update, which
    // is why the check comes after this call.
    manager->update(0.016);
    ASSERT_NE(manager->globalInstances()[0].entity, nullptr);
    PluginInstanceSettings settings;
    settings.typeId = kGoodUuid;
    auto entity = PluginEntity::create(*manager, &settings, false);
    // Makes the entity visible to the manager as a live scene instance.
    host_.sceneInstances.push_back(entity.get());

    // Unloading shuts the global instance down (its settings block saved);
    // the scene entity keeps the library mapped until it is gone.
    manager->unloadProjectPlugins();
    // The entry itself stays in the list with a null entity, so index 0 remains valid and its
    // settings are kept for the type's return.
    EXPECT_EQ(manager->globalInstances()[0].entity, nullptr);
    EXPECT_TRUE(library_mapped("fixture_good.so"));
    manager->update(0.016);
    EXPECT_EQ(manager->globalInstances()[0].entity, nullptr); // its type is not registered now
    // The list holds plain pointers, so it is emptied before the entity is destroyed. The library
    // is then released by the next manager update, not by the reset itself.
    host_.sceneInstances.clear();
    entity.reset(); // shutdown through the retired library
    manager->update(0.016);
    EXPECT_FALSE(library_mapped("fixture_good.so"));

    // The type returns: the same instance starts again with its settings block.
    manager->loadProjectPlugins(project, {}, {}, nullptr, false);
    // Still one entry: the returning type takes up the existing instance instead of adding a
    // second one.
    EXPECT_EQ(manager->globalInstances().size(), 1u);
    manager->update(0.016);
    EXPECT_NE(manager->globalInstances()[0].entity, nullptr);
    const auto names = event_names();
    // One shutdown came from the global instance at unload, the other from the scene entity's
    // reset. The single load_settings belongs to the restarted global instance, as the first
    // starts had no block to load.
    EXPECT_EQ(std::count(names.begin(), names.end(), "shutdown"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "load_settings"), 1);
}

// Receives what on_image saw. The test passes its address at registration, so the object has to
// outlive the registration.
struct ImageSeen {
    int calls = 0;
    uint32_t width = 0;
    void* userData = nullptr;
};
// A plain function that reaches the test's state through user_data alone. It also stores that
// pointer, so the test can check that it arrived unchanged.
void on_image(const KavoImageCallbackData_s* data) {
    auto* seen = static_cast<ImageSeen*>(data->user_data);
    seen->calls += 1;
    seen->width = data->image.width;
    seen->userData = data->user_data;
}
// Counts its calls through the user pointer, which lets the test tell a single notification from a
// repeated one.
void on_closing(void* user) {
    *static_cast<int*>(user) += 1;
}

// Covers callbacks that a plug-in registers during init, from dispatch to detachment. The last
// part tests two small stores on the manager, for frame metadata and for the bandwidth request.
TEST_F(PluginManagerTest, RegisteredCallbacksRunUntilTheInstanceDetaches) {
    const std::string program = install("fixture_good");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    settings.typeId = kGoodUuid;
    // seen and closing are declared before the entity, so they are still valid for as long as its
    // callbacks are registered.
    ImageSeen seen;
    int closing = 0;
    g_during = [&](const std::string& event, void* raw) {
        if (event == "init") {
            auto* r = static_cast<KavoPluginInitParams_s*>(raw);
            // The stream name and the index are joined by a colon, so this key matches
            // dispatchImage("camera", 1, ...) and neither index 2 nor the name "other".
            r->register_image_callback("camera:1", on_image, &seen);
            r->register_image_callback("camera:1:2", on_image, &seen); // never matches
            r->register_shutdown_callback(on_closing, &closing);
        }
    };
    auto entity = PluginEntity::create(*manager, &settings, false);
    g_during = nullptr;
    host_.sceneInstances.push_back(entity.get());
    manager->update(0.016);
    KavoPluginImage_s image{};
    image.width = 640;
    manager->dispatchImage("camera", 1, image);
    manager->dispatchImage("camera", 2, image);
    manager->dispatchImage("other", 1, image);
    // Three images were dispatched and one matched. A count of 2 would mean that the "camera:1:2"
    // registration had matched as well.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.width, 640u);
    EXPECT_EQ(seen.userData, &seen);

    host_.closing = true;
    manager->update(0.016);
    manager->update(0.016);
    EXPECT_EQ(closing, 2); // every update once the window is closing

    // A snapshot taken before the instance went away stays safe: its entries are detached.
    const ImageCallbackList snapshot = manager->getImageCallbacks();
    host_.sceneInstances.clear();
    entity.reset();
    // Both registrations are in the list, including the one that matches nothing. The snapshot
    // keeps its size after the entity is gone; detaching clears the callback inside the entry.
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0]->callback, nullptr);
    manager->dispatchImage("camera", 1, image);
    EXPECT_EQ(seen.calls, 1);

    // The second argument is a frame number. One block can be pending: a second one for the same
    // frame is refused, and taking the block leaves the store empty.
    EXPECT_TRUE(manager->setZirodavaFrameMetadata({1, 2}, 7));
    EXPECT_FALSE(manager->setZirodavaFrameMetadata({3}, 7)); // one is pending from this frame
    EXPECT_EQ(manager->takeZirodavaFrameMetadata(), (std::vector<u8>{1, 2}));
    EXPECT_TRUE(manager->takeZirodavaFrameMetadata().empty());
    // A block no encoded frame took is replaced by the next frame's.
    EXPECT_TRUE(manager->setZirodavaFrameMetadata({4}, 8));
    EXPECT_TRUE(manager->setZirodavaFrameMetadata({5}, 9));
    EXPECT_FALSE(manager->setZirodavaFrameMetadata({6}, 9));
    EXPECT_EQ(manager->takeZirodavaFrameMetadata(), (std::vector<u8>{5}));
    r32 bandwidth = 0;
    // The return value tells "nothing requested" apart from a stored number, so the output is
    // meaningful only after true.
    EXPECT_FALSE(manager->getBandwidthRequest(&bandwidth));
    manager->setBandwidthRequest(12.5f);
    EXPECT_TRUE(manager->getBandwidthRequest(&bandwidth));
    EXPECT_EQ(bandwidth, 12.5f);
}

// A plug-in that throws in update is switched off after its first failure, while another one in
// the same frames keeps running.
TEST_F(PluginManagerTest, ThrowingPluginIsContainedAndTheRestGoesOn) {
    const std::string program = install("fixture_throw");
    // Goes into the same directory as the first library, so the single load call below picks up
    // both.
    install("fixture_good");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings throwingSettings;
    throwingSettings.typeId = "33333333-2222-4333-8444-555555555555";
    PluginInstanceSettings goodSettings;
    goodSettings.typeId = kGoodUuid;
    auto thrower = PluginEntity::create(*manager, &throwingSettings, false);
    auto good = PluginEntity::create(*manager, &goodSettings, false);

    // Capturing starts just before the loop, so the log searched below holds what the updates
    // wrote and nothing from loading.
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
        // The thrower goes first in each frame, so an exception that escaped would keep the good
        // entity from being updated.
        thrower->update(kIdentity, 0.016);
        good->update(kIdentity, 0.016);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The text is searched letter for letter, spelling included, so a change to the host's message
    // has to be made here as well.
    EXPECT_NE(log.find("Exception ocurred in plugin Thrower:update()"), std::string::npos) << log;
    EXPECT_NE(log.find("fixture update 100%"), std::string::npos) << log; // plug-in log line, text unchanged
    EXPECT_EQ(thrower->kindName(), "CRASHED: Thrower");
    // Exactly one question after three frames: the crash is raised once, not again in the frames
    // where the entity is skipped.
    EXPECT_EQ(host_.questions, (std::vector<std::string>{"Plugin \"Thrower\" has crashed (-)"}));
    const auto names = event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "update"), 4); // one failed call, three good ones
}

// Covers throws outside update: one instance fails in load_settings while it is being created, the
// other in save_settings while it is being retired.
TEST_F(PluginManagerTest, ThrowsFromTheSettingsCallbacksAreContained) {
    const std::string program = install("fixture_throw_settings");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    settings.typeId = "33333333-2222-4333-8444-666666666666";

    testing::internal::CaptureStderr();
    // A settings block from an earlier binding goes to load_settings, which throws.
    auto loading = PluginEntity::create(*manager, &settings, false, std::vector<u8>{1, 2, 3});
    // The crash is already known when create returns, because load_settings runs as part of it.
    // The entity still exists and can be used as a crashed one.
    EXPECT_TRUE(loading->hasCrashed());
    loading->update(kIdentity, 0.016); // no more calls into it
    loading.reset();                   // a crash the host caught: no save, no shutdown
    // A clean instance whose save_settings throws when it is retired.
    auto saving = PluginEntity::create(*manager, &settings, false);
    // The same type starts normally here because no settings block is passed, so the throwing
    // load_settings is not called.
    EXPECT_FALSE(saving->hasCrashed());
    EXPECT_TRUE(saving->retire().empty()); // what the failed save left is not handed on
    EXPECT_TRUE(saving->hasCrashed());
    saving.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Exception ocurred in plugin Settings Thrower:load_settings()"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception ocurred in plugin Settings Thrower:save_settings()"), std::string::npos) << log;
    const auto names = event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "update"), 0);
    // The one save_settings call is the retired instance's. The instance that crashed while
    // loading was destroyed without one, and neither instance got a shutdown. The two questions
    // are one per crash.
    EXPECT_EQ(std::count(names.begin(), names.end(), "save_settings"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "shutdown"), 0);
    EXPECT_EQ(host_.questions.size(), 2u);
}

// With the last argument of loadProgramPlugins set to true, the manager loads a copy of the
// library. The test follows these copies: their name, their directory's permissions, and when they
// are deleted.
TEST_F(PluginManagerTest, HotReloadCopiesArePrivateAndRemovedWhenUnused) {
    const std::string program = install("fixture_good");
    // Kept outside the scope so that the file can still be looked for after the manager has been
    // destroyed.
    std::string copy;
    {
        auto manager = PluginManager::create(host_, nullptr, {});
        manager->loadProgramPlugins({program}, nullptr, true);
        ASSERT_EQ(manager->programPlugins().size(), 1u);
        copy = manager->programPlugins()[0]->current->library.copyPath();
        const std::string name = path_file_name(copy);
        // rfind with position 0 is a "starts with" check. The next line compares lengths only, so
        // the six characters in the middle may be anything.
        EXPECT_EQ(name.rfind("fixture_good.", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("fixture_good.123456.hotreload.so").size()) << name;
        struct stat st {};
        ASSERT_EQ(stat(path_directory(copy).c_str(), &st), 0);
        // The mask drops the file type bits. What remains must be 0700, meaning that the owner
        // alone can list or enter the directory.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // A reload moves the instance on its next update; its settings block
        // passes from save_settings to load_settings; the old copy goes once unused.
        PluginInstanceSettings settings;
        settings.typeId = kGoodUuid;
        auto entity = PluginEntity::create(*manager, &settings, false);
        host_.sceneInstances.push_back(entity.get());
        // Loads generation 1 and moves the old library to the history. The entity stays on
        // generation 0 until its own update, so the manager's update in between must not drop the
        // old copy.
        manager->reloadPlugin(*manager->programPlugins()[0]);
        manager->update(0.016);
        EXPECT_EQ(manager->programPlugins()[0]->history.size(), 1u); // still used at generation 0
        entity->update(kIdentity, 0.016);
        EXPECT_EQ(entity->pluginGeneration(), 1u);
        // A further manager update is needed: the entity has left generation 0 by now, but the
        // history is cleaned up here.
        manager->update(0.016);
        EXPECT_TRUE(manager->programPlugins()[0]->history.empty());
        EXPECT_FALSE(is_file(copy));
        {
            // The lock is held for as long as the iterator into g_events is in use.
            std::lock_guard<std::mutex> lock(g_eventsMutex);
            auto loaded = std::find_if(g_events.begin(), g_events.end(),
                                       [](const FixtureEvent& e) { return e.name == "load_settings"; });
            ASSERT_NE(loaded, g_events.end());
            // The saved block is eight bytes, "SAVE" and four zeros. The explicit length keeps the
            // zeros in the comparison.
            EXPECT_EQ(std::string(loaded->bytes.begin(), loaded->bytes.end()), std::string("SAVE\0\0\0\0", 8));
        }
        // From here copy names the reloaded library's file, so the check after the scope is about
        // the current copy and not the one already removed.
        copy = manager->programPlugins()[0]->current->library.copyPath();
        // The entity is declared after the manager and is destroyed before it, so its pointer must
        // be off the host's list by then.
        host_.sceneInstances.clear();
    }
    EXPECT_FALSE(is_file(copy));
}

// Follows a global instance's settings through three managers: the first writes the file, the
// second reads it back, and the third finds another file beside the library.
TEST_F(PluginManagerTest, GlobalInstanceSettingsFileIsWrittenAndDisabledPersists) {
    const std::string program = install("fixture_good");
    std::string path;
    {
        auto manager = PluginManager::create(host_, nullptr, {{"fleet_address", "x"}, {"fleet_address", "y"}});
        manager->loadProgramPlugins({program}, nullptr, false);
        ASSERT_EQ(manager->globalInstances().size(), 1u);
        path = manager->globalInstances()[0].settingsPath;
        // The file exists straight after loading, before any update, so a user can edit the
        // defaults of an instance that has not run yet.
        EXPECT_TRUE(is_file(path));
        // The file name joins the library's name and the type's id, so two types in one library
        // would get separate files.
        EXPECT_EQ(path, get_user_data_dir() + "Kavo_Zirodava/fixture_good_99999999-2222-4333-8444-555555555555.conf");
        // The option is changed directly in memory. The next manager update notices the difference
        // and writes the file.
        manager->globalInstances()[0].settings.options.push_back({"volume", PluginOption::int32, "", 11, 0.0f});
        manager->update(0.016);
        EXPECT_NE(manager->globalInstances()[0].entity, nullptr);
        manager->globalInstances()[0].settings.disabled = true;
        // One update is enough both to save the flag and to stop the running instance.
        manager->update(0.016);
        EXPECT_EQ(manager->globalInstances()[0].entity, nullptr);

        const NamedDataEntry& entry = manager->namedData().at("fleet_address");
        EXPECT_EQ(entry.size(), 2); // the first value of the key, with its zero
        // The storage is one byte longer than the reported size: 'x', the zero that belongs to the
        // value, and the extra zero that follows each entry.
        EXPECT_EQ(entry.bytes, (std::vector<u8>{'x', 0, 0}));
    }
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    ASSERT_EQ(manager->globalInstances().size(), 1u);
    // A reference into the second manager's list, valid only until that manager is reset below.
    const PluginInstanceSettings& reread = manager->globalInstances()[0].settings;
    EXPECT_TRUE(reread.disabled);
    EXPECT_EQ(reread.typeName, "Fixture Global");
    ASSERT_EQ(reread.options.size(), 1u);
    EXPECT_EQ(reread.options[0].integer, 11);
    // The total is taken after the second manager has loaded, so it also shows that reading an
    // existing file causes no further write.
    EXPECT_EQ(host_.writes, 4); // defaults, the new option, disabled, teardown

    // A settings file beside the library is used instead; an unreadable one leaves the defaults.
    const std::string beside = program + "fixture_good_99999999-2222-4333-8444-555555555555.conf";
    { std::ofstream(beside) << "this is not a settings file {"; }
    // The reset is a separate step because a plain assignment would create the new manager before
    // the old one was destroyed, and teardown may still write settings.
    manager.reset();
    manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    ASSERT_EQ(manager->globalInstances().size(), 1u);
    EXPECT_EQ(manager->globalInstances()[0].settingsPath, beside);
    // The file in the user directory says disabled, so false shows that it was not used as a
    // fallback for the unreadable one.
    EXPECT_FALSE(manager->globalInstances()[0].settings.disabled);
}

// Two separate libraries have to meet in the same named value and the same channel, with the
// manager as their only link. The results are read from what the plug-ins log.
TEST_F(PluginManagerTest, TwoSdkPluginsShareAValueAndAChannelByName) {
    const std::string program = install("sharing_a");
    install("sharing_b");
    auto manager = PluginManager::create(host_, nullptr, {{"fleet_address", "x"}});
    manager->loadProgramPlugins({program}, nullptr, false);
    ASSERT_EQ(manager->globalInstances().size(), 2u);
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
        manager->update(0.016);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Two plug-ins over three frames make six increments. If each had its own copy of the counter,
    // neither would get past 3.
    EXPECT_NE(log.find("counter 6"), std::string::npos) << log; // one value, counted by both
    EXPECT_NE(log.find("received 7"), std::string::npos) << log; // sent before any receiver
    // The value "x" is counted with its terminating zero.
    EXPECT_NE(log.find("fleet_address has 2 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("sharing_plugin.cpp"), std::string::npos) << log; // file of the plug-in's line
}

TEST_F(PluginManagerTest, LibraryWithAStrayThreadIsReportedAndStaysMapped) {
#ifdef KAVO_NO_THREAD_ORIGIN_HOOK
    // Skipping returns from the test at once, so nothing below runs in such a build.
    GTEST_SKIP() << "no thread origin hook in sanitizer builds";
#endif
    const std::string program = install("fixture_thread");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    PluginInstanceSettings settings;
    settings.typeId = "44444444-2222-4333-8444-555555555555";
    auto entity = PluginEntity::create(*manager, &settings, false);
    // Destroying the entity shuts the instance down, which is the point after which a remaining
    // thread counts as left behind.
    entity.reset();
    // The capture has to start before the manager is reset, since that is when the library would
    // be unloaded and the thread is reported.
    testing::internal::CaptureStderr();
    manager.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    // The searched text stops before the thread id, which differs from run to run.
    EXPECT_NE(log.find("fixture_thread.so left thread after shutdown! (tid: "), std::string::npos) << log;
    // Unmapping the library would take the code away from under a thread that may still be running
    // in it.
    EXPECT_TRUE(library_mapped("fixture_thread.so"));
}

// Unlike a thrown exception, a memory fault is not contained: the process ends, and the message
// has to name the library at fault.
TEST_F(PluginManagerTest, NullDereferenceEndsTheProcessNamingTheLibrary) {
    const std::string program = install("fixture_null");
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork, which suits a process that may have other threads. The install
    // above is therefore repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole block runs in the child, so the manager and the entity do not exist in the parent.
    // The second argument is a pattern matched against the child's stderr; it leaves the path and
    // the address open.
    EXPECT_DEATH(
        {
            auto manager = PluginManager::create(host_, nullptr, {});
            manager->loadProgramPlugins({program}, nullptr, false);
            PluginInstanceSettings settings;
            settings.typeId = "55555555-2222-4333-8444-555555555555";
            auto entity = PluginEntity::create(*manager, &settings, false);
            entity->update(kIdentity, 0.016);
        },
        "Fault in plug-in library .*fixture_null.so at 0x");
}

} // namespace
} // namespace Kavo::test
