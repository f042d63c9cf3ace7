#pragma once
// dome_calibration.bin: one direction (three f32) per desktop pixel of the
// dome output, and its PNG inspection images.
//
//   offset  size   field
//   0       4      u32 magic 0x1234BEEF (bytes EF BE 34 12), little-endian
//   4       4      i32 desktop width W
//   8       4      i32 desktop height H
//   12      12 N   N = W x H entries (x, y, z f32), entry py x W + px for
//                  desktop pixel (px, py) from the top-left, no row padding
//
// The file is exactly 12 + 12 N bytes. Inspection images sit next to it:
// base (the path with every ".bin" removed) + "_cam_" m "_" k ".png" and
// "_board_" m "_" k ".png" for monitor m and board position k (0 .. 2).

#include <string>
#include <utility>
#include <vector>

#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "utils/mutex.h"

namespace Kavo {

constexpr u32 kDomeCalibrationMagic = 0x1234BEEF;
constexpr i64 kDomeCalibrationHeaderBytes = 12;

// The calibration data: N entries, sized by the owner for its desktop.
using DomeCalibrationData = Mutex<std::vector<Vec3>>;

enum class DomeFileStatus : i32 {
    loaded = 0,
    too_short = 1,     // 12 bytes or fewer, also a missing file: silent
    bad_magic = 2,     // "Dome Calibration Load: Bad header magic"
    other_desktop = 3, // "Dome Calibration Load: Data does not match current monitor setup (%s)"
    size_mismatch = 4, // "Dome Calibration Load: Data size mismatch"
    not_regular = 5,   // a pipe, device or folder: "Dome Calibration Load: not a regular file (%s)"
};

// Checks a file's 12-byte header and its whole size (12 + 12 W H) for the
// desktop, before any entry is read.
DomeFileStatus check_dome_calibration_header(const u8* header, u64 size, Vec2i desktop);
// Checks the bytes in the reader's order; on success fills `entries` (W x H of them).
DomeFileStatus parse_dome_calibration(const u8* bytes, size_t size, Vec2i desktop, std::vector<Vec3>* entries);
// The file at path, checked as parse_dome_calibration checks bytes; only a
// file whose header and size fit is read past its header. A missing file is
// too_short; anything but a regular file (a pipe: never waited on) not_regular.
DomeFileStatus read_dome_calibration_file(const std::string& path, Vec2i desktop, std::vector<Vec3>* entries);
std::vector<u8> encode_dome_calibration(const std::vector<Vec3>& entries, Vec2i desktop);

// Fills the data (which must already hold W x H entries) and the RGB32 texture
// from the file; a failed load logs (except a short file) and changes neither.
bool load_calibration_data_from_disk(const std::string& path, DomeCalibrationData& data, Vec2i desktop,
                                     Texture& texture);
void save_calibration_data_to_disk(const std::string& path, DomeCalibrationData& data, Vec2i desktop);

// The .bin path without any ".bin": the inspection images' base name.
std::string dome_inspection_base(const std::string& binPath);
// (camera image name, board image name)
std::pair<std::string, std::string> dome_image_file_names(const std::string& base, i32 monitor, i32 position);
void delete_inspection_images(const std::string& base, i32 monitorCount);

// Three textures per monitor (board positions 0 .. 2).
using DomeInspectionTextures = std::vector<std::vector<Texture>>;
// True when at least one pair loaded; a file that exists but does not decode
// ends the load with false.
bool load_inspection_images(const std::string& base, i32 monitorCount, DomeInspectionTextures& captured,
                            DomeInspectionTextures& boards);
void save_inspection_images(const std::string& base, DomeInspectionTextures& captured, DomeInspectionTextures& boards);
// An 8-bit PNG written upright from rows stored bottom-up (texture order) when flip is set.
bool write_png_image(const std::string& path, i32 width, i32 height, i32 channels, const u8* pixels, i64 stride,
                     bool flip);

} // namespace Kavo
