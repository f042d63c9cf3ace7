// kavo.conf: defaults, partial files, enums, lists, shortcuts, the version
// upgrade, the hand-over to the logger, and saving only on change.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/kavo_settings.h"
#include "config/kavo_settings_support.h"
#include "config/test_import.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::libconfig_reparse;
using Test::TempDir;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A refused text marks the test as failed but doesn't stop it: take_or then hands back a default
// record, so the checks that follow still run and the message shows the offending text.
KavoSettings load(const char* text) {
    Option<KavoSettings> loaded = KavoSettings::New::loadFromMemory(text);
    EXPECT_TRUE(loaded.has_value()) << text;
    return loaded.take_or(KavoSettings{});
}

// Pins the defaults as literal numbers, so changing a default in the schema has to be repeated
// here. The test reads the records directly, with no file involved.
TEST(KavoSettings, DefaultsOfTheRecords) {
    const KavoSettings s;
    EXPECT_EQ(s.log.filters.size(), 14u);
    // Index 12 is a position in the default list: a filter inserted ahead of it moves the error
    // entry and fails this check.
    EXPECT_EQ(s.log.filters[12].level, LogLevel::error);
    EXPECT_EQ(s.window.width, 1900);
    EXPECT_EQ(s.window.custom_monitor_projections.size(), 1u);
    EXPECT_EQ(s.window.custom_monitor_projections[0].upper_left_corner.y, 0.45f);
    EXPECT_EQ(s.window.dome.dictionary, DomeCalibrationDictionary::dict_apriltag36h10);
    EXPECT_EQ(s.window.preferred_hwdec_api, PreferredHardwareDecoderApi::default_);
    EXPECT_EQ(s.configurator_port, 31000);
    EXPECT_EQ(s.config_version, 2);
    EXPECT_EQ(s.shortcut_settings.reset_view.key, Key::key_q);
    EXPECT_TRUE(s.shortcut_settings.reset_view.ctrl_down);
    EXPECT_TRUE(s.shortcut_settings.toggle_fullscreen.alt_down);
    EXPECT_EQ(s.shortcut_settings.scene_10.key, Key::key0);
    EXPECT_EQ(s.configurator_server_name, "kavo-configurator");
    EXPECT_TRUE(s.configurator_ca_path.empty()); // the per-user data folder's default
    EXPECT_EQ(s.decoded_pictures_total_mib, 2048);
    EXPECT_EQ(s.max_document_records, 10000);
    EXPECT_EQ(s.max_document_settings, 1000000);
    EXPECT_FALSE(s.ffmpeg_filter_graph_inputs);
    // These counts change whenever a field is added to or removed from a record, which makes such
    // a change visible even if no default above is affected.
    EXPECT_EQ(KavoSettings::fieldTable().count, 28);
    EXPECT_EQ(KavoSettingsWindow::fieldTable().count, 44);
    EXPECT_EQ(DomeOutputSettings::fieldTable().count, 19);
    EXPECT_EQ(ShortcutSettings::fieldTable().count, 17);
    EXPECT_EQ(key_names.count, 121);
}

// The default filters exist twice, in the settings record and in the logger's own LogSettings.
// They must agree in content and order, since the loop compares them index by index.
TEST(KavoSettings, DefaultLogFiltersAreTheLoggersDefaults) {
    const LogSettings converted = to_log_settings(KavoSettingsLog{});
    const LogSettings logger;
    // Fatal on purpose: with different lengths the loop below would index past the end of the
    // shorter list.
    ASSERT_EQ(converted.filters.size(), logger.filters.size());
    for (size_t i = 0; i < converted.filters.size(); ++i) {
        EXPECT_EQ(converted.filters[i].module, logger.filters[i].module);
        EXPECT_EQ(converted.filters[i].level, logger.filters[i].level);
    }
    EXPECT_EQ(converted.level, 2);
    EXPECT_TRUE(converted.use_stderr);
    EXPECT_EQ(converted.retention_days, 30);
}

// One nested field is given, so its sibling height, the other groups and the default lists must
// survive the load. Saving with defaults then has to name the fields the file left out.
TEST(KavoSettings, PartialFileKeepsEveryOtherDefaultAndSavesWhole) {
    KavoSettings s = load("config: { window: { width: 1280; }; };");
    EXPECT_EQ(s.window.width, 1280);
    EXPECT_EQ(s.window.height, 1000);
    EXPECT_EQ(s.log.filters.size(), 14u);
    EXPECT_EQ(s.window.custom_monitor_projections.size(), 1u);
    std::string text;
    ASSERT_TRUE(s.saveToMemory(&text, true));
    const FieldTable table = KavoSettings::fieldTable();
    // Walking the field table rather than a fixed list of names means a newly added field is
    // checked here without editing the test.
    for (i32 i = 0; i < table.count; ++i) {
        if (std::string(table.fields[i].name) != "recently_opened_projects") {
            EXPECT_NE(text.find(std::string(table.fields[i].name) + " :"), std::string::npos)
                << table.fields[i].name;
        }
    }
    // Compared as whole strings, so a difference in spacing or number format fails as well as a
    // wrong value.
    EXPECT_EQ(libconfig_reparse(text), text);
}

