#include "config/settings_text.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Kavo::Config {

namespace {

// Significant digits of libconfig's float output.
constexpr int kFloatPrecision = 15;

void indent(int depth, std::string* out) {
    if (depth > 1) {
        out->append(static_cast<size_t>((depth - 1) * kSettingsTabWidth), ' ');
    }
}

void append_float(double value, std::string* out) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kFloatPrecision);
    out->append(buffer, result.ptr);
    // A number without point or exponent gets ".0" so that it reads back as
    // a float ("nan" and "inf" too, as libconfig writes them).
    if (!std::memchr(buffer, '.', static_cast<size_t>(result.ptr - buffer)) &&
        !std::memchr(buffer, 'e', static_cast<size_t>(result.ptr - buffer))) {
        out->append(".0");
    }
}

void append_string(const char* text, std::string* out) {
    out->push_back('"');
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '\f':
            out->append("\\f");
            break;
        case '\t':
            out->append("\\t");
            break;
        default:
            if (c < ' ') {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out->append(escaped);
            } else {
                out->push_back(static_cast<char>(c));
            }
        }
    }
    out->push_back('"');
}

void append_value(const config_setting_t* setting, int depth, std::string* out);

void append_setting(const config_setting_t* setting, int depth, std::string* out) {
    indent(depth, out);
    if (const char* name = config_setting_name(setting)) {
        out->append(name);
        out->append(" : ");
    }
    append_value(setting, depth, out);
    if (depth > 0) {
        out->append(";\n");
    }
}

void append_sequence(const config_setting_t* setting, int depth, char open, char close, std::string* out) {
    out->push_back(open);
    out->push_back(' ');
    const int length = config_setting_length(setting);
    for (int i = 0; i < length; ++i) {
        append_value(config_setting_get_elem(setting, static_cast<unsigned>(i)), depth + 1, out);
        if (i < length - 1) {
            out->push_back(',');
        }
        out->push_back(' ');
    }
    out->push_back(close);
}

void append_value(const config_setting_t* setting, int depth, std::string* out) {
    const bool hex = config_setting_get_format(setting) == CONFIG_FORMAT_HEX;
    char buffer[32];
    switch (config_setting_type(setting)) {
    case CONFIG_TYPE_BOOL:
        out->append(config_setting_get_bool(setting) ? "true" : "false");
        break;
    case CONFIG_TYPE_INT:
        if (hex) {
            std::snprintf(buffer, sizeof buffer, "0x%X",
                          static_cast<unsigned>(config_setting_get_int(setting)));
            out->append(buffer);
        } else {
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, config_setting_get_int(setting));
            out->append(buffer, result.ptr);
        }
        break;
    case CONFIG_TYPE_INT64:
        if (hex) {
            std::snprintf(buffer, sizeof buffer, "0x%llXL",
                          static_cast<unsigned long long>(config_setting_get_int64(setting)));
            out->append(buffer);
        } else {
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, config_setting_get_int64(setting));
            out->append(buffer, result.ptr);
            out->push_back('L');
        }
        break;
    case CONFIG_TYPE_FLOAT:
        append_float(config_setting_get_float(setting), out);
        break;
    case CONFIG_TYPE_STRING:
        append_string(config_setting_get_string(setting), out);
        break;
    case CONFIG_TYPE_LIST:
        append_sequence(setting, depth, '(', ')', out);
        break;
    case CONFIG_TYPE_ARRAY:
        append_sequence(setting, depth, '[', ']', out);
        break;
    case CONFIG_TYPE_GROUP: {
        if (depth > 0) {
            out->append("{\n");
        }
        const int length = config_setting_length(setting);
        for (int i = 0; i < length; ++i) {
            append_setting(config_setting_get_elem(setting, static_cast<unsigned>(i)), depth + 1, out);
        }
        indent(depth, out);
        if (depth > 0) {
            out->push_back('}');
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

void render_settings_text(const config_setting_t* root, std::string* out) {
    out->clear();
    append_setting(root, 0, out);
}

} // namespace Kavo::Config
