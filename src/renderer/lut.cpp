#include "renderer/lut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "utils/chrono.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Spaces, tabs, CR and LF off both ends (inner spacing kept).
std::string trim_ends(const std::string& line) {
    const char* ws = " \t\r\n";
    const size_t first = line.find_first_not_of(ws);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = line.find_last_not_of(ws);
    return line.substr(first, last - first + 1);
}

bool starts_with(const std::string& text, const char* keyword) {
    return text.compare(0, std::strlen(keyword), keyword) == 0;
}

// "%f %f %f" over the text; the count of numbers read.
i32 scan_three(const char* text, r32 v[3]) {
    const int n = std::sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]);
    return n < 0 ? 0 : n;
}

const char* check_domain(const std::string& rest, r32 expected, const char* invalid, const char* unsupported) {
    r32 v[3] = {0, 0, 0};
    if (scan_three(rest.c_str(), v) < 3) {
        return invalid;
    }
    for (r32 x : v) {
        if (x != expected) {
            return unsupported;
        }
    }
    return nullptr;
}

} // namespace

namespace {

// One line of a .cube text (without its line feed) into *out; null, or the
// message of the problem. *haveSize: LUT_3D_SIZE was read.
const char* parse_cube_line(const std::string& text, bool* haveSizeFlag, LutData* out) {
    bool& haveSize = *haveSizeFlag;
    const std::string line = trim_ends(text);
    if (line.empty() || line[0] == '#' || starts_with(line, "TITLE")) {
        return nullptr;
    }
    if (starts_with(line, "LUT_3D_SIZE")) {
        if (haveSize) {
            return "Found size twice";
        }
        i32 size = 0;
        const std::string rest = trim_ends(line.substr(11));
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos || !str_parse_int(rest, &size)) {
            return "Failed to parse lut size";
        }
        if (size < 0 || size > kLutMaxSize) {
            return "Got invalid lut size";
        }
        out->size = size;
        haveSize = true;
        // Room for the whole table at once: growing it line by line
        // would hold it twice while it moves.
        out->data.reserve(3 * static_cast<size_t>(size) * static_cast<size_t>(size) * static_cast<size_t>(size));
        return nullptr;
    }
    if (starts_with(line, "DOMAIN_MIN")) {
        return check_domain(line.substr(10), 0.0f, "Got invalid DOMAIN_MIN", "Got unsupported DOMAIN_MIN");
    }
    if (starts_with(line, "DOMAIN_MAX")) {
        return check_domain(line.substr(10), 1.0f, "Got invalid DOMAIN_MAX", "Got unsupported DOMAIN_MAX");
    }
    if (!haveSize) {
        return "Didn't find LUT_3D_SIZE";
    }
    r32 v[3] = {0, 0, 0};
    if (scan_three(line.c_str(), v) < 3) {
        return "Got invalid line";
    }
    // More entries than the size allows can never become a table: stop
    // before a hostile file grows the list without bound.
    const u64 expected =
        3ull * static_cast<u64>(out->size) * static_cast<u64>(out->size) * static_cast<u64>(out->size);
    if (out->data.size() + 3 > expected) {
        return "Invalid data length";
    }
    out->data.insert(out->data.end(), v, v + 3);
    return nullptr;
}

const char* finish_cube_lut(bool haveSize, const LutData& out) {
    if (!haveSize) {
        return "Didn't find LUT_3D_SIZE";
    }
    const u64 expected = 3ull * static_cast<u64>(out.size) * static_cast<u64>(out.size) * static_cast<u64>(out.size);
    return out.data.size() != expected ? "Invalid data length" : nullptr;
}

constexpr const char* kNotCubeText = "no .cube text (it holds NUL bytes)";

// A .cube file is read a piece at a time, its lines parsed as they come:
// the peak is the table and one piece, never the whole text as well.
constexpr size_t kLutReadPieceBytes = size_t{1} << 20;

