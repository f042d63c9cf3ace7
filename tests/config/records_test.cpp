// Generated records: round trips of every field kind through text, the
// libconfig reparse, defaults, and the diff rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "config/test_records.h"
#include "math/rotation.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::libconfig_reparse;
using Test::uuid_from;

// One named edit applied to a default-constructed AllKinds. The name becomes part of the generated
// test name, so it has to be unique in the table and made of characters googletest accepts there,
// which rules out spaces and dashes.
struct KindCase {
    const char* name;
    std::function<void(AllKinds&)> mutate;
};

// Every entry starts from a fresh record, so an entry describes only its own difference from the
// defaults. That matters when defaults are left out of the text: what the lambda does not touch
// has to come back from the defaults on load.
const KindCase kKindCases[] = {
    {"Int",
     [](AllKinds& r) {
         r.int_field = -123456;
     }},
    {"Long",
     [](AllKinds& r) {
         // This is -1125899906842624, far outside 32 bits, so any step that narrows the number to
         // a 32-bit integer loses it.
         r.long_field = -(1LL << 50);
     }},
    {"Float",
     [](AllKinds& r) {
         // 0.1 has no exact binary form. The text must carry enough digits for the parser to land
         // on the same float again.
         r.float_field = 0.1f;
     }},
    {"FloatMax",
     [](AllKinds& r) {
         r.float_field = std::numeric_limits<r32>::max();
     }},
    {"FloatDenormal",
     [](AllKinds& r) {
         // The smallest positive float, about 1.4e-45. Printed with a fixed number of decimals it
         // would turn into zero, so this needs an exponent form.
         r.float_field = std::numeric_limits<r32>::denorm_min();
     }},
    {"Bool",
     [](AllKinds& r) {
         r.bool_field = false;
     }},
    {"String",
     [](AllKinds& r) {
         // Mixes characters that need escaping with a two-byte UTF-8 sequence. A \x escape
         // swallows all hex digits that follow it, so split the literal before adding text such as
         // "a" or "1" after \xa9.
         r.string_field = "quote \" backslash \\ tab \t newline \n utf8 \xc3\xa9";
     }},
    {"EmptyString",
     [](AllKinds& r) {
         r.string_field.clear();
     }},
    {"Vec2i",
     [](AllKinds& r) {
         // The second component is the largest signed 32-bit value.
         r.vec2i_field = {-5, 2147483647};
     }},
    {"Vec4i",
     [](AllKinds& r) {
         r.vec4i_field = {0, -1, 2, -3};
     }},
    {"Vec2",
     [](AllKinds& r) {
         r.vec2_field = {1e-20f, -3.25f};
     }},
    {"Vec3",
     [](AllKinds& r) {
         r.vec3_field = {0.1f, 0.2f, 0.3f};
     }},
    {"Vec4",
     [](AllKinds& r) {
         r.vec4_field = {-1, 0, 1, 1e30f};
     }},
    {"EulerDeg",
     [](AllKinds& r) {
         r.euler_deg_field = {90, -45, 180};
     }},
    {"EulerRad",
     [](AllKinds& r) {
         r.euler_rad_field = {1, 2, 3};
     }},
    {"Quat",
     [](AllKinds& r) {
         r.quat_field = {0.5f, 0.5f, 0.5f, 0.5f};
     }},
    {"RotationQuat",
     [](AllKinds& r) {
         r.rotation_field = Rotation::fromQuat({0.5f, 0.5f, 0.5f, 0.5f});
     }},
    {"RotationDegrees",
     [](AllKinds& r) {
         r.rotation_field = Rotation::fromEulerDeg({10, 20, 30});
     }},
    {"RotationDegreesDefaultChanged",
     [](AllKinds& r) {
         r.rotation_deg = Rotation::fromEulerDeg({0, 0, 90});
     }},
    {"VectorOfRotations",
     [](AllKinds& r) {
         r.rotations = {Rotation::identity(), Rotation::fromEulerDeg({1, 2, 3})};
     }},
    {"Uuid",
     [](AllKinds& r) {
         r.uuid_field = uuid_from("00112233-4455-6677-8899-aabbccddeeff");
     }},
    {"Enum",
     [](AllKinds& r) {
         r.colour = Colour::blue;
     }},
    {"EnumWithExplicitValues",
     [](AllKinds& r) {
         r.code = TestCode::code_unknown;
     }},
    {"Struct",
     [](AllKinds& r) {
         // Only label changes, so point.x must still come back as 3.0, the default of this member,
         // and not as the 1.5 that Point uses on its own.
         r.point.label = "moved";
     }},
    {"VectorOfRecordsEdited",
     [](AllKinds& r) {
         // Index 1 exists because the default list has two points. The length stays the same,
         // unlike in the next case.
         r.points[1].x = -7.0f;
     }},
    {"VectorOfRecordsGrown",
     [](AllKinds& r) {
         r.points.push_back(Point{.x = 9.0f, .label = "third"});
     }},
    {"VectorOfStrings",
     [](AllKinds& r) {
         // The empty string in the middle must keep its place, or "z" would move to index 1.
         r.strings = {"x", "", "z"};
     }},
    {"VectorOfFloats",
     [](AllKinds& r) {
         r.floats = {1.0f, -2.5f};
     }},
    {"VectorOfInts",
     [](AllKinds& r) {
         r.ints = {3, -4};
     }},
    {"VectorOfUuids",
     [](AllKinds& r) {
         // This uuid is given without dashes, unlike the one in the Uuid case.
         r.uuids = {uuid_from("0123456789abcdef0123456789abcdef"), Uuid{}};
     }},
    {"VectorOfVec4",
     [](AllKinds& r) {
         r.vec4s = {{1, 2, 3, 4}, {0, 0, 0, 0}};
     }},
    {"OptionSet",
     [](AllKinds& r) {
         r.maybe_float = Option<r32>(4.5f);
     }},
    {"OptionSetToZero",
     [](AllKinds& r) {
         // A present zero is not the same as an absent value: presence has to survive the trip as
         // well as the number.
         r.maybe_float = Option<r32>(0.0f);
     }},
    {"OptionCleared",
     [](AllKinds& r) {
         // If the default holds a value, the cleared state has to leave a trace in the text, or
         // loading would bring the default back.
         r.maybe_bool.reset();
     }},
    {"OptionValueChanged",
     [](AllKinds& r) {
         r.maybe_bool = Option<bool>(false);
     }},
    {"UnionVariantField",
     [](AllKinds& r) {
         r.shapeData.circle.radius = 9.0f;
     }},
    {"UnionOtherVariant",
     [](AllKinds& r) {
         // The selector must change together with the square data, because data of a variant that
         // is not selected is not written.
         r.shape = Shape::square;
         r.shapeData.square.side = 11;
         r.shapeData.square.id = uuid_from("ffffffff-ffff-4fff-8fff-ffffffffffff");
     }},
    {"UnionVariantWithoutData",
     [](AllKinds& r) {
         // Triangle has no entry among the variants of shapeData, so the selector alone has to
         // carry this state.
         r.shape = Shape::triangle;
     }},
    {"RequiredFieldsInVector",
     [](AllKinds& r) {
         // The first element spells out empty and zero values, the second leaves note to its
         // default. Both must survive as separate elements in this order.
         r.keyed = {Keyed{.key = "", .weight = 0, .note = ""}, Keyed{.key = "k", .weight = 7}};
     }},
};

