// Lists whose default holds elements: a list the user emptied must come back
// empty after a save that leaves out defaults, and files written before (the
// member absent, or an explicit empty list) must read as they always did.
// The cases are every such list of the settings schemas, listed by the
// generator (nonempty_vector_defaults.inc), so a new one is covered unasked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "nonempty_vector_defaults.inc" // the records' headers
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::changed_fields;
using Test::TempDir;

struct EmptiedListCase {
    std::string name;
    // Runs the checks of one list field; gtest failures name the case.
    std::function<void()> run;
};

template <typename T, typename Access>
void check_emptied_list(Access access) {
    const T defaults;
    ASSERT_FALSE(access(defaults).empty()) << "the generator listed a list whose default is empty";

    for (const bool writeDefaults : {false, true}) {
        SCOPED_TRACE(writeDefaults ? "saved with defaults" : "saved without defaults");
        T emptied = defaults;
        access(emptied).clear();
        std::string text;
        ASSERT_TRUE(emptied.saveToMemory(&text, writeDefaults));
        Option<T> loaded = T::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value()) << text;
        EXPECT_TRUE(access(*loaded).empty()) << text;
        std::vector<Change> changes;
        loaded->diff(emptied, &changes);
        EXPECT_TRUE(changes.empty()) << ::testing::PrintToString(changed_fields(changes)) << "\n" << text;
    }

    // A record equal to its defaults still reads back with the default list,
    // whether the list was written or left out.
    for (const bool writeDefaults : {false, true}) {
        std::string text;
        ASSERT_TRUE(defaults.saveToMemory(&text, writeDefaults));
        Option<T> loaded = T::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value()) << text;
        std::vector<Change> changes;
        loaded->diff(defaults, &changes);
        EXPECT_TRUE(changes.empty()) << ::testing::PrintToString(changed_fields(changes)) << "\n" << text;
    }
}

#define KAVO_NONEMPTY_VECTOR_DEFAULT(Record, path)                                                           \
    EmptiedListCase{#Record "." #path, [] {                                                                    \
                        check_emptied_list<Record>([](auto& record) -> auto& { return record.path; });       \
                    }},

const std::vector<EmptiedListCase>& emptied_list_cases() {
    static const std::vector<EmptiedListCase> cases = {
#include "nonempty_vector_defaults.inc"
    };
    return cases;
}

class EmptiedList : public ::testing::TestWithParam<EmptiedListCase> {};

TEST_P(EmptiedList, ReadsBackEmptyAndDefaultsStay) {
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(SettingsSchemas, EmptiedList, ::testing::ValuesIn(emptied_list_cases()),
                         [](const ::testing::TestParamInfo<EmptiedListCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '.') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST(EmptiedList, TableHoldsTheKnownLists) {
    std::vector<std::string> names;
    for (const EmptiedListCase& c : emptied_list_cases()) {
        names.push_back(c.name);
    }
    for (const char* expected : {"KavoSettingsLog.filters", "RealtimeZirodavaSettings.net_settings.links"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
}

// The case that lost data: the log filters emptied in kavo.conf written without
// defaults, through a real file, and the forms older files hold.
TEST(EmptiedList, LogFiltersSurviveAFileRoundTrip) {
    TempDir dir;
    const std::string path = dir.file("kavo.conf");
    KavoSettings settings;
    ASSERT_EQ(settings.log.filters.size(), 14u);
    settings.log.filters.clear();
    ASSERT_TRUE(settings.save(path.c_str(), false));
    Option<KavoSettings> loaded = KavoSettings::New::load(path.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->log.filters.empty());

    Option<KavoSettings> older = KavoSettings::New::loadFromMemory("config: { log: { level: \"info\"; }; };");
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->log.filters.size(), 14u);
    Option<KavoSettings> olderEmpty = KavoSettings::New::loadFromMemory("config: { log: { filters: ( ); }; };");
    ASSERT_TRUE(olderEmpty.has_value());
    EXPECT_TRUE(olderEmpty->log.filters.empty());
}

} // namespace
} // namespace Kavo::Config
