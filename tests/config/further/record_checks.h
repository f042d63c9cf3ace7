#pragma once
// Checks shared by the tests of this folder: text round trips in both save
// modes, the changed-field names of a diff, and log lines on standard error
// (the logger writes there until it is initialised).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/change.h"

namespace Kavo::Config::Test {

using Strings = std::vector<std::string>;

template <typename T> std::vector<std::string> changed_fields(const T& newer, const T& older) {
    std::vector<Change> changes;
    newer.diff(older, &changes);
    std::vector<std::string> names;
    for (const Change& change : changes) {
        names.emplace_back(change.field->name);
    }
    return names;
}

template <typename T> std::string to_text(const T& record, bool writeDefaults) {
    std::string text;
    EXPECT_TRUE(record.saveToMemory(&text, writeDefaults));
    return text;
}

// Saves with and without defaults, loads each text back and expects no diff.
template <typename T> void expect_round_trip(const T& record) {
    for (bool writeDefaults : {false, true}) {
        SCOPED_TRACE(writeDefaults ? "with defaults" : "changed fields only");
        const std::string text = to_text(record, writeDefaults);
        auto loaded = T::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value()) << text;
        EXPECT_TRUE(changed_fields(loaded.value, record).empty()) << text;
    }
}

// One mutation of a record and the field names its diff against a default
// record must report, in order.
template <typename T> struct FieldCase {
    const char* name;
    std::function<void(T&)> mutate;
    std::vector<std::string> changed;
};

template <typename T> void PrintTo(const FieldCase<T>& c, std::ostream* os) {
    *os << c.name;
}

// Applies the case to a default record, expects a lossless round trip and a
// diff of exactly the case's fields; returns the changed record.
template <typename T> T expect_case_alone(const FieldCase<T>& c) {
    T record;
    c.mutate(record);
    expect_round_trip(record);
    EXPECT_EQ(changed_fields(record, T{}), c.changed);
    return record;
}

// Standard error while `body` runs.
inline std::string stderr_of(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace Kavo::Config::Test

#include <libconfig.h>

namespace Kavo::Config::Test {

// Saved text parsed by libconfig, to look at what a writer put where.
class ParsedText {
public:
    explicit ParsedText(const std::string& text) {
        config_init(&config_);
        ok_ = config_read_string(&config_, text.c_str()) == CONFIG_TRUE;
    }
    ~ParsedText() { config_destroy(&config_); }
    ParsedText(const ParsedText&) = delete;
    ParsedText& operator=(const ParsedText&) = delete;

    bool ok() const { return ok_; }
    const config_setting_t* root() const { return config_root_setting(&config_); }
    // Member `path` ("config.type") or null.
    const config_setting_t* find(const char* path) const { return config_lookup(&config_, path); }
    // Names of the members of the group at `path`, in order.
    std::vector<std::string> members(const char* path) const {
        std::vector<std::string> names;
        const config_setting_t* group = find(path);
        if (group) {
            for (int i = 0; i < config_setting_length(group); ++i) {
                const char* name =
                    config_setting_name(config_setting_get_elem(group, static_cast<unsigned>(i)));
                names.emplace_back(name ? name : "");
            }
        }
        return names;
    }
    std::string string_at(const char* path) const {
        const char* value = nullptr;
        return config_lookup_string(&config_, path, &value) ? value : "<missing>";
    }

private:
    config_t config_;
    bool ok_ = false;
};

// expect_case_alone, and only the changed fields are written when defaults
// are left out.
template <typename T> void expect_case_written_alone(const FieldCase<T>& c) {
    EXPECT_EQ(ParsedText(to_text(expect_case_alone(c), false)).members("config"), c.changed);
}

} // namespace Kavo::Config::Test