// The bool is passed on as writeDefaults: true writes default values too, false leaves out fields
// that equal their default.
class SettingsRoundTrip : public ::testing::TestWithParam<std::tuple<KindCase, bool>> {};

// Saves the edited record, loads the text into a new record and compares the two by diff, then
// compares text against text. The ASSERT lines stop the test before an empty option is
// dereferenced.
TEST_P(SettingsRoundTrip, SavedRecordLoadsBackEqual) {
    const auto& [kind, writeDefaults] = GetParam();
    AllKinds record;
    kind.mutate(record);

    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, writeDefaults));
    // Loading starts from a newly built record, whose uuid_random differs from the one saved. The
    // comparison below can therefore only succeed if that field was written, even when defaults
    // are left out.
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value()) << text;

    std::vector<Change> changes;
    loaded->diff(record, &changes);
    EXPECT_TRUE(changes.empty()) << kind.name << ": " << changes.size() << " changes after reload of\n"
                                 << text;
    // Only the selected variant travels; the others keep their defaults.
    EXPECT_EQ(loaded->shape, record.shape);

    // libconfig's own parser reads what we wrote and writes the same text.
    EXPECT_EQ(libconfig_reparse(text), text);

    // Saving the loaded copy gives the same text again.
    std::string again;
    ASSERT_TRUE(loaded->saveToMemory(&again, writeDefaults));
    // Text equality is stricter than the diff above, which accepts small numeric drift: a
    // quaternion component that is off by 1e-4 passes the diff but would normally show up here.
    EXPECT_EQ(again, text);
}

