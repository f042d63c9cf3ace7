/*
 * Stores the calibration entries as a binary file and the inspection pictures as PNG files beside
 * it. The binary file is a 12-byte header (magic, width, height) followed by three floats per
 * desktop pixel, and check_dome_calibration_header() is the one gate that both the memory parser
 * and the file reader pass through. Loading replaces the shared entries and their texture together
 * under the data lock, and only after the whole file has been read. Pictures come in camera and
 * board pairs, whose names are built from the binary file's path, the monitor index and a board
 * position from 0 to 2.
 */
#include "processing/dome_calibration/dome_calibration_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/picture_limits.h"
#include "utils/path.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace Kavo {

namespace {

// Lowest byte first, whatever the machine's byte order or the pointer's alignment. The casts come
// before the shifts so that a high top byte does not shift into the sign of an int.
u32 read_u32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// The inverse of read_u32(): 1920 (0x780) is written as the bytes 80 07 00 00.
void put_u32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<u8>(v >> (8 * i)));
    }
}

// A side of zero or less counts as no entries; a negative one would otherwise turn into a huge
// size_t.
size_t entry_count(Vec2i desktop) {
    return desktop.x > 0 && desktop.y > 0 ? static_cast<size_t>(desktop.x) * static_cast<size_t>(desktop.y) : 0;
}

} // namespace

// Reads only the header bytes, while size is that of the whole file. The order of the tests
// decides which status is reported: a file from another desktop gives other_desktop even if its
// length is wrong as well.
DomeFileStatus check_dome_calibration_header(const u8* header, u64 size, Vec2i desktop) {
    // A header without entries is also too short, so an empty desktop never loads.
    if (header == nullptr || size <= static_cast<u64>(kDomeCalibrationHeaderBytes)) {
        return DomeFileStatus::too_short;
    }
    if (read_u32(header) != kDomeCalibrationMagic) {
        return DomeFileStatus::bad_magic;
    }
    const i32 w = static_cast<i32>(read_u32(header + 4));
    const i32 h = static_cast<i32>(read_u32(header + 8));
    if (w != desktop.x || h != desktop.y) {
        return DomeFileStatus::other_desktop;
    }
    // The division keeps 12 + 12 * n from wrapping. For 1920 x 1080, n is 2073600 and the file
    // must be exactly 24883212 bytes.
    const u64 n = entry_count(desktop);
    if (n > (UINT64_MAX - 12) / 12 || size != 12 + 12 * n) {
        return DomeFileStatus::size_mismatch;
    }
    return DomeFileStatus::loaded;
}

DomeFileStatus parse_dome_calibration(const u8* bytes, size_t size, Vec2i desktop,
                                      std::vector<Vec3>* entries) {
    const DomeFileStatus status = check_dome_calibration_header(bytes, size, desktop);
    if (status != DomeFileStatus::loaded) {
        return status;
    }
    const size_t n = entry_count(desktop);
    // With a null entries pointer the call only validates the bytes.
    if (entries != nullptr) {
        entries->resize(n);
        static_assert(sizeof(Vec3) == 12, "entries are three packed floats");
        // Copied rather than cast in place, because the bytes need not be aligned for floats. The
        // floats keep the machine's own byte order, unlike the header fields.
        std::memcpy(entries->data(), bytes + 12, 12 * n);
    }
    return DomeFileStatus::loaded;
}

std::vector<u8> encode_dome_calibration(const std::vector<Vec3>& entries, Vec2i desktop) {
    std::vector<u8> out;
    // Surplus entries are dropped and missing ones become zeros: 3 entries for a 2 x 2 desktop
    // give 12 + 36 bytes, padded to 60.
    const size_t n = std::min(entry_count(desktop), entries.size());
    out.reserve(12 + 12 * entry_count(desktop));
    put_u32(out, kDomeCalibrationMagic);
    put_u32(out, static_cast<u32>(desktop.x));
    put_u32(out, static_cast<u32>(desktop.y));
    const auto* p = reinterpret_cast<const u8*>(entries.data());
    out.insert(out.end(), p, p + 12 * n);
    out.resize(12 + 12 * entry_count(desktop), 0); // a short buffer still yields a whole file
    return out;
}