TEST(KavoSettings, OnlyPortGiven) {
    const KavoSettings s = load("config: { configurator_port: 4000; };");
    EXPECT_EQ(s.configurator_port, 4000);
    EXPECT_EQ(s.gui_color_mode, GuiColorMode::kavo);
}

// A missing config group refuses the whole load, unlike a missing field, which keeps its default.
// The message names the record type, so the text here must follow a rename of the type or its
// namespace.
TEST(KavoSettings, FileWithoutConfigGroupIsRefused) {
    CaptureStderr();
    EXPECT_FALSE(KavoSettings::New::loadFromMemory("").has_value());
    EXPECT_NE(GetCapturedStderr().find("Failed to find field config of type Kavo::Config::KavoSettings"),
              std::string::npos);
}

// One row of the enum test: the text to load and the value expected for each of three enum fields,
// including those the text leaves out.
struct EnumText {
    const char* text;
    GuiColorMode colour;
    WindowMode window;
    RenderingMode rendering;
};

class KavoSettingsEnums : public ::testing::TestWithParam<EnumText> {};

// "last" selects the final value of an enum. A name that doesn't match exactly, such as
// "Monochrome" with a capital, or a number in place of a name leaves the default, and none of this
// prints a warning.
TEST_P(KavoSettingsEnums, NamesLastAndUnknownNames) {
    const EnumText& c = GetParam();
    CaptureStderr();
    const KavoSettings s = load(c.text);
    // Reading the capture also ends it, so this has to happen before another CaptureStderr,
    // including the one in the next parameter row.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(s.gui_color_mode, c.colour);
    EXPECT_EQ(s.window.window_mode, c.window);
    EXPECT_EQ(s.window.rendering_mode, c.rendering);
}

INSTANTIATE_TEST_SUITE_P(
    Names, KavoSettingsEnums,
    ::testing::Values(
        EnumText{"config: { gui_color_mode: \"last\"; window: { window_mode: \"last\"; rendering_mode: "
                 "\"last\"; }; };",
                 GuiColorMode::monochrome, WindowMode::windowed, RenderingMode::dome},
        EnumText{"config: { gui_color_mode: \"Monochrome\"; window: { window_mode: \"fullscreen\"; }; };",
                 GuiColorMode::kavo, WindowMode::fullscreen, RenderingMode::single_projection},
        EnumText{"config: { gui_color_mode: 1; window: { window_mode: \"spanning_fullscreen\"; }; };",
                 GuiColorMode::kavo, WindowMode::spanning_fullscreen, RenderingMode::single_projection}));

// "last" is accepted on input only. Once saved, the file holds the concrete name, so it stays on
// monochrome even if a later value is added to the enum.
TEST(KavoSettings, LastIsWrittenAsTheFinalValue) {
    const KavoSettings s = load("config: { gui_color_mode: \"last\"; };");
    std::string text;
    ASSERT_TRUE(s.saveToMemory(&text, true));
    EXPECT_NE(text.find("gui_color_mode : \"monochrome\""), std::string::npos);
}

// A list in the file takes the place of the default list instead of being appended to it or merged
// by index. Within each new element, fields left out still get a default, such as the blend zone
// width of 0.2.
TEST(KavoSettings, ListsInTheFileReplaceDefaultsWhole) {
    const KavoSettings s = load("config: { log: { filters: ( ); }; window: { custom_monitor_projections: ( { "
                                "lower_left_corner: [0.0, 0.0, "
                                "0.0]; } ); dome: { blend_zones: ( { angle: 45.0; }, { left_monitor: 1; "
                                "right_monitor: 2; } ); }; }; };");
    // An empty list is a real value: it clears the 14 default filters rather than counting as not
    // given.
    EXPECT_TRUE(s.log.filters.empty());
    ASSERT_EQ(s.window.custom_monitor_projections.size(), 1u);
    EXPECT_EQ(s.window.custom_monitor_projections[0].lower_left_corner.x, 0.0f);
    EXPECT_EQ(s.window.custom_monitor_projections[0].upper_left_corner.x, -0.7f);
    ASSERT_EQ(s.window.dome.blend_zones.size(), 2u);
    EXPECT_EQ(s.window.dome.blend_zones[0].angle, 45.0f);
    EXPECT_EQ(s.window.dome.blend_zones[0].width, 0.2f);
    EXPECT_EQ(s.window.dome.blend_zones[1].left_monitor, 1);
    EXPECT_EQ(s.window.dome.blend_zones[1].right_monitor, 2);
}

