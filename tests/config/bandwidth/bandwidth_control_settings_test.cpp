// Bandwidth regulator and PID settings records: defaults per level, reading
// into defaulted levels, changed-only writing, diffs.
#include "config/bandwidth_control_settings.h"

#include <gtest/gtest.h>

namespace Kavo::Config {
namespace {

// Reads a record from text. A fatal assertion cannot be used in a function that returns a value,
// so a failed load is recorded and a default record handed back, which lets the test go on without
// touching an empty option.
ZirodavaBandwidthControlSettings load(const char* text) {
    Option<ZirodavaBandwidthControlSettings> loaded =
        ZirodavaBandwidthControlSettings::New::loadFromMemory(text);
    EXPECT_TRUE(loaded.has_value()) << text;
    return loaded.has_value() ? loaded.value : ZirodavaBandwidthControlSettings{};
}

// Counts plain substrings, not whole keys: "high" also matches inside "pid_state_clamp_high".
// Choose search words with that in mind.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(BandwidthControlSettingsTest, EmptyGroupReadsAsTheDefaultsWithThreeDistinctLevels) {
    // The three levels share one type but get their numbers from the enclosing record, for example
    // packet sizes of 1400, 512 and 256.
    const ZirodavaBandwidthControlSettings s = load("config = { };");
    EXPECT_TRUE(s.enable);
    EXPECT_TRUE(s.use_redundancy_regulation);
    EXPECT_EQ(s.fec_min_extra_packets, 2);
    EXPECT_FLOAT_EQ(s.round_trip_derivative_penelty, 0.0003f);
    EXPECT_EQ(s.high.max_packets_size, 1400);
    EXPECT_EQ(s.medium.max_packets_size, 512);
    EXPECT_EQ(s.low.max_packets_size, 256);
    EXPECT_FLOAT_EQ(s.low.resolution_scale, 0.25f);
    EXPECT_FLOAT_EQ(s.high.bytes_in_flight_pid.target, 0.1f);
    EXPECT_FLOAT_EQ(s.high.bytes_in_flight_pid.pid_i, 50.0f);
    EXPECT_FLOAT_EQ(s.medium.bandwidth_factor_pid.pid_state_clamp_high, 2000.0f);
    EXPECT_FLOAT_EQ(s.low.switch_down_region_time, -1.0f);

