// Typed field accessors: shapes and types accepted, what is logged, the
// default-skipping rule, and values that cannot be written readably.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/config_utils.h"
#include "config/lens_coefficients.h"
#include "math/rotation.h"
#include "utils/uuid.h"

namespace Kavo::Config {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A parsed document whose "config" group the accessors read and write.
class SettingsAccessors : public ::testing::Test {
protected:
    // Loads a fresh document and points group_ at its "config" group. The old tree is destroyed
    // first, so every setting pointer a test took before the call dangles afterwards and must be
    // looked up again.
    void parse(const char* text) {
        config_destroy(&config_);
        config_init(&config_);
        ASSERT_TRUE(config_read_string(&config_, text)) << config_error_text(&config_);
        group_ = config_setting_get_member(config_root_setting(&config_), "config");
        ASSERT_NE(group_, nullptr);
    }
    void SetUp() override {
        // parse() begins by destroying config_, so the structure has to be initialised once before
        // the first call.
        config_init(&config_);
        parse("config: { };");
    }
    void TearDown() override { config_destroy(&config_); }

    // Renders the current tree as libconfig would write it, using a memory stream in place of a
    // file, so tests can search the exact text.
    std::string written() {
        std::string text;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        config_write(&config_, stream);
        // Only closing (or flushing) the stream makes buffer and size valid, so the copy has to
        // come after this. The stream allocates the buffer with malloc, and freeing it is left to
        // the caller.
        fclose(stream);
        text.assign(buffer, size);
        free(buffer);
        return text;
    }