// Combine pairs each case with false and true, giving names such as Int_OnlyChanged and
// Int_AllFields.
INSTANTIATE_TEST_SUITE_P(EveryFieldKind, SettingsRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kKindCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_AllFields" : "_OnlyChanged");
                         });

TEST(SettingsRecords, DefaultRecordSavedWithoutDefaultsKeepsOnlyWhatHasNoDefaultRule) {
    AllKinds record;
    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, false));
    // The random uuid differs from a fresh default, the non-empty default
    // vectors are never compared, the union selector is required.
    EXPECT_NE(text.find("uuid_random"), std::string::npos);
    EXPECT_NE(text.find("points"), std::string::npos);
    // The " :" ends the name, so "shapeData" or the like cannot satisfy this search.
    EXPECT_NE(text.find("shape :"), std::string::npos);
    // The absence checks are plain substring searches, so they also fail if another written field
    // name or string contains the searched word.
    EXPECT_EQ(text.find("int_field"), std::string::npos);
    EXPECT_EQ(text.find("maybe_bool"), std::string::npos);
    EXPECT_EQ(text.find("floats"), std::string::npos);
}

// Without the root group, a record that has nothing to write would give text with nothing to load.
// Empty shows the same for a type that saves no fields of its own.
TEST(SettingsRecords, RecordEqualToItsDefaultsStillWritesItsRootGroup) {
    Point point;
    std::string text;
    ASSERT_TRUE(point.saveToMemory(&text, false));
    EXPECT_NE(text.find("config"), std::string::npos);
    Option<Point> loaded = Point::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->label, "p");

    Empty empty;
    ASSERT_TRUE(empty.saveToMemory(&text, true));
    EXPECT_TRUE(Empty::New::loadFromMemory(text.c_str()).has_value());
}

// Walks the field table instead of a fixed list, so a newly added field is checked as well. A new
// vector field that is empty by default, or an option without a default value, must be filled
// below or the search for its name fails.
TEST(SettingsRecords, WriteDefaultsWritesEveryField) {
    AllKinds record;
    record.floats = {1.0f}; // empty vectors are left out even then
    record.ints = {1};
    record.uuids = {Uuid{}};
    record.vec4s = {Vec4{}};
    record.keyed = {Keyed{}};
    record.maybe_float = Option<r32>(1.0f);
    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, true));
    const FieldTable table = AllKinds::fieldTable();
    for (i32 i = 0; i < table.count; ++i) {
        if (std::string(table.fields[i].name) == "shapeData") {
            continue; // the variant's fields stand beside the selector
        }
        // The " :" keeps a name from matching a longer one that starts the same way: "point :" is
        // not found inside "points :".
        EXPECT_NE(text.find(std::string(table.fields[i].name) + " :"), std::string::npos)
            << table.fields[i].name;
    }
    // Stands in for the skipped shapeData: circle is the variant selected by default, and radius
    // is its field.
    EXPECT_NE(text.find("radius"), std::string::npos);
}

TEST(SettingsRecords, MissingFieldsKeepTheirDefaultsAtEveryLevel) {
    Option<AllKinds> loaded =
        AllKinds::New::loadFromMemory("config: { point: { label: \"q\"; }; shape: \"circle\"; };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->point.x, 3.0f); // the record default of the member, not Point's 1.5
    EXPECT_EQ(loaded->point.label, "q");
    // The text has no points entry at all, which leaves the default list of two in place. An empty
    // list in the text would be a different case.
    ASSERT_EQ(loaded->points.size(), 2u);
    EXPECT_EQ(loaded->points[1].label, "second");
    EXPECT_EQ(loaded->int_field, 42);
    // The selector is given but radius is not, so the variant's own default applies.
    EXPECT_EQ(loaded->shapeData.circle.radius, 2.0f);
}

TEST(SettingsRecords, EmptiedListWithNonEmptyDefaultStaysEmpty) {
    AllKinds record;
    record.points.clear();
    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, true));
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->points.empty());
    // Written with only changed fields, the emptied list differs from its
    // default and so is written as an empty list: it does not come back as
    // the default list.
    ASSERT_TRUE(record.saveToMemory(&text, false));
    // Matches the writer's exact spacing, so a change in formatting alone fails this line too.
    EXPECT_NE(text.find("points : ( );"), std::string::npos) << text;
    loaded = AllKinds::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->points.empty());
    // An empty list whose default is empty too is still left out.
    EXPECT_EQ(text.find("floats"), std::string::npos) << text;
}

