// Radiance HDR (RGBE) pictures, one scanline at a time, each pixel mapped
// straight to 8 bits as other readers show them (gamma 2.2, scale 1): no
// floating-point picture is ever made.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/texture/image_decode.h"

namespace Kavo {

namespace {

// The 8-bit value of mantissa m with exponent e: (m * 2^(e - 136))^(1 / 2.2).
struct RadianceTable {
    // Indexed by exponent first, then mantissa. Row 0 keeps the zeros of the initialiser because
    // the loop starts at exponent 1, so a pixel of exponent 0 comes out black whatever its
    // mantissas.
    std::array<std::array<u8, 256>, 256> value{};
    RadianceTable() {
        for (int e = 1; e < 256; ++e) {
            for (int m = 0; m < 256; ++m) {
                // For m = 128 and e = 129 linear is 1, z is 255.5 and the clamp gives 255; for e =
                // 128 linear is 0.5, z about 186.6 and the cast cuts it to 186.
                const float linear = static_cast<float>(m) * std::ldexp(1.0f, e - 136);
                const float z = std::pow(linear, 1.0f / 2.2f) * 255.0f + 0.5f;
                value[static_cast<size_t>(e)][static_cast<size_t>(m)] =
                    static_cast<u8>(std::clamp(z, 0.0f, 255.0f));
            }
        }
    }
};

const RadianceTable& radiance_table() {
    static const RadianceTable table;
    return table;
}

class Reader {
public:
    Reader(const u8* data, i64 size) : p_(data), end_(data + size) {}
    // The newline is consumed but not stored. False when the data ends before a newline or the
    // line passes 1025 bytes, which bounds the string on binary data.
    bool line(std::string* out) {
        out->clear();
        while (p_ < end_ && *p_ != '\n') {
            if (out->size() > 1024) {
                return false;
            }
            out->push_back(static_cast<char>(*p_++));
        }
        if (p_ == end_) {
            return false;
        }
        ++p_;
        return true;
    }
    // All or nothing: the length is compared with what is left before p_ moves, so a failed read
    // consumes nothing.
    bool bytes(u8* to, size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) {
            return false;
        }
        std::memcpy(to, p_, n);
        p_ += n;
        return true;
    }
    bool byte(u8* to) { return bytes(to, 1); }

private:
    const u8* p_;
    const u8* end_;
};

// One scanline of width RGBE pixels: run-length coded per component (when
// it starts with 2, 2 and the width) or flat.
bool read_scanline(Reader& in, i32 width, u8* rgbe, bool* flat, std::string* error) {
    // The length field of a coded scanline has 15 bits, hence the upper bound. Once flat is set it
    // holds for the rest of the picture, so a later row whose first pixel happens to start with 2,
    // 2 is not taken for a coded one.
    if (*flat || width < 8 || width >= 32768) {
        if (!in.bytes(rgbe, static_cast<size_t>(width) * 4)) {
            *error = "the file ends inside the picture";
            return false;
        }
        return true;
    }
    u8 head[4];
    if (!in.bytes(head, 4)) {
        *error = "the file ends inside the picture";
        return false;
    }
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) {
        // An uncompressed file: these are the first pixel's bytes.
        *flat = true;
        // The four bytes are already consumed, so they are put back as pixel 0 and only width - 1
        // pixels are read: for width 8, 4 + 28 bytes.
        std::memcpy(rgbe, head, 4);
        if (!in.bytes(rgbe + 4, static_cast<size_t>(width - 1) * 4)) {
            *error = "the file ends inside the picture";
            return false;
        }
        return true;
    }
    // High byte first: 5 and 0 give 5 * 256 = 1280.
    if (((head[2] << 8) | head[3]) != width) {
        *error = "a scanline of another width";
        return false;
    }
    // The components come one after another, a whole row of each; writing at x * 4 + c interleaves
    // them again.
    for (int c = 0; c < 4; ++c) {
        for (i32 x = 0; x < width;) {
            u8 count = 0;
            if (!in.byte(&count)) {
                *error = "the file ends inside the picture";
                return false;
            }
            // A count of 131 repeats the next byte 3 times, a count of 3 is followed by 3 separate
            // bytes, and 128 still means 128 separate bytes.
            const bool run = count > 128;
            const i32 n = run ? count - 128 : count;
            // Keeps the writes below inside the row: a run may not cross into the next component.
            if (n == 0 || n > width - x) {
                *error = "a damaged scanline";
                return false;
            }
            for (i32 k = 0; k < n; ++k, ++x) {
                if ((k == 0 || !run) &&
                    !in.byte(&rgbe[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)])) {
                    *error = "the file ends inside the picture";
                    return false;
                }
                // Copies the pixel before, which exists because k > 0 means x has already
                // advanced.
                if (run && k > 0) {
                    rgbe[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] =
                        rgbe[static_cast<size_t>(x - 1) * 4 + static_cast<size_t>(c)];
                }
            }
        }
    }
    return true;
}

} // namespace

bool decode_radiance(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                     std::string* error) {
    Reader in(data, size);
    std::string line;
    bool rgbe = false;
    if (!in.line(&line)) {
        *error = "not a Radiance picture";
        return false;
    }
    // Header lines up to an empty one; the format must be RGBE.
    for (;;) {
        if (!in.line(&line)) {
            *error = "damaged Radiance header";
            return false;
        }
        if (line.empty()) {
            break;
        }
        if (line.rfind("FORMAT=", 0) == 0) {
            rgbe = line == "FORMAT=32-bit_rle_rgbe";
            if (!rgbe) {
                *error = "Radiance pictures of " + line.substr(7) + " are not read";
                return false;
            }
        }
    }
    int width = 0;
    int height = 0;
    char tail = 0;
    // Exactly 2 means both numbers were read and nothing follows them; a trailing character would
    // fill tail and make it 3.
    if (!rgbe || !in.line(&line) || std::sscanf(line.c_str(), "-Y %d +X %d%c", &height, &width, &tail) != 2) {
        *error = "Radiance picture without its format or of an unsupported orientation";
        return false;
    }
    if (!rows->begin(width, height, error)) {
        return false;
    }
    const i32 channels = request.channels;
    const RadianceTable& table = radiance_table();
    // Allocated after begin has accepted the size, so a refused header costs no line buffer.
    std::vector<u8> rgbeLine(static_cast<size_t>(width) * 4);
    bool flat = false;
    for (i32 y = 0; y < height; ++y) {
        if (!read_scanline(in, width, rgbeLine.data(), &flat, error)) {
            return false;
        }
        u8* row = rows->row(y);
        for (i32 x = 0; x < width; ++x) {
            const u8* p = &rgbeLine[static_cast<size_t>(x) * 4];
            // The three colours share one exponent, so its table row is picked once per pixel.
            const auto& byExponent = table.value[p[3]];
            u8* o = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
            o[0] = byExponent[p[0]];
            o[1] = byExponent[p[1]];
            o[2] = byExponent[p[2]];
            if (channels == 4) {
                o[3] = 255;
            }
        }
        if (!rows->done(y, error)) {
            return false;
        }
    }
    return rows->finish(error);
}

} // namespace Kavo