    config_t config_{};
    // Borrowed from config_, which owns the whole tree. It is never freed on its own.
    config_setting_t* group_ = nullptr;
};

TEST_F(SettingsAccessors, MissingScalarIsSilentUnlessReportedAndKeepsTheValue) {
    // The starting 5 stands for a caller's default: a failed lookup must leave the output
    // untouched, so a record can be read straight over its defaults.
    i32 value = 5;
    CaptureStderr();
    EXPECT_FALSE(lookup_i32(group_, "absent", &value, false));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(value, 5);
    CaptureStderr();
    EXPECT_FALSE(lookup_i32(group_, "absent", &value, true));
    EXPECT_NE(GetCapturedStderr().find("Failed to find field absent of type int"), std::string::npos);
}

TEST_F(SettingsAccessors, ScalarOfWrongTypeCountsAsMissing) {
    // libconfig types a value by how it is written, so 3 is an integer and 3.0 would be a float.
    // Neither member matches the type asked for, and with reporting off both lookups fail without
    // a log line.
    parse("config: { n: \"text\"; f: 3; };");
    i32 n = 1;
    r32 f = 1.0f;
    CaptureStderr();
    EXPECT_FALSE(lookup_i32(group_, "n", &n, false));
    EXPECT_FALSE(lookup_r32(group_, "f", &f, false)); // integers are not floats
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(f, 1.0f);
}

TEST_F(SettingsAccessors, ElementsMustHaveTheExactType) {
    // A list in parentheses may mix types, which an array in brackets may not. The tests below
    // address elements by index: 0 is a 32-bit integer, 1 and 5 are 64-bit, 2 is a float and 3 a
    // bool. The empty name makes a lookup read the given setting itself instead of a member of it.
    parse("config: { list: ( 1, 2L, 1.5, true, \"s\", 3000000000L ); };");
    const config_setting_t* list = config_setting_get_member(group_, "list");
    i32 i = 0;
    i64 l = 0;
    EXPECT_TRUE(lookup_i32(config_setting_get_elem(list, 0), "", &i, false));
    EXPECT_FALSE(lookup_i32(config_setting_get_elem(list, 2), "", &i, false)); // a float is no int
    EXPECT_TRUE(lookup_i64(config_setting_get_elem(list, 1), "", &l, false));
    EXPECT_EQ(l, 2);
    // Integers are integers whatever their width (a number beyond 32 bits in
    // the text is handed over as a 64-bit one): one that fits is read, one that
    // does not is clamped by name, never wrapped.
    EXPECT_TRUE(lookup_i32(config_setting_get_elem(list, 1), "", &i, false));
    EXPECT_EQ(i, 2);
    CaptureStderr();
    // Clamping still counts as a successful read: the result is true and the output changes. As an
    // element has no name, the log says "element" and gives the path with its index.
    EXPECT_TRUE(lookup_i32(config_setting_get_elem(list, 5), "", &i, false));
    EXPECT_EQ(i, INT32_MAX);
    EXPECT_NE(GetCapturedStderr().find("Field element = 3000000000 is outside -2147483648..2147483647; using "
                                       "2147483647 (key config.list[5], line 1)"),
              std::string::npos);
    r32 f = 0;
    EXPECT_FALSE(lookup_r32(config_setting_get_elem(list, 0), "", &f, false));
    EXPECT_TRUE(lookup_r32(config_setting_get_elem(list, 2), "", &f, false));
    bool b = false;
    EXPECT_TRUE(lookup_bool(config_setting_get_elem(list, 3), "", &b, false));
    EXPECT_TRUE(b);
}

TEST_F(SettingsAccessors, FloatsOutsideTheR32RangeAreRefusedButTheLargestFloatReadsBack) {
    // The text for max, taken as a double, lies slightly above the largest r32 and reaches it only
    // when rounded to r32. A plain comparison of the double with the r32 maximum would refuse it.
    // 1e300 has no finite r32, while 1e-50 is below the smallest subnormal and is accepted as 0.
    parse("config: { huge: 1e300; max: 3.40282346638529e+38; tiny: 1e-50; };");
    r32 value = 7.0f;
    EXPECT_FALSE(lookup_r32(group_, "huge", &value, false));
    EXPECT_EQ(value, 7.0f);
    EXPECT_TRUE(lookup_r32(group_, "max", &value, false));
    EXPECT_EQ(value, std::numeric_limits<r32>::max());
    EXPECT_TRUE(lookup_r32(group_, "tiny", &value, false));
    EXPECT_EQ(value, 0.0f);
}

struct VectorCase {
    const char* text;
    bool ok;
    const char* logged; // expected part of the warning, or "" for none
};

// Joins the document fixture with the parameter interface, so each VectorCase runs as a test of
// its own with a newly built document.
class SettingsVec3Shapes : public SettingsAccessors, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(SettingsVec3Shapes, OnlyAnArrayOfThreeFloatsIsAccepted) {
    const VectorCase& c = GetParam();
    parse(c.text);
    // No case holds a 9, so finding 9 after a refusal shows that x was not written.
    Vec3 value{9, 9, 9};
    CaptureStderr();
    EXPECT_EQ(lookup_vec3(group_, "v", &value, false), c.ok);
    const std::string log = GetCapturedStderr();
    if (c.logged[0] != '\0') {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    if (!c.ok) {
        EXPECT_EQ(value.x, 9.0f);
    }
}

// The refusals cover a wrong length, integer elements, a list in place of an array, a bare scalar
// and a missing member. The integer array fails at element 0, and the list is refused for its
// brackets although it holds three floats.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SettingsVec3Shapes,
    ::testing::Values(
        VectorCase{"config: { v: [1.0, 2.0, 3.0]; };", true, ""},
        VectorCase{"config: { v: [1.0, 2.0]; };", false, "A Vec3 must contain exactly 3 elements"},
        VectorCase{"config: { v: [1, 2, 3]; };", false, "Failed to get float from element 0 in v"},
        VectorCase{"config: { v: (1.0, 2.0, 3.0); };", false, "Setting v is not a vector"},
        VectorCase{"config: { v: 1.0; };", false, "Setting v is not a vector"},
        VectorCase{"config: { };", false, ""}));

TEST_F(SettingsAccessors, RotationsOfThreeOrFourFloats) {
    // The element count alone selects the form: three floats give kind 2, Euler angles in degrees,
    // and four give kind 3, a quaternion with its real part first, so [1, 0, 0, 0] is the
    // identity.
    parse("config: { e: [10.0, 20.0, 30.0]; q: [1.0, 0.0, 0.0, 0.0]; five: [1.0, 2.0, 3.0, 4.0, 5.0]; };");
    Rotation rotation;
    ASSERT_TRUE(lookup_rotation(group_, "e", &rotation, false));
    EXPECT_EQ(rotation.kind, 2);
    EXPECT_EQ(rotation.values[2], 30.0f);
    ASSERT_TRUE(lookup_rotation(group_, "q", &rotation, false));
    EXPECT_EQ(rotation.kind, 3);
    EXPECT_TRUE(rotation.isIdentity());
    // The copy holds the quaternion read just above, so the last check shows that five elements
    // leave kind at 3.
    const Rotation before = rotation;
    CaptureStderr();
    EXPECT_FALSE(lookup_rotation(group_, "five", &rotation, false));
    EXPECT_NE(GetCapturedStderr().find("A rotation must contain either 3 or 4 elements"), std::string::npos);
    EXPECT_EQ(rotation.kind, before.kind);
}

TEST_F(SettingsAccessors, RadianRotationIsWrittenInDegreesAndReadsBackAsDegrees) {
    // Half of pi radians is stored as 90 and comes back as kind 2. The tolerance absorbs the
    // rounding of the conversion.
    const Rotation radians = Rotation::fromEulerRad({kPi / 2, 0, 0});
    ASSERT_TRUE(save_rotation(group_, "r", radians, Rotation::identity(), 1));
    Rotation back;
    ASSERT_TRUE(lookup_rotation(group_, "r", &back, false));
    EXPECT_EQ(back.kind, 2);
    EXPECT_NEAR(back.values[0], 90.0f, 1e-4f);
    CaptureStderr();
    // A default-constructed Rotation has no form that could be written, so the save fails and logs
    // instead of storing something unreadable.
    EXPECT_FALSE(save_rotation(group_, "bad", Rotation{}, Rotation::identity(), 3));
    EXPECT_NE(GetCapturedStderr().find("Can't save invalid rotation"), std::string::npos);
}

TEST_F(SettingsAccessors, UuidTextWithOrWithoutDashes) {
    // The first text has 32 hex digits and is printed back in lower case with dashes. The second
    // has 31, one short of 16 bytes, and is refused.
    parse("config: { a: \"00112233445566778899AABBCCDDEEFF\"; b: \"0011223344556677889aabbccddeeff\"; };");
    Uuid uuid;
    ASSERT_TRUE(lookup_uuid(group_, "a", &uuid, false));
    EXPECT_EQ(uuid_to_string(uuid), "00112233-4455-6677-8899-aabbccddeeff");
    CaptureStderr();
    EXPECT_FALSE(lookup_uuid(group_, "b", &uuid, false));
    EXPECT_NE(GetCapturedStderr().find("Failed to parse uuid: b"), std::string::npos);
}

TEST_F(SettingsAccessors, SaveSkipsDefaultsOnlyWhenAskedAndWritesEverythingWithBitOne) {
    // Bit 0 asks for defaults to be skipped and bit 1 overrides it, so of the values 0 to 3 only 1
    // skips.
    EXPECT_FALSE(save_only_changed(0));
    EXPECT_TRUE(save_only_changed(1));
    EXPECT_FALSE(save_only_changed(2));
    EXPECT_FALSE(save_only_changed(3));
    // Skipping a default is a success, so the result alone does not tell whether a member was
    // written.
    ASSERT_TRUE(save_i32(group_, "same", 4, 4, 1));
    EXPECT_EQ(config_setting_get_member(group_, "same"), nullptr);
    ASSERT_TRUE(save_i32(group_, "same", 4, 4, 3));
    EXPECT_NE(config_setting_get_member(group_, "same"), nullptr);
}

TEST_F(SettingsAccessors, NonFiniteFloatsAreNeverWritten) {
    // A value that is not finite is treated as the default. With flags 1 it is therefore skipped,
    // and with flags 3 the default is written in its place: 1.5 for a and 2.5 for b.
    ASSERT_TRUE(save_r32(group_, "skipped", std::nanf(""), 1.5f, 1));
    EXPECT_EQ(config_setting_get_member(group_, "skipped"), nullptr);
    ASSERT_TRUE(save_r32(group_, "a", std::nanf(""), 1.5f, 3));
    ASSERT_TRUE(save_r32(group_, "b", INFINITY, 2.5f, 3));
    // Replacement works by component: x becomes 4 and y becomes 5, each from the default's own
    // component.
    ASSERT_TRUE(save_vec3(group_, "v", Vec3{std::nanf(""), -INFINITY, 1}, Vec3{4, 5, 6}, 3));
    ASSERT_TRUE(
        save_rotation(group_, "q", Rotation::fromQuat({std::nanf(""), 0, 0, 0}), Rotation::identity(), 3));
    const std::string text = written();
    // The search covers the whole text, member names included, so no name used in this test may
    // contain "nan" or "inf".
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    r32 value = 0;
    ASSERT_TRUE(lookup_r32(group_, "a", &value, false));
    EXPECT_EQ(value, 1.5f);
    ASSERT_TRUE(lookup_r32(group_, "b", &value, false));
    EXPECT_EQ(value, 2.5f);
    Vec3 v;
    ASSERT_TRUE(lookup_vec3(group_, "v", &v, false));
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.y, 5.0f);
    Rotation q;
    ASSERT_TRUE(lookup_rotation(group_, "q", &q, false));
    EXPECT_TRUE(q.isIdentity());
}