DomeFileStatus read_dome_calibration_file(const std::string& path, Vec2i desktop,
                                          std::vector<Vec3>* entries) {
    // The header and the file's size decide before the rest is read: a
    // foreign file of any size costs 12 bytes. Taken only as a regular file:
    // a named pipe would hold the open until a writer came, a device would
    // never end.
    std::FILE* file = platform::open_regular_file(path.c_str());
    // Other open failures, a missing file among them, are reported as too_short, which
    // load_calibration_data_from_disk() turns into false without logging.
    if (file == nullptr) {
        return errno == platform::kNotRegularFile || errno == EISDIR ? DomeFileStatus::not_regular
                                                                     : DomeFileStatus::too_short;
    }
    // A failed seek gives -1, which becomes size 0 below and ends as too_short.
    const std::int64_t fileSize =
        platform::file_seek(file, 0, SEEK_END) == 0 ? platform::file_tell(file) : std::int64_t{-1};
    platform::file_seek(file, 0, SEEK_SET);
    u8 header[kDomeCalibrationHeaderBytes] = {};
    const bool headerRead = std::fread(header, 1, sizeof header, file) == sizeof header;
    const u64 size = headerRead && fileSize > 0 ? static_cast<u64>(fileSize) : 0;
    DomeFileStatus status = check_dome_calibration_header(header, size, desktop);
    if (status == DomeFileStatus::loaded) {
        // Allocated only once the real file size has matched the desktop, so false dimensions in a
        // header cannot cause a large allocation.
        entries->resize(entry_count(desktop));
        static_assert(sizeof(Vec3) == 12, "entries are three packed floats");
        if (std::fread(entries->data(), 12, entries->size(), file) != entries->size()) {
            entries->clear();
            status = DomeFileStatus::size_mismatch; // shorter than it was a moment ago
        }
    }
    std::fclose(file);
    return status;
}

bool load_calibration_data_from_disk(const std::string& path, DomeCalibrationData& data, Vec2i desktop,
                                     Texture& texture) {
    if (!texture.isValid()) {
        dump_core_and_abort("load_calibration_data_from_disk: the data texture is not valid");
    }
    std::vector<Vec3> entries;
    // The file is read into a local vector before the lock is taken, so the worker is not held up
    // by the disk. Each failure below returns with the shared entries and the texture unchanged.
    const DomeFileStatus status = read_dome_calibration_file(path, desktop, &entries);
    auto guard = data.lock();
    switch (status) {
    case DomeFileStatus::loaded: break;
    case DomeFileStatus::too_short: return false;
    case DomeFileStatus::bad_magic: KAVO_LOG_ERROR("Dome Calibration Load: Bad header magic"); return false;
    case DomeFileStatus::other_desktop:
        KAVO_LOG_ERROR("Dome Calibration Load: Data does not match current monitor setup (%s)", path.c_str());
        return false;
    case DomeFileStatus::size_mismatch: KAVO_LOG_ERROR("Dome Calibration Load: Data size mismatch"); return false;
    case DomeFileStatus::not_regular:
        KAVO_LOG_ERROR("Dome Calibration Load: not a regular file (%s)", path.c_str());
        return false;
    }
    // The shared buffer keeps the size given to it at construction; a load may replace its
    // contents but not its length.
    if (guard->size() != entries.size()) {
        KAVO_LOG_ERROR("Dome Calibration Load: the calibration holds %zu entries, not %zu", guard->size(),
                       entries.size());
        return false;
    }
    *guard = std::move(entries);
    // The length counts floats, not entries: 2073600 entries are 6220800 floats.
    texture.uploadFloats(Slice<const r32>{reinterpret_cast<const r32*>(guard->data()),
                                          static_cast<i32>(guard->size() * 3)});
    return true;
}

void save_calibration_data_to_disk(const std::string& path, DomeCalibrationData& data, Vec2i desktop) {
    auto guard = data.lock();
    write_entire_file(path, encode_dome_calibration(*guard, desktop));
}

// Cuts ".bin" wherever it stands in the path, not just at the end: "dome_calibration.bin" gives
// "dome_calibration". Saving, loading and deleting must all use this base to find the same
// pictures.
std::string dome_inspection_base(const std::string& binPath) {
    std::string out = binPath;
    for (size_t at = out.find(".bin"); at != std::string::npos; at = out.find(".bin", at)) {
        out.erase(at, 4);
    }
    return out;
}

// Base "dome_calibration", monitor 1 and position 2 give "dome_calibration_cam_1_2.png" and
// "dome_calibration_board_1_2.png".
std::pair<std::string, std::string> dome_image_file_names(const std::string& base, i32 monitor, i32 position) {
    const std::string suffix = std::to_string(monitor) + "_" + std::to_string(position) + ".png";
    return {base + "_cam_" + suffix, base + "_board_" + suffix};
}

// Tries all three positions of each monitor, since a run may have left out some of them. Pictures
// of monitors from monitorCount upwards stay on disk.
void delete_inspection_images(const std::string& base, i32 monitorCount) {
    for (i32 m = 0; m < monitorCount; ++m) {
        for (i32 k = 0; k < 3; ++k) {
            const auto [cam, board] = dome_image_file_names(base, m, k);
            for (const std::string& name : {cam, board}) {
                if (is_file(name)) {
                    delete_file(name);
                }
            }
        }
    }
}

