// The strict reader of the project document: members in any order,
// "plugins" for "other_files", other members skipped, or the three values as
// an array; errors name the line and column.
#include "fleet_shared/project_bundle_parts.h"

#include "json/json_reader.h"

namespace fleet_shared {

namespace bundle_detail {

namespace {

using json::JsonReader;
using json::Token;

const char* token_name(Token t) {
    switch (t) {
    case Token::BeginObject: return "map";
    case Token::BeginArray: return "sequence";
    case Token::String: return "string";
    case Token::Number: return "number";
    case Token::True:
    case Token::False: return "boolean";
    case Token::Null: return "null";
    default: return "end";
    }
}

bool fail_type(JsonReader& r, Token found, const std::string& expected) {
    return r.fail(std::string("invalid type: ") + token_name(found) + ", expected " + expected);
}

bool read_string(JsonReader& r, std::string& out) {
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::String)
        return fail_type(r, t, "a string");
    out = r.string();
    return true;
}

// A byte array's elements token by token, after its BeginArray.
bool read_byte_tokens(JsonReader& r, std::vector<std::uint8_t>& out) {
    out.clear();
    Token t;
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return true;
        if (t != Token::Number)
            return fail_type(r, t, "u8");
        std::uint64_t v;
        if (!r.number_as_unsigned(255, v))
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
}

bool read_files(JsonReader& r, std::vector<std::pair<std::vector<std::uint8_t>, std::string>>& out,
                bool quick, std::size_t max_document) {
    std::size_t held = 0;
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::BeginArray)
        return fail_type(r, t, "a sequence");
    out.clear();
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return true;
        if (t != Token::BeginArray)
            return fail_type(r, t, "a tuple of size 2");
        std::pair<std::vector<std::uint8_t>, std::string> file;
        if (!r.next(t))
            return false;
        if (t != Token::BeginArray)
            return fail_type(r, t, "a sequence of bytes");
        std::size_t length = 0;
        if (quick && read_compact_bytes(r.rest(), file.first, length))
            r.end_array_after(length);
        else if (!read_byte_tokens(r, file.first))
            return false;
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return r.fail("invalid length 1, expected a tuple of size 2");
        if (t != Token::String)
            return fail_type(r, t, "a string");
        file.second = r.string();
        if (!r.next(t))
            return false;
        if (t != Token::EndArray)
            return r.fail("invalid length 3, expected a tuple of size 2");
        held += kFileEntryCost + file.first.size() + file.second.size();
        if (held > max_document)
            return r.fail(held_too_much(max_document));
        out.push_back(std::move(file));
    }
}

bool read_object(JsonReader& r, Project& out, bool quick, std::size_t max_document) {
    bool seen[3] = {false, false, false};
    static const char* kNames[] = {"remote_zirodava", "project", "other_files"};
    Token t;
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndObject)
            break;
        const std::string& key = r.string();
        int index = -1;
        if (key == "remote_zirodava")
            index = 0;
        else if (key == "project")
            index = 1;
        else if (key == "other_files" || key == "plugins")
            index = 2;
        if (index < 0) {
            Token value;
            if (!r.next(value) || !r.skip(value))
                return false;
            continue;
        }
        if (seen[index])
            return r.fail(std::string("duplicate field `") + kNames[index] + "`");
        seen[index] = true;
        const bool ok = index == 0   ? read_string(r, out.remote_zirodava)
                        : index == 1 ? read_string(r, out.project)
                                     : read_files(r, out.other_files, quick, max_document);
        if (!ok)
            return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!seen[i])
            return r.fail(std::string("missing field `") + kNames[i] + "`");
    return true;
}

bool read_array(JsonReader& r, Project& out, bool quick, std::size_t max_document) {
    static constexpr const char* kWanted = "struct Project with 3 elements";
    for (int i = 0; i < 3; ++i) {
        // Peek for the end through a copy: the reader has no look-ahead.
        JsonReader probe = r;
        Token t;
        if (!probe.next(t))
            return r.next(t);
        if (t == Token::EndArray)
            return r.fail("invalid length " + std::to_string(i) + ", expected " + kWanted);
        const bool ok = i == 0 ? read_string(r, out.remote_zirodava)
                        : i == 1 ? read_string(r, out.project)
                                 : read_files(r, out.other_files, quick, max_document);
        if (!ok)
            return false;
    }
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::EndArray)
        return r.fail(std::string("trailing elements, expected ") + kWanted);
    return true;
}

} // namespace

std::string held_too_much(std::size_t max_document) {
    return "Project files larger than " + std::to_string(max_document >> 20) + " MiB once read";
}

std::string too_large(std::size_t max_document) {
    return "Project document larger than " + std::to_string(max_document >> 20) + " MiB";
}

std::variant<Project, std::string> parse_document(std::string_view document, bool quick, std::size_t max_document) {
    JsonReader r(document, 128);
    Project project;
    Token t;
    bool ok = r.next(t);
    if (ok) {
        if (t == Token::BeginObject)
            ok = read_object(r, project, quick, max_document);
        else if (t == Token::BeginArray)
            ok = read_array(r, project, quick, max_document);
        else
            ok = fail_type(r, t, "struct Project");
    }
    if (ok)
        ok = r.next(t); // only white space may follow
    if (!ok)
        return r.error().text();
    return project;
}

} // namespace bundle_detail

std::variant<Project, std::string> parse_project_document(std::string_view document) {
    return bundle_detail::parse_document(document, true);
}

std::variant<Project, std::string> parse_project_document_strictly(std::string_view document) {
    return bundle_detail::parse_document(document, false);
}

} // namespace fleet_shared