TEST_F(SettingsAccessors, QuaternionsWithinToleranceCountAsDefault) {
    // The last component differs by 0.0001, so an exact comparison would have written the member.
    ASSERT_TRUE(save_quat(group_, "q", Quat{1, 0, 0, 0.0001f}, Quat{1, 0, 0, 0}, 1));
    EXPECT_EQ(config_setting_get_member(group_, "q"), nullptr);
}

TEST_F(SettingsAccessors, EmptyNameAppendsToAList) {
    config_setting_t* list = config_setting_add(group_, "list", CONFIG_TYPE_LIST);
    // List elements carry no names, so each save with an empty name adds one at the end. Flags 0
    // turn default skipping off.
    ASSERT_TRUE(save_i32(list, "", 3, 0, 0));
    ASSERT_TRUE(save_string(list, "", "x", "", 0));
    ASSERT_EQ(config_setting_length(list), 2);
    EXPECT_EQ(config_setting_get_int(config_setting_get_elem(list, 0)), 3);
}

TEST_F(SettingsAccessors, ExistingMemberOfAnotherTypeFailsToSet) {
    parse("config: { n: \"text\"; };");
    CaptureStderr();
    // The member already exists as a string, and the save reports failure instead of changing its
    // type.
    EXPECT_FALSE(save_i32(group_, "n", 3, 0, 3));
    EXPECT_NE(GetCapturedStderr().find("Failed to set field n"), std::string::npos);
}

