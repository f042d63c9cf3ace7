#pragma once
// Data compiled into the program: fonts, images, models, GLSL sources and the
// built-in camera calibrations, looked up by exact, case-sensitive name.
// Nothing is read from disk at run time; returned pointers stay valid for the
// life of the process.

#include <cstdint>

#include "utils/types.h"

// --- Flat interface (NUL-terminated names, out-parameters) ---
namespace resources {
// Bytes of an embedded file ("DroidSans_Bold.ttf"); byte count to *size.
// A name that is not embedded ends the process with a message naming it.
const std::uint8_t* find_resource(const char* resource_name, std::uint32_t* size);
// Null (size 0) when the name is not embedded.
const std::uint8_t* try_find_resource(const char* resource_name, std::uint32_t* size);
} // namespace resources

namespace models {
// Little-endian floats of a model ("quad.vert"); float count to *size.
const float* find_model(const char* model_name, std::uint32_t* size);
} // namespace models

namespace shaders {
// GLSL text (no version line) and the absolute path the file had in the
// source tree. A name without an embedded source gives a null text and a null
// path: the shader loaders then read the file from disk.
void find_shader(const char* shader_name, const char** source_out, const char** full_path_out);
} // namespace shaders

namespace calibrations {
std::int32_t calibration_count();
const char* calibration_name(std::int32_t index);   // index 0..count-1, else the process ends
const char* calibration_config(std::int32_t index); // libconfig text of a camera rig
} // namespace calibrations

namespace Kavo {

struct ShaderSource {
    const char* source = nullptr; // null when not embedded
    const char* fullPath = nullptr;
};

Slice<const u8> get_resource(const char* name);
Slice<const r32> get_model(const char* name);
ShaderSource get_shader_source(const char* name);

} // namespace Kavo
