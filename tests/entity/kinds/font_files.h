#pragma once
// Font files for the font tests: the DejaVu faces of fonts-dejavu-core,
// TrueType collections made from them, and folders to put them in.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/temp_folder.h"
#include "utils/types.h"

namespace Kavo::test {

inline const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

inline u32 be32(const std::vector<u8>& b, size_t at) {
    return (u32{b[at]} << 24) | (u32{b[at + 1]} << 16) | (u32{b[at + 2]} << 8) | u32{b[at + 3]};
}
inline void put_be32(std::vector<u8>* b, size_t at, u32 v) {
    (*b)[at] = static_cast<u8>(v >> 24);
    (*b)[at + 1] = static_cast<u8>(v >> 16);
    (*b)[at + 2] = static_cast<u8>(v >> 8);
    (*b)[at + 3] = static_cast<u8>(v);
}

// A TrueType collection of `faces` faces, all the same single-face file.
inline std::vector<u8> make_collection(const std::vector<u8>& ttf, u32 faces) {
    const u32 header = 12 + 4 * faces;
    std::vector<u8> out(header, 0);
    out[0] = 't';
    out[1] = 't';
    out[2] = 'c';
    out[3] = 'f';
    put_be32(&out, 4, 0x00010000);
    put_be32(&out, 8, faces);
    for (u32 i = 0; i < faces; ++i) {
        put_be32(&out, 12 + 4 * i, header);
    }
    std::vector<u8> font = ttf;
    const u32 tables = (u32{font[4]} << 8) | font[5];
    for (u32 t = 0; t < tables; ++t) {
        const size_t at = 12 + 16 * t + 8;
        put_be32(&font, at, be32(font, at) + header);
    }
    out.insert(out.end(), font.begin(), font.end());
    return out;
}

// Where the table with the tag starts in a single-face file (0 when absent).
inline size_t table_start(const std::vector<u8>& ttf, const char* tag) {
    const u32 tables = (u32{ttf[4]} << 8) | ttf[5];
    for (u32 t = 0; t < tables; ++t) {
        const size_t record = 12 + 16 * t;
        if (ttf[record] == tag[0] && ttf[record + 1] == tag[1] && ttf[record + 2] == tag[2] &&
            ttf[record + 3] == tag[3]) {
            return be32(ttf, record + 8);
        }
    }
    return 0;
}

inline void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh empty folder under the system's temporary folder, removed when the
// test process ends.
inline std::string make_font_dir(const char* tag) {
    const std::string dir = make_process_temp_folder(tag);
    EXPECT_FALSE(dir.empty()) << "no temporary folder";
    return dir;
}

} // namespace Kavo::test