// Lists with default elements are written even when unchanged, while unchanged plain fields and
// groups are left out. Loading the short text must still give a record with no difference from the
// defaults.
TEST(KavoSettings, DefaultsSavedWithoutDefaultsHoldOnlyTheNonEmptyDefaultLists) {
    std::string text;
    ASSERT_TRUE(KavoSettings{}.saveToMemory(&text, false));
    EXPECT_NE(text.find("filters"), std::string::npos);
    EXPECT_NE(text.find("custom_monitor_projections"), std::string::npos);
    EXPECT_NE(text.find("level : \"error\""), std::string::npos); // only the non-info filter names its level
    EXPECT_EQ(text.find("width"), std::string::npos);
    EXPECT_EQ(text.find("shortcut_settings"), std::string::npos);
    EXPECT_EQ(text.find("config_version"), std::string::npos);
    const KavoSettings back = load(text.c_str());
    std::vector<Change> changes;
    back.diff(KavoSettings{}, &changes);
    EXPECT_TRUE(changes.empty());
}

// Both strings of an entry are written even at their defaults and with writeDefaults off. Reading
// is more lenient: an entry without last_open_time still loads.
TEST(KavoSettings, RecentProjectsAlwaysWriteBothStrings) {
    KavoSettings s;
    s.recently_opened_projects.push_back(RecentlyOpenedProject{});
    std::string text;
    ASSERT_TRUE(s.saveToMemory(&text, false));
    EXPECT_NE(text.find("project_path : \"\""), std::string::npos) << text;
    EXPECT_NE(text.find("last_open_time : \"\""), std::string::npos) << text;

    const KavoSettings loaded =
        load("config: { recently_opened_projects: ( { project_path: \"/a.qproj\"; } ); };");
    ASSERT_EQ(loaded.recently_opened_projects.size(), 1u);
    EXPECT_EQ(loaded.recently_opened_projects[0].last_open_time, "");
}

// Lists of equal length are compared index by index, so swapping two entries of two strings each
// gives 2 * 2 = 4 changes. A move is not recognised as such.
TEST(KavoSettings, OrderOfRecentProjectsGivesElementChangesLengthOneChange) {
    KavoSettings a;
    a.recently_opened_projects = {{"/a", "1"}, {"/b", "2"}};
    KavoSettings b = a;
    std::swap(b.recently_opened_projects[0], b.recently_opened_projects[1]);
    std::vector<Change> changes;
    b.diff(a, &changes);
    EXPECT_EQ(changes.size(), 4u);
    changes.clear();
    // Now b holds one entry and a holds two. The remaining entry also differs from a's first one,
    // yet the only change reported is the one for the list itself.
    b.recently_opened_projects.pop_back();
    b.diff(a, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes[0].field->name, "recently_opened_projects");
}

// A group in the file overlays its own default: reset_view gets a new key but keeps ctrl_down. An
// unknown key name leaves that shortcut's default key, here key2 for scene_2.
TEST(KavoShortcuts, PartialShortcutKeepsTheOtherFlagsOfItsDefault) {
    const KavoSettings s = load(
        "config: { shortcut_settings: { reset_view: { key: \"key_f5\"; }; scene_1: { key: \"key_last\"; }; "
        "scene_2: { key: \"key_misspelt\"; }; }; };");
    EXPECT_EQ(s.shortcut_settings.reset_view.key, Key::key_f5);
    EXPECT_TRUE(s.shortcut_settings.reset_view.ctrl_down);
    EXPECT_EQ(s.shortcut_settings.scene_1.key, Key::key_menu);
    EXPECT_EQ(s.shortcut_settings.scene_2.key, Key::key2);
    EXPECT_EQ(static_cast<i32>(Key::key_menu), 348);
    EXPECT_EQ(static_cast<i32>(Key::key_k_p_equal), 336);
    EXPECT_EQ(static_cast<i32>(Key::key_f25), 314);
    // key_last and key_menu share one value, so a lookup by value can't tell them apart and has to
    // give the real key's name.
    EXPECT_STREQ(key_name(Key::key_last), "key_menu");
}

// Omission works at both levels: untouched shortcuts vanish, and a changed one lists just the
// members that differ. The full-text comparison also fixes indentation and line ends.
TEST(KavoShortcuts, OnlyDifferingMembersAndFieldsAreWrittenWithoutDefaults) {
    ShortcutSettings s;
    std::string text;
    ASSERT_TRUE(s.saveToMemory(&text, false));
    EXPECT_EQ(text, "config : {\n};\n");
    s.scene_3.shift_down = true;
    // The same string is reused, so this comparison also shows that saveToMemory replaces earlier
    // content rather than appending to it.
    ASSERT_TRUE(s.saveToMemory(&text, false));
    EXPECT_EQ(text, "config : {\n    scene_3 : {\n        shift_down : true;\n    };\n};\n");
}