    // The stand-alone level record has defaults of its own.
    const ZirodavaBandwidthControlTuningSettings t;
    EXPECT_FLOAT_EQ(t.switch_down_region, -1.0f);
    EXPECT_FLOAT_EQ(t.bandwidth_factor_pid.target, 100.0f);
    EXPECT_FLOAT_EQ(t.bandwidth_factor_pid.pid_state_clamp_high, 500.0f);
}

TEST(BandwidthControlSettingsTest, ALevelMemberReadsOverThatLevelsDefaults) {
    // One member is given, and the others keep the medium values. switch_down_region stays at 0.75
    // and does not fall to the -1 of a stand-alone level record.
    const ZirodavaBandwidthControlSettings s = load("config = { medium = { max_packets_size = 600; }; };");
    EXPECT_EQ(s.medium.max_packets_size, 600);
    EXPECT_FLOAT_EQ(s.medium.resolution_scale, 0.5f);
    EXPECT_EQ(s.medium.frames_to_skip, 1);
    EXPECT_FLOAT_EQ(s.medium.switch_down_region, 0.75f);
}

TEST(BandwidthControlSettingsTest, OnlyTheStoredKeyOfTheRoundTripPenaltyIsRead) {
    // An unknown key does not fail the load; it is ignored and the default stays. Renaming the
    // stored key would thus silently return existing files to 0.0003.
    EXPECT_FLOAT_EQ(load("config = { round_trip_derivative_penalty = 0.5; };").round_trip_derivative_penelty,
                    0.0003f);
    EXPECT_FLOAT_EQ(load("config = { round_trip_derivative_penelty = 0.5; };").round_trip_derivative_penelty,
                    0.5f);
}

TEST(BandwidthControlSettingsTest, ChangedOnlyWritingComparesEachLevelWithItsOwnDefault) {
    std::string text;
    ASSERT_TRUE(ZirodavaBandwidthControlSettings{}.saveToMemory(&text, false));
    EXPECT_EQ(count(text, "high"), 0) << text;
    EXPECT_EQ(count(text, "enable"), 0) << text;

    ZirodavaBandwidthControlSettings changed;
    // A single change three levels down must bring out its enclosing groups and nothing beside it.
    // As "high" is then found once, no pid_state_clamp_high was written either.
    changed.high.bytes_in_flight_pid.target = 0.4f;
    ASSERT_TRUE(changed.saveToMemory(&text, false));
    EXPECT_EQ(count(text, "high"), 1) << text;
    EXPECT_EQ(count(text, "bytes_in_flight_pid"), 1) << text;
    EXPECT_EQ(count(text, "target"), 1) << text;
    EXPECT_EQ(count(text, "medium"), 0) << text;
    EXPECT_EQ(count(text, "pid_i"), 0) << text;
    EXPECT_FLOAT_EQ(load(text.c_str()).high.bytes_in_flight_pid.target, 0.4f);

    ASSERT_TRUE(ZirodavaBandwidthControlSettings{}.saveToMemory(&text, true));
    // Three levels with two PID groups each give six clamps, while the region time sits directly
    // in the level and appears three times.
    EXPECT_EQ(count(text, "pid_state_clamp_high"), 6) << text;
    EXPECT_EQ(count(text, "switch_up_region_time"), 3) << text;
}

TEST(BandwidthControlSettingsTest, DiffNamesTheChangedLevelField) {
    ZirodavaBandwidthControlSettings a;
    ZirodavaBandwidthControlSettings b;
    std::vector<Change> changes;
    // The record diff is called on supplies the new values and the argument the old ones: below, 3
    // is new and 1 is old.
    a.diff(b, &changes);
    EXPECT_TRUE(changes.empty());
    a.low.switch_up_region = 3.0f;
    a.diff(b, &changes);
    ASSERT_EQ(changes.size(), 1u);
    // The change names the innermost field only, without the level it belongs to.
    EXPECT_STREQ(changes[0].field->name, "switch_up_region");
    EXPECT_FLOAT_EQ(changes[0].newValue.payload.f, 3.0f);
    EXPECT_FLOAT_EQ(changes[0].oldValue.payload.f, 1.0f);
}

TEST(BandwidthControlSettingsTest, PresetAndPidRecordsReadFromEmptyAndPartlyWrongGroups) {
    // Unlike the regulator record, a preset starts out blank, with an empty name and a gain of 0.
    const Option<ZirodavaBandwidthControlPresetSettings> preset =
        ZirodavaBandwidthControlPresetSettings::New::loadFromMemory("config = { };");
    ASSERT_TRUE(preset.has_value());
    EXPECT_TRUE(preset.value.name.empty());
    EXPECT_FLOAT_EQ(preset.value.bytes_in_flight_pid_i, 0.0f);

    // A member of the wrong type costs only itself: pid_i keeps its default of 0.001, pid_p is
    // still read as 2, and the record loads.
    const Option<PidSettings> pid =
        PidSettings::New::loadFromMemory("config = { pid_i = \"fast\"; pid_p = 2.0; };");
    ASSERT_TRUE(pid.has_value());
    EXPECT_FLOAT_EQ(pid.value.pid_i, 0.001f);
    EXPECT_FLOAT_EQ(pid.value.pid_p, 2.0f);
    EXPECT_FLOAT_EQ(pid.value.target, 100.0f);
    EXPECT_FLOAT_EQ(pid.value.pid_state_clamp_high, 500.0f);
}

} // namespace
} // namespace Kavo::Config
