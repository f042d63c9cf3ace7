// Whole libconfig documents: parsing with error reports, the write options of
// every settings file, atomic file saves and in-memory saves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/atomic_file.h"
#include "config/config_utils.h"
#include "config/settings_text.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "utils/log.h"

namespace Kavo::Config {

namespace {

// Semicolon separators and colon assignment for groups and other settings.
constexpr int kWriteOptions = CONFIG_OPTION_SEMICOLON_SEPARATORS | CONFIG_OPTION_COLON_ASSIGNMENT_FOR_GROUPS |
                              CONFIG_OPTION_COLON_ASSIGNMENT_FOR_NON_GROUPS;

bool is_line_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// libconfig's scanner takes "@include" as a directive at the start of a line
// after optional blanks, whatever precedes that line. This refuses every such
// line, even inside a multi-line string or comment: it over-refuses a few odd
// texts rather than trusting a second, possibly different, reading of them.
bool holds_include_directive(const char* text) {
    bool lineStart = true;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            lineStart = true;
        } else if (lineStart && *p == '@' && strncasecmp(p, "@include", 8) == 0) {
            return true;
        } else if (!is_line_space(*p)) {
            lineStart = false;
        }
    }
    return false;
}

// Why a settings file cannot be read, in words; libconfig itself says
// "file I/O error" for all of these.
std::string unreadable_file_cause(int error) {
    switch (error) {
    case ENOENT:
        return "no such file";
    case EISDIR:
        return "is a folder, not a file";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ELOOP:
        return "too many levels of symbolic links (a link loop)";
    case ENOTDIR:
        return "a part of the path is not a folder";
    default:
        return Kavo::platform::error_text(error);
    }
}

// libconfig names no file for text from memory and for a file it cannot open.
void log_parse_error(const config_t& config, const char* source) {
    const char* file = config_error_file(&config) ? config_error_file(&config) : source;
    const std::string line = std::to_string(config_error_line(&config));
    const char* text = config_error_text(&config);
    KAVO_LOG_ERROR("%s:%s %s", file, line.c_str(), text ? text : "");
}

} // namespace

Document::Document() {
    config_init(&config_);
    config_set_options(&config_, kWriteOptions);
    config_set_tab_width(&config_, kSettingsTabWidth);
}

Document::~Document() {
    config_destroy(&config_);
}

config_setting_t* Document::root() {
    return config_root_setting(&config_);
}

bool Document::readFile(const char* path) {
    if (path) {
        const int error = platform::check_readable_file(path);
        if (error != 0) {
            KAVO_LOG_ERROR("Failed to load config file: %s", path);
            KAVO_LOG_ERROR("%s: %s", path, unreadable_file_cause(error).c_str());
            return false;
        }
    }
    if (!path || !config_read_file(&config_, path)) {
        KAVO_LOG_ERROR("Failed to load config file: %s", path ? path : "");
        if (path) {
            log_parse_error(config_, path);
        }
        return false;
    }
    return true;
}

bool Document::readText(const char* text) {
    if (!text) {
        KAVO_LOG_ERROR("Failed to load config from memory");
        return false;
    }
    // libconfig's scanner takes quadratic time on long tokens: text from
    // another station is bounded before it reaches the parser.
    if (strnlen(text, kMaxSettingsTextBytes + 1) > kMaxSettingsTextBytes) {
        KAVO_LOG_ERROR("Failed to load config from memory");
        KAVO_LOG_ERROR("(memory): settings text of more than %zu bytes is refused", kMaxSettingsTextBytes);
        return false;
    }
    if (holds_include_directive(text)) {
        KAVO_LOG_ERROR("Failed to load config from memory");
        KAVO_LOG_ERROR("(memory): @include is not allowed in settings text");
        return false;
    }
    if (!config_read_string(&config_, text)) {
        KAVO_LOG_ERROR("Failed to load config from memory");
        log_parse_error(config_, "(memory)");
        return false;
    }
    return true;
}

bool Document::writeText(std::string* out) {
    render_settings_text(root(), out);
    return true;
}

bool Document::writeFile(const char* path) {
    std::string text;
    if (!path || !writeText(&text) || !replace_file_contents(path, text)) {
        KAVO_LOG_ERROR("Failed to save config to file: %s", path ? path : "");
        return false;
    }
    return true;
}

bool build_document(Document& document, bool written) {
    if (!written) {
        KAVO_LOG_ERROR("Unable to save!");
        return false;
    }
    keep_root_group(document.root());
    return true;
}

void keep_root_group(config_setting_t* root) {
    if (!config_setting_get_member(root, "config")) {
        config_setting_add(root, "config", CONFIG_TYPE_GROUP);
    }
}

} // namespace Kavo::Config