TEST(SettingsCheckedValues, PortsAndSizesOutsideTheirRangeAreRefusedNotAborted) {
    u16 port = 1;
    // 65535 is the largest u16. Narrowed without a check, 65536 would become 0 and -1 would become
    // 65535.
    EXPECT_TRUE(setting_to_port(65535, "port", &port));
    EXPECT_EQ(port, 65535);
    EXPECT_FALSE(setting_to_port(65536, "port", &port));
    EXPECT_FALSE(setting_to_port(-1, "port", &port));
    EXPECT_EQ(port, 65535);
    i32 size = 0;
    // 2^40 is under the caller's limit of 2^50 but does not fit an i32, so the output type bounds
    // the value as well as the limit.
    EXPECT_FALSE(setting_to_size(1LL << 40, 1LL << 50, "size", &size));
    EXPECT_TRUE(setting_to_size(12, 100, "size", &size));
    EXPECT_EQ(size, 12);
}

} // namespace
} // namespace Kavo::Config

namespace Kavo::Config {
namespace {

TEST(SettingsLensCoefficients, ShortListsReadAsZerosLongListsAreCut) {
    // The result has five places whatever the input length: two values are followed by three
    // zeros, and of seven values the last two are dropped.
    EXPECT_EQ(lens_coefficients({}), (std::array<r32, 5>{0, 0, 0, 0, 0}));
    EXPECT_EQ(lens_coefficients({1.0f, 0.5f}), (std::array<r32, 5>{1.0f, 0.5f, 0, 0, 0}));
    EXPECT_EQ(lens_coefficients({1, 2, 3, 4, 5, 6, 7}), (std::array<r32, 5>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace Kavo::Config