namespace {

// Decoded upright, stored bottom row first (texture order), through the
// shared picture decoder and its bounds.
bool load_png_texture(const std::string& path, Texture& out) {
    std::string bytes;
    std::string why;
    read_picture_file(path, FileNaming{"dome calibration picture", kMaxPictureFileBytes, ""}, &bytes, &why);
    // Set before decoding so that the log line has a reason even when there are no bytes to
    // decode.
    if (why.empty()) {
        why = "empty or unreadable file";
    }
    Texture texture;
    // The slice length is an i32, so a larger file must not reach the cast.
    if (!bytes.empty() && bytes.size() <= 0x7FFFFFFF) {
        texture = texture_from_picture({reinterpret_cast<const u8*>(bytes.data()), static_cast<i32>(bytes.size())}, 3,
                                       TextureFilter::LinearMipmap, TextureWrap::ClampToEdge,
                                       TextureWrap::ClampToEdge, true, &why);
    }
    if (!texture.isValid()) {
        KAVO_LOG_ERROR("Failed to load the dome calibration image %s (%s)", path.c_str(), why.c_str());
        return false;
    }
    // Assigned only on success; after a failure out still holds its previous texture.
    out = std::move(texture);
    return true;
}

// Guards the unchecked indexing in load_inspection_images(). A wrong shape is a caller's error,
// not bad input, so it aborts instead of returning false.
void check_tables(const DomeInspectionTextures& table, size_t monitors) {
    if (table.size() != monitors) {
        dump_core_and_abort("dome inspection images: one table entry per monitor expected");
    }
    for (const auto& entry : table) {
        if (entry.size() != 3) {
            dump_core_and_abort("dome inspection images: three textures per monitor expected");
        }
    }
}

} // namespace

bool load_inspection_images(const std::string& base, i32 monitorCount, DomeInspectionTextures& captured,
                            DomeInspectionTextures& boards) {
    check_tables(captured, static_cast<size_t>(monitorCount));
    check_tables(boards, static_cast<size_t>(monitorCount));
    bool any = false;
    for (i32 m = 0; m < monitorCount; ++m) {
        for (i32 k = 0; k < 3; ++k) {
            const auto [cam, board] = dome_image_file_names(base, m, k);
            Texture& c = captured[static_cast<size_t>(m)][static_cast<size_t>(k)];
            Texture& b = boards[static_cast<size_t>(m)][static_cast<size_t>(k)];
            // A missing pair is normal, for example for the GUI monitor or a position beyond the
            // option list. Both textures are cleared so that no picture of an earlier calibration
            // stays, nor half a pair.
            if (!is_file(cam) || !is_file(board)) {
                c = Texture();
                b = Texture();
                continue;
            }
            // A pair that exists but cannot be decoded ends the whole load with false, and later
            // table entries keep what they had.
            if (!load_png_texture(cam, c) || !load_png_texture(board, b)) {
                return false;
            }
            any = true;
        }
    }
    // True as soon as one complete pair was loaded; no pictures at all gives false.
    return any;
}

bool write_png_image(const std::string& path, i32 width, i32 height, i32 channels, const u8* pixels, i64 stride,
                     bool flip) {
    stbi_write_png_compression_level = 2; // inspection images: speed over size
    stbi_flip_vertically_on_write(flip ? 1 : 0);
    EncodedFile png;
    // The PNG is first built in memory, and && skips the save if encoding fails, so a failed
    // encode does not touch the file at path.
    const int ok = stbi_write_png_to_func(EncodedFile::append, &png, width, height, channels, pixels,
                                          static_cast<int>(stride)) != 0 &&
                   png.saveTo(path);
    stbi_flip_vertically_on_write(0);
    if (ok == 0) {
        KAVO_LOG_ERROR("Failed to write the image %s", path.c_str());
    }
    return ok != 0;
}

void save_inspection_images(const std::string& base, DomeInspectionTextures& captured, DomeInspectionTextures& boards) {
    const size_t monitors = std::min(captured.size(), boards.size());
    for (size_t m = 0; m < monitors; ++m) {
        for (size_t k = 0; k < 3 && k < captured[m].size() && k < boards[m].size(); ++k) {
            Texture& c = captured[m][k];
            Texture& b = boards[m][k];
            // Saved only as a pair, because loading ignores a picture whose partner is missing.
            if (!c.isValid() || !b.isValid()) {
                continue;
            }
            const auto [cam, board] = dome_image_file_names(base, static_cast<i32>(m), static_cast<i32>(k));
            for (auto& [texture, name] : {std::pair<Texture*, std::string>{&c, cam}, {&b, board}}) {
                // The channel count passed to the PNG writer is the bytes per pixel, which holds
                // for formats with one byte per channel.
                const i32 bpp = get_texture_format_bytes_per_pixel(texture->getFormat());
                const i32 w = texture->getWidth(), h = texture->getHeight();
                std::vector<u8> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
                texture->download(Slice<u8>{pixels.data(), static_cast<i32>(pixels.size())});
                // Rows are taken as tightly packed: 640 pixels of 3 bytes give a stride of 1920.
                // The flip turns the texture's bottom-first rows into an upright picture, the
                // reverse of load_png_texture().
                write_png_image(name, w, h, bpp, pixels.data(), static_cast<i64>(w) * bpp, true);
            }
        }
    }
}

} // namespace Kavo
