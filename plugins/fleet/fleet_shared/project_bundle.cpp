#include "fleet_shared/project_bundle.h"

#include "json/json_reader.h"

#include <zstd.h>

#include <memory>

namespace fleet_shared {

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

bool read_files(JsonReader& r, std::vector<std::pair<std::vector<std::uint8_t>, std::string>>& out) {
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
        for (;;) {
            if (!r.next(t))
                return false;
            if (t == Token::EndArray)
                break;
            if (t != Token::Number)
                return fail_type(r, t, "u8");
            std::uint64_t v;
            if (!r.number_as_unsigned(255, v))
                return false;
            file.first.push_back(static_cast<std::uint8_t>(v));
        }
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
        out.push_back(std::move(file));
    }
}

bool read_object(JsonReader& r, Project& out) {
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
                                     : read_files(r, out.other_files);
        if (!ok)
            return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!seen[i])
            return r.fail(std::string("missing field `") + kNames[i] + "`");
    return true;
}

bool read_array(JsonReader& r, Project& out) {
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
                                 : read_files(r, out.other_files);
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

std::string too_large(std::size_t max_document) {
    return "Project document larger than " + std::to_string(max_document >> 20) + " MiB";
}

} // namespace

std::string project_document(const Project& project) {
    std::string out;
    std::size_t bytes = 0;
    for (const auto& file : project.other_files)
        bytes += file.first.size() * 4 + file.second.size() + 8;
    out.reserve(project.project.size() + project.remote_zirodava.size() + bytes + 64);
    out += "{\"remote_zirodava\":";
    json::append_json_string(out, project.remote_zirodava);
    out += ",\"project\":";
    json::append_json_string(out, project.project);
    out += ",\"other_files\":[";
    for (std::size_t i = 0; i < project.other_files.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "[[";
        const auto& content = project.other_files[i].first;
        for (std::size_t k = 0; k < content.size(); ++k) {
            if (k > 0)
                out += ',';
            char digits[4];
            int n = 0;
            unsigned v = content[k];
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v > 0);
            while (n > 0)
                out += digits[--n];
        }
        out += "],";
        json::append_json_string(out, project.other_files[i].second);
        out += ']';
    }
    out += "]}";
    return out;
}

std::variant<std::vector<std::uint8_t>, std::string> encode_project_bundle(const Project& project) {
    const std::string document = project_document(project);
    std::vector<std::uint8_t> out(ZSTD_compressBound(document.size()));
    const std::size_t n =
        ZSTD_compress(out.data(), out.size(), document.data(), document.size(), kProjectCompressionLevel);
    if (ZSTD_isError(n))
        return std::string("Zstandard compression failed: ") + ZSTD_getErrorName(n);
    out.resize(n);
    return out;
}

std::variant<Project, std::string> parse_project_document(std::string_view document) {
    JsonReader r(document, 128);
    Project project;
    Token t;
    bool ok = r.next(t);
    if (ok) {
        if (t == Token::BeginObject)
            ok = read_object(r, project);
        else if (t == Token::BeginArray)
            ok = read_array(r, project);
        else
            ok = fail_type(r, t, "struct Project");
    }
    if (ok)
        ok = r.next(t); // only white space may follow
    if (!ok)
        return r.error().text();
    return project;
}

std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         std::size_t max_document) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx)
        return std::string("Zstandard decompression failed: out of memory");
    std::string document;
    ZSTD_inBuffer in{bundle.data(), bundle.size(), 0};
    std::size_t last = 0;
    while (in.pos < in.size) {
        if (document.size() >= max_document)
            return too_large(max_document);
        const std::size_t grow = std::min<std::size_t>(std::max<std::size_t>(document.size(), 1 << 16),
                                                       max_document - document.size());
        const std::size_t start = document.size();
        document.resize(start + grow);
        ZSTD_outBuffer out{document.data() + start, grow, 0};
        last = ZSTD_decompressStream(dctx.get(), &out, &in);
        document.resize(start + out.pos);
        if (ZSTD_isError(last))
            return std::string("Zstandard decompression failed: ") + ZSTD_getErrorName(last);
    }
    // Output the decoder still holds once the input is used up.
    while (last != 0) {
        if (document.size() >= max_document)
            return too_large(max_document);
        const std::size_t start = document.size();
        const std::size_t grow = std::min<std::size_t>(1 << 16, max_document - start);
        document.resize(start + grow);
        ZSTD_outBuffer out{document.data() + start, grow, 0};
        const std::size_t before = in.pos;
        last = ZSTD_decompressStream(dctx.get(), &out, &in);
        document.resize(start + out.pos);
        if (ZSTD_isError(last))
            return std::string("Zstandard decompression failed: ") + ZSTD_getErrorName(last);
        if (out.pos == 0 && in.pos == before && last != 0)
            return std::string("Zstandard decompression failed: truncated input");
    }
    return parse_project_document(document);
}

} // namespace fleet_shared
