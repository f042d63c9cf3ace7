// Whole libconfig documents: parsing with error reports, the write options of
// every settings file, atomic file saves and in-memory saves.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_utils.h"
#include "config/settings_text.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/path.h"

namespace Kavo::Config {

namespace {

// Semicolon separators and colon assignment for groups and other settings.
constexpr int kWriteOptions = CONFIG_OPTION_SEMICOLON_SEPARATORS | CONFIG_OPTION_COLON_ASSIGNMENT_FOR_GROUPS |
                              CONFIG_OPTION_COLON_ASSIGNMENT_FOR_NON_GROUPS;

// Why a settings file cannot be read, in words; libconfig itself says
// "file I/O error" for all of these.
std::string unreadable_file_cause(FileRefusal refusal, int error) {
    switch (refusal) {
    case FileRefusal::missing: return error == ENOTDIR ? "a part of the path is not a folder" : "no such file";
    case FileRefusal::folder: return "is a folder, not a file";
    case FileRefusal::not_regular: return "not a regular file (a named pipe, device or socket)";
    case FileRefusal::too_large:
        return "a document of more than " + std::to_string(kMaxSettingsTextBytes) + " bytes is refused";
    default: break;
    }
    switch (error) {
    case EACCES:
    case EPERM: return "permission denied";
    case ELOOP: return "too many levels of symbolic links (a link loop)";
    default: return Kavo::platform::error_text(error);
    }
}

// libconfig would cut numbers that do not fit 64 bits to the nearest 64-bit
// value silently; the reader of the text says so.
void log_beyond_64_bits(const std::string& source, std::string_view text,
                        const std::vector<WideIntegerLiteral>& wide) {
    for (const WideIntegerLiteral& literal : wide) {
        if (literal.beyond64) {
            const std::string written(text.substr(literal.offset, std::min<size_t>(literal.length, 64)));
            KAVO_LOG_WARN("%s: the number %s at line %d does not fit 64 bits; read as %lld", source.c_str(),
                          written.c_str(), literal.line, static_cast<long long>(literal.value));
        }
    }
}

} // namespace

// Every text, from a file or from memory, reaches libconfig here and only
// after the bounds of settings_text_limits.h (no @include among them: the
// parser would open that file itself); `text` has a NUL byte at text.size().
bool Document::parseChecked(std::string_view text, const std::string& source, std::string* why) {
    const SettingsTextCheck check = check_settings_text(text);
    if (!check.breach.empty()) {
        *why = source + ": " + check.breach + " is refused";
        return false;
    }
    source_ = source;
    if (report_wide_) {
        log_beyond_64_bits(source_, text, check.wide);
    }
    const std::string widened = check.wide.empty() ? std::string() : widen_integer_literals(text, check.wide);
    if (!config_read_string(&config_, check.wide.empty() ? text.data() : widened.c_str())) {
        const char* reason = config_error_text(&config_);
        *why = source + ":" + std::to_string(config_error_line(&config_)) + " " + (reason ? reason : "");
        return false;
    }
    return true;
}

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
    if (!path) {
        KAVO_LOG_ERROR("Failed to load config file: %s", "");
        return false;
    }
    // Through the opener of named files: only a regular file (a named pipe
    // given as the path would block the read, and with it the start, until
    // someone wrote to it), its size judged before a byte is read.
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    const NamedFile file = NamedFile::open(path, FileNaming{"", kMaxSettingsTextBytes, ""}, &refusal, &why);
    const int error = errno;
    // Parsed from memory: libconfig's scanner reading a stream re-reads every
    // token that outgrows its buffer.
    std::string text;
    if (!file.isOpen() || !file.readAll(&text)) {
        KAVO_LOG_ERROR("Failed to load config file: %s", path);
        KAVO_LOG_ERROR("%s: %s", path, file.isOpen() ? "read error" : unreadable_file_cause(refusal, error).c_str());
        return false;
    }
    report_wide_ = true;
    if (!parseChecked(text, path, &why)) {
        KAVO_LOG_ERROR("Failed to load config file: %s", path);
        KAVO_LOG_ERROR("%s", why.c_str());
        return false;
    }
    return true;
}

bool Document::readText(const char* text, std::string* error) {
    const auto refuse = [&](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
            return false;
        }
        KAVO_LOG_ERROR("Failed to load config from memory");
        if (!reason.empty()) {
            KAVO_LOG_ERROR("%s", reason.c_str());
        }
        return false;
    };
    if (!text) {
        return refuse("");
    }
    // Bounded before the parser: the text may come from another station.
    const std::string_view bounded(text, strnlen(text, kMaxSettingsTextBytes + 1));
    report_wide_ = error == nullptr;
    std::string why;
    return parseChecked(bounded, "(memory)", &why) || refuse(why);
}

bool Document::writeText(std::string* out) {
    render_settings_text(root(), out);
    return true;
}

std::string settings_opening_comments(std::string_view text) {
    size_t at = 0;
    size_t kept = 0; // the end of the last whole comment line or block
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
            if (c == '\n') {
                kept = kept == 0 ? 0 : at;
            }
            continue;
        }
        if (c == '#' || text.compare(at, 2, "//") == 0) {
            const size_t end = text.find('\n', at);
            at = end == std::string_view::npos ? text.size() : end + 1;
            kept = at;
            continue;
        }
        if (text.compare(at, 2, "/*") == 0) {
            const size_t end = text.find("*/", at + 2);
            if (end == std::string_view::npos) {
                break;
            }
            at = end + 2;
            kept = at;
            continue;
        }
        break;
    }
    std::string comments(text.substr(0, kept));
    if (!comments.empty() && comments.back() != '\n') {
        comments.push_back('\n');
    }
    return comments;
}

namespace {

// The comments the settings file at path opens with; empty when there is
// none or no readable file (a save then writes the settings alone).
std::string opening_comments_of(const char* path) {
    const NamedFile file = NamedFile::open(path, FileNaming{"", kMaxSettingsTextBytes, ""}, nullptr, nullptr);
    std::string text;
    if (!file.isOpen() || !file.readAll(&text)) {
        return {};
    }
    return settings_opening_comments(text);
}

} // namespace

bool Document::writeFile(const char* path) {
    std::string text;
    if (!path || !writeText(&text)) {
        KAVO_LOG_ERROR("Failed to save config to file: %s", path ? path : "");
        return false;
    }
    if (path::exists(path)) {
        text.insert(0, opening_comments_of(path));
    }
    if (!write_entire_file(path, text)) {
        KAVO_LOG_ERROR("Failed to save config to file: %s", path ? path : "");
        return false;
    }
    return true;
}

void report_refused_file(Document& document) {
    KAVO_LOG_ERROR("Failed to load config file: %s", document.source().c_str());
    const config_setting_t* config = config_setting_get_member(document.root(), "config");
    if (config == nullptr) {
        KAVO_LOG_ERROR("%s: no \"config\" group (an empty file, or not a settings file)",
                       document.source().c_str());
    } else if (!config_setting_is_group(config)) {
        KAVO_LOG_ERROR("%s: \"config\" is not a group", document.source().c_str());
    }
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