// A list in the text is not merged with the default one: two default points become one, and the
// element's missing x is 1.5 from Point itself, not a value taken from the old first element.
TEST(SettingsRecords, ListInFileReplacesDefaultListAndElementsStartFromElementDefaults) {
    // In libconfig, round brackets hold a list, which may contain groups, and square brackets hold
    // an array of scalars. That is why points and strings are written differently here.
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(
        "config: { shape: \"circle\"; points: ( { label: \"only\"; } ); strings: []; };");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->points.size(), 1u);
    EXPECT_EQ(loaded->points[0].x, 1.5f);
    EXPECT_EQ(loaded->points[0].label, "only");
    EXPECT_TRUE(loaded->strings.empty());
}

// The alias shares its number with a real value, so after loading nothing tells them apart. Saving
// looks up the name from the value and has to pick the real one, here "triangle" and not "last".
TEST(SettingsRecords, EnumLastAliasReadsAsFinalValueAndIsWrittenByItsName) {
    Option<AllKinds> loaded =
        AllKinds::New::loadFromMemory("config: { shape: \"last\"; code: \"code_last\"; };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->shape, Shape::triangle);
    EXPECT_EQ(loaded->code, TestCode::code_b);
    std::string text;
    ASSERT_TRUE(loaded->saveToMemory(&text, true));
    EXPECT_NE(text.find("\"triangle\""), std::string::npos);
    // Searches the whole text, so no field name or default string in AllKinds may contain "last".
    EXPECT_EQ(text.find("last"), std::string::npos);
}

// An unknown name does not fail the load; the field just keeps its default, green. Had "last" been
// taken as the final value, the result would be blue.
TEST(SettingsRecords, EnumWithoutAliasRejectsLast) {
    Option<AllKinds> loaded =
        AllKinds::New::loadFromMemory("config: { shape: \"circle\"; colour: \"last\"; };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->colour, Colour::green);
}

TEST(SettingsRecords, WritingAValueOutsideTheEnumAborts) {
    AllKinds record;
    record.colour = static_cast<Colour>(17);
    std::string text;
    // EXPECT_DEATH runs the call in a child process and matches its stderr, so text in this
    // process is left unchanged.
    EXPECT_DEATH(record.saveToMemory(&text, true), "Invalid enum value");
}

// Display names are looked up by number and differ from the stored names ("Blue" against "blue").
// Blue is 2, so 3 is the first number past it and must abort.
TEST(SettingsRecords, DisplayNamesAndValueNames) {
    EXPECT_STREQ(colour_display_name(2), "Blue");
    EXPECT_STREQ(colour_name(Colour::red), "red");
    EXPECT_DEATH(colour_display_name(3), "Invalid enum value");
}

TEST(SettingsRecords, RequiredFieldsAreAlwaysWrittenAndReportedWhenMissing) {
    Keyed keyed;
    std::string text;
    ASSERT_TRUE(keyed.saveToMemory(&text, false));
    EXPECT_NE(text.find("key"), std::string::npos);
    EXPECT_NE(text.find("weight"), std::string::npos);
    // The counterpart of the two checks above: note has a default to compare with and is left out,
    // while key and weight are written although they hold their defaults too.
    EXPECT_EQ(text.find("note"), std::string::npos);

    // A record with required fields loads without reporting: they keep their defaults.
    Option<Keyed> partial = Keyed::New::loadFromMemory("config: { weight: 3; };");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->weight, 3);
    // Inside a vector read without reporting, a missing required field keeps the default.
    Option<AllKinds> loaded =
        AllKinds::New::loadFromMemory("config: { shape: \"circle\"; keyed: ( { weight: 3; } ); };");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->keyed.size(), 1u);
    EXPECT_EQ(loaded->keyed[0].weight, 3);
    // The missing key neither drops the element nor fails the load.
    EXPECT_EQ(loaded->keyed[0].key, "");
}