// The table of the file through the opener of named files; null, or the
// message of the first problem. *read false: the file was not read (missing,
// refused and named by the opener, or a failed read).
const char* parse_cube_lut_file(const NamedFile& file, LutData* out, bool* read) {
    *read = true;
    out->size = 0;
    out->data.clear();
    bool haveSize = false;
    std::string piece(static_cast<size_t>(std::min<u64>(file.size(), kLutReadPieceBytes)), '\0');
    std::string line;
    for (u64 at = 0; at < file.size(); at += piece.size()) {
        piece.resize(static_cast<size_t>(std::min<u64>(file.size() - at, kLutReadPieceBytes)));
        if (!file.readAt(at, piece.data(), piece.size())) {
            *read = false;
            return "Error reading lut";
        }
        // A .cube file is text: a NUL says it is something else, before the
        // rest is read.
        if (at == 0 && std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
            return kNotCubeText;
        }
        size_t start = 0;
        for (size_t end; (end = piece.find('\n', start)) != std::string::npos; start = end + 1) {
            line.append(piece, start, end - start);
            if (const char* e = parse_cube_line(line, &haveSize, out)) {
                return e;
            }
            line.clear();
        }
        line.append(piece, start, std::string::npos);
    }
    if (const char* e = parse_cube_line(line, &haveSize, out)) {
        return e;
    }
    return finish_cube_lut(haveSize, *out);
}

} // namespace

const char* parse_cube_lut(const std::string& text, LutData* out) {
    out->size = 0;
    out->data.clear();
    bool haveSize = false;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (const char* e = parse_cube_line(text.substr(begin, end - begin), &haveSize, out)) {
            return e;
        }
        begin = end + 1;
    }
    return finish_cube_lut(haveSize, *out);
}

Lut::Lut(LutData data) : data_(std::move(data)) {
    const i32 n = data_.size;
    if (n <= 0) {
        return; // a size-0 table has no texture; renderers treat it as no table
    }
    texture_ = Texture3d::create({n, n, n}, TextureFormat::RGB32, TextureFilter::Linear, TextureWrap::ClampToEdge,
                                 TextureWrap::ClampToEdge);
    if (texture_.isValid()) {
        texture_.uploadFloats({data_.data.data(), static_cast<i32>(data_.data.size())});
    }
}

std::unique_ptr<Lut> Lut::create() {
    constexpr i32 n = 32;
    LutData data;
    data.size = n;
    data.data.reserve(3 * n * n * n);
    for (i32 b = 0; b < n; ++b) {
        for (i32 g = 0; g < n; ++g) {
            for (i32 r = 0; r < n; ++r) {
                data.data.push_back(static_cast<r32>(r) / n);
                data.data.push_back(static_cast<r32>(g) / n);
                data.data.push_back(static_cast<r32>(b) / n);
            }
        }
    }
    return fromData(std::move(data));
}

std::unique_ptr<Lut> Lut::fromData(LutData data) {
    return std::unique_ptr<Lut>(new Lut(std::move(data)));
}

std::unique_ptr<Lut> Lut::fromPath(const std::string& path) {
    const FileNaming naming{"lut", kMaxLutFileBytes, ""};
    LutData data;
    const char* error = nullptr;
    for (int attempt = 0;; ++attempt) {
        FileRefusal refusal = FileRefusal::none;
        const NamedFile file = NamedFile::open(path, naming, &refusal);
        if (!file.isOpen()) {
            if (refusal != FileRefusal::unreadable || attempt > 0) {
                if (attempt > 0) {
                    KAVO_LOG_ERROR("Error reading lut from file: \"%s\"", path.c_str());
                }
                return nullptr; // missing, or refused and named by the opener
            }
            // Another program may still be writing the file: one more try.
            time_sleep_ms(200);
            continue;
        }
        bool read = true;
        error = parse_cube_lut_file(file, &data, &read);
        if (read || attempt > 0) {
            break;
        }
        time_sleep_ms(200);
    }
    if (error == kNotCubeText) {
        log_file_refusal(naming, path + " is " + error);
        return nullptr;
    }
    if (error != nullptr) {
        KAVO_LOG_ERROR("%s", error);
        return nullptr;
    }
    // Its floats and its texture count as decoded pictures.
    const i64 bytes = 2 * static_cast<i64>(data.data.size() * sizeof(r32));
    PictureReservation reservation;
    std::string why;
    if (!reserve_decoded_picture(bytes, &reservation, &why)) {
        KAVO_LOG_ERROR("Lookup table \"%s\" not loaded: %s", path.c_str(), why.c_str());
        return nullptr;
    }
    std::unique_ptr<Lut> lut = fromData(std::move(data));
    lut->picture_ = std::move(reservation);
    return lut;
}

} // namespace Kavo