// The upgrade returns true when it had to act on an older version. It appends the missing filter
// after the user's own entries and leaves those in place.
TEST(KavoSettingsUpgrade, VersionOneGainsTheWireguardFilterOnce) {
    KavoSettings s = load("config: { config_version: 1; log: { filters: ( { module: \"net\"; } ); }; };");
    ASSERT_TRUE(upgrade_kavo_settings(&s));
    EXPECT_EQ(s.config_version, 2);
    ASSERT_EQ(s.log.filters.size(), 2u);
    EXPECT_EQ(s.log.filters[1].module, kWireguardLogModule);
    EXPECT_EQ(s.log.filters[1].level, LogLevel::error);

    // Versions below 1 are upgraded too. This file has no filter list, so the 14 defaults are in
    // force and the count must not grow to 15.
    KavoSettings present = load("config: { config_version: -3; };");
    ASSERT_TRUE(upgrade_kavo_settings(&present));
    EXPECT_EQ(present.log.filters.size(), 14u); // the default list already names it

    // A file without config_version takes the default of 2 and therefore counts as current, so no
    // upgrade runs.
    KavoSettings current = load("config: { };");
    EXPECT_FALSE(upgrade_kavo_settings(&current));
}

// The field itself can hold numbers that are no valid port; callers get the limited value through
// configurator_port, so 70000 becomes 65535 and -5 becomes 0.
TEST(KavoSettingsSupport, PortIsClamped) {
    KavoSettings s;
    s.configurator_port = 70000;
    EXPECT_EQ(configurator_port(s), 65535);
    s.configurator_port = -5;
    EXPECT_EQ(configurator_port(s), 0);
}

// lastSaved may advance only after a successful write. If it moved on a failure, the next call
// would see no difference and the edit would be lost on exit.
TEST(KavoSettingsSupport, SaveIfChangedKeepsTheChangePendingWhenTheSaveFails) {
    TempDir dir;
    const std::string path = dir.file("kavo.conf");
    KavoSettings live;
    KavoSettings lastSaved = live;
    EXPECT_EQ(save_if_changed(live, &lastSaved, path.c_str(), true), SaveResult::unchanged);
    // An unchanged record must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(path));

    live.window.width = 800;
    const std::string badPath = dir.file("missing/kavo.conf");
    CaptureStderr();
    EXPECT_EQ(save_if_changed(live, &lastSaved, badPath.c_str(), true), SaveResult::failed);
    // The text is dropped, but the call is needed to end the capture.
    GetCapturedStderr();
    EXPECT_EQ(lastSaved.window.width, 1900);
    // Nothing in live was edited since the failure; the retry saves because lastSaved still has
    // width 1900 against 800.
    EXPECT_EQ(save_if_changed(live, &lastSaved, path.c_str(), true), SaveResult::saved);
    EXPECT_EQ(lastSaved.window.width, 800);
    Option<KavoSettings> reloaded = KavoSettings::New::load(path.c_str());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->window.width, 800);
}

TEST(SettingsDisplayNames, SettingsEnumsShowTheirTexts) {
    EXPECT_STREQ(gui_color_mode_display_name(0), "Kavo Accent");
    EXPECT_STREQ(separate_projection_layout_display_name(1), "Vertical (tunnel)");
    EXPECT_STREQ(hmd_selection_display_name(2), "OpenVR");
    EXPECT_STREQ(dome_calibration_dictionary_display_name(4), "36h10 (Apriltag)");
    EXPECT_STREQ(preferred_hardware_decoder_api_display_name(2), "VA-API");
    EXPECT_STREQ(audio_monitoring_mode_display_name(1), "Selected Scene");
    EXPECT_STREQ(hmd_tracking_universe_origin_display_name(1), "Seated");
    EXPECT_STREQ(rendering_mode_display_name(3), "Dome");
    // An out-of-range number must end the process with this message. EXPECT_DEATH runs the call in
    // a child process, so the remaining tests go on.
    EXPECT_DEATH(scroll_mode_display_name(2), "Invalid enum value");
}

// Changes one value deep inside the selected shape and saves without defaults, so the round trip
// fails if the nested difference is overlooked when deciding what to write.
TEST(SettingsImports, RecordsOfAnotherSchemaFileNestAndRoundTrip) {
    Imported record;
    EXPECT_EQ(record.point.label, "imported");
    EXPECT_EQ(record.drawing, Shape::square);
    record.drawingData.square.side = 5;
    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, false));
    Option<Imported> back = Imported::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->drawingData.square.side, 5);
}

} // namespace
} // namespace Kavo::Config