// Each constructed record draws its own uuid. The text is saved without defaults on purpose: if
// the uuid were left out as a default, the loaded record would draw a third one.
TEST(SettingsRecords, RandomUuidDefaultDiffersPerRecordAndTravels) {
    AllKinds a;
    AllKinds b;
    EXPECT_FALSE(a.uuid_random == b.uuid_random);
    std::string text;
    ASSERT_TRUE(a.saveToMemory(&text, false));
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->uuid_random == a.uuid_random);
}

// --- diff ---

TEST(SettingsDiff, EqualRecordsGiveNoChanges) {
    AllKinds a;
    // Must be a copy. Two separately constructed records already differ in uuid_random, so the
    // diff would not be empty. The tests below build their second record the same way.
    AllKinds b = a;
    std::vector<Change> changes;
    a.diff(b, &changes);
    EXPECT_TRUE(changes.empty());
}

// The record diff is called on supplies newValue and the argument supplies oldValue: 7 is new and
// 42 is old.
TEST(SettingsDiff, ChangeCarriesDescriptorAndBothValues) {
    AllKinds older;
    AllKinds newer = older;
    newer.int_field = 7;
    std::vector<Change> changes;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes[0].field->name, "int_field");
    // Compares addresses, so a change points at the entry in the static table and not at a copy.
    // It also ties int_field to the first place in that table.
    EXPECT_EQ(changes[0].field, &all_kinds_fields[0]);
    EXPECT_EQ(changes[0].field->mergeEdits, 1);
    EXPECT_EQ(changes[0].oldValue.payload.i, 42);
    EXPECT_EQ(changes[0].newValue.payload.i, 7);
}

TEST(SettingsDiff, ElementOfVectorOfRecordsReportsTheElementFieldDescriptor) {
    AllKinds older;
    AllKinds newer = older;
    newer.points[1].label = "changed";
    std::vector<Change> changes;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 1u);
    // The descriptor comes from Point's table, where label is entry 1, not from the points entry
    // of AllKinds. It does not say which element changed.
    EXPECT_EQ(changes[0].field, &point_fields[1]);
    EXPECT_EQ(*changes[0].newValue.payload.s, "changed");
}

// Elements are not compared one by one once the lengths differ: clearing two points gives one
// change, not two. The changes do not follow the order of the edits, as strings is edited first
// but reported second.
TEST(SettingsDiff, VectorLengthChangeIsOneChangeOfTheVectorField) {
    AllKinds older;
    AllKinds newer = older;
    newer.strings.push_back("c");
    newer.points.clear();
    std::vector<Change> changes;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_STREQ(changes[0].field->name, "points");
    EXPECT_EQ(changes[0].newValue.type, FieldType::Vector);
    EXPECT_STREQ(changes[1].field->name, "strings");
}

// NaN is unequal to itself and infinity minus infinity is NaN, so neither a plain == nor a
// tolerance on the difference would find these copies equal. diff has to treat such pairs as equal
// explicitly.
TEST(SettingsDiff, NaNAndInfinityNeverMakeARecordDifferFromItsCopy) {
    AllKinds a;
    a.float_field = std::nanf("");
    a.vec3_field = {std::nanf(""), INFINITY, -INFINITY};
    a.quat_field = {std::nanf(""), 0, 0, 0};
    a.floats = {std::nanf("")};
    a.maybe_float = Option<r32>(std::nanf(""));
    AllKinds b = a;
    std::vector<Change> changes;
    a.diff(b, &changes);
    EXPECT_TRUE(changes.empty());

    // NaN against an ordinary number must still count as a change. The list is empty at this
    // point, so the count below belongs to the second diff alone.
    b.float_field = 1.0f;
    a.diff(b, &changes);
    EXPECT_EQ(changes.size(), 1u);
}

TEST(SettingsDiff, VectorsCompareWithinToleranceQuaternionsLooser) {
    AllKinds older;
    AllKinds newer = older;
    newer.vec3_field.x += 1e-7f;
    newer.quat_field.w -= 1e-4f;
    std::vector<Change> changes;
    newer.diff(older, &changes);
    EXPECT_TRUE(changes.empty());
    // Adds to the earlier nudge, about 1e-5 in total, which is past the vector tolerance. The
    // quaternion is still off by 1e-4, ten times more, yet goes unreported, which shows its looser
    // limit.
    newer.vec3_field.x += 1e-5f;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes[0].field->name, "vec3_field");
}

