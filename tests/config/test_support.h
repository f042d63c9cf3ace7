#pragma once
// Temporary folders, libconfig text and diff helpers shared by the settings
// tests.

#include <gtest/gtest.h>
#include <libconfig.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/change.h"
#include "utils/temp_folder.h"
#include "utils/uuid.h"

namespace Kavo::Config::Test {

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
public:
    std::string file(const char* name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    Kavo::test::ScopedTempFolder folder_{"config"};
    std::filesystem::path path_ = folder_.root();
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The id of a UUID text the test writes (the test fails on a bad text).
inline Uuid uuid_from(const char* text) {
    Uuid uuid;
    EXPECT_TRUE(parse_uuid(text, &uuid));
    return uuid;
}

// Names of the changed fields of a diff, in its order.
inline std::vector<std::string> changed_fields(const std::vector<Change>& changes) {
    std::vector<std::string> names;
    for (const Change& change : changes) {
        names.push_back(change.field->name);
    }
    return names;
}

// Parses text with libconfig itself and writes it back with the options and
// tab width of the settings files; empty when libconfig refuses the text.
inline std::string libconfig_reparse(const std::string& text) {
    config_t config;
    config_init(&config);
    std::string out;
    if (config_read_string(&config, text.c_str())) {
        config_set_options(&config, CONFIG_OPTION_SEMICOLON_SEPARATORS |
                                        CONFIG_OPTION_COLON_ASSIGNMENT_FOR_GROUPS |
                                        CONFIG_OPTION_COLON_ASSIGNMENT_FOR_NON_GROUPS);
        config_set_tab_width(&config, 4);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        config_write(&config, stream);
        fclose(stream);
        out.assign(buffer, size);
        free(buffer);
    }
    config_destroy(&config);
    return out;
}

} // namespace Kavo::Config::Test