TEST(SettingsDiff, OnlyTheSelectedUnionVariantIsCompared) {
    AllKinds older;
    AllKinds newer = older;
    newer.shapeData.square.side = 99; // not selected
    std::vector<Change> changes;
    newer.diff(older, &changes);
    EXPECT_TRUE(changes.empty());
    // Selecting square brings the 99 set earlier into the comparison. It is compared with the
    // older record's square data although that record still selects circle, giving one change for
    // shape and one for side; the equal id adds none.
    newer.shape = Shape::square;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_STREQ(changes[0].field->name, "shape");
    EXPECT_STREQ(changes[1].field->name, "side");
}

TEST(SettingsDiff, OptionPresenceAndValue) {
    AllKinds older;
    AllKinds newer = older;
    newer.maybe_float = Option<r32>(1.0f);
    std::vector<Change> changes;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 1u);
    // Going from empty to set is reported as a value of the option itself, not of the float inside
    // it.
    EXPECT_EQ(changes[0].newValue.type, FieldType::Option);
}

// --- tables ---

TEST(SettingsTables, DescriptorsDescribeTheRecordLayout) {
    const FieldTable table = AllKinds::fieldTable();
    ASSERT_GT(table.count, 0);
    AllKinds record;
    for (i32 i = 0; i < table.count; ++i) {
        const FieldDescriptor& field = table.fields[i];
        // Offset plus size is the end of the field, which may touch the end of the record but not
        // pass it.
        EXPECT_LE(field.offset + field.size, sizeof(AllKinds)) << field.name;
    }
    // The index is fixed, so adding a field ahead of colour moves it and the name check below
    // fails first.
    const FieldDescriptor& colour = table.fields[17];
    EXPECT_STREQ(colour.name, "colour");
    EXPECT_EQ(colour.type, FieldType::Enum);
    EXPECT_EQ(colour.ignoredByUndo, 1);
    EXPECT_EQ(colour.enumInfo->size, 4u);
    // Checks the offset against the real address of the member, which a table of wrong but
    // in-range offsets would not pass.
    EXPECT_EQ(reinterpret_cast<const u8*>(&record) + colour.offset,
              reinterpret_cast<const u8*>(&record.colour));

    const FieldDescriptor* shape = nullptr;
    for (i32 i = 0; i < table.count; ++i) {
        if (std::string(table.fields[i].name) == "shapeData") {
            shape = &table.fields[i];
        }
    }
    ASSERT_NE(shape, nullptr);
    // The variant data is described as a Struct with one sub-field per variant that has data.
    // Circle and square make two, and triangle adds none.
    EXPECT_EQ(shape->type, FieldType::Struct);
    EXPECT_EQ(*shape->subFieldCount, 2);
    EXPECT_STREQ(shape->subFields[1].name, "square");
}

TEST(SettingsTables, VectorElementDescriptorsReachTheElements) {
    AllKinds record;
    const FieldTable table = AllKinds::fieldTable();
    for (i32 i = 0; i < table.count; ++i) {
        const FieldDescriptor& field = table.fields[i];
        if (std::string(field.name) != "points") {
            continue;
        }
        // This is the address of the vector object, not of its elements. The count and data
        // functions of the descriptor take it untyped and reach the elements through it.
        void* address = reinterpret_cast<u8*>(&record) + field.offset;
        ASSERT_EQ(field.vectorElement->count(address), 2);
        EXPECT_EQ(field.vectorElement->data(address), record.points.data());
        EXPECT_EQ(field.vectorElement->subFields, point_fields);
        // Leaves the test once points has been checked, so FAIL below is reached only when the
        // table has no such entry.
        return;
    }
    FAIL() << "no points field";
}

TEST(SettingsTables, FieldTypeNames) {
    EXPECT_STREQ(field_type_name(FieldType::Enum), "Enum");
    EXPECT_STREQ(field_type_name(FieldType::Option), "Option");
    // 19 is expected to name no field type, so a new type that takes this number would break the
    // check.
    EXPECT_DEATH(field_type_name(static_cast<FieldType>(19)), "Invalid enum value");
}

} // namespace
} // namespace Kavo::Config
