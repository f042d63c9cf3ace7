#include "resources/resources.h"

#include <cstdio>
#include <cstring>

#include "resources/embedded_tables.h"
#include "utils/kavo_assert.h"

namespace {

using Kavo::embedded::EmbeddedEntry;
using Kavo::embedded::EmbeddedTable;

void require(const void* pointer, const char* message) {
    if (pointer == nullptr) {
        dump_core_and_abort(message);
    }
}

// Entries are sorted by name length: compare only names of the same length.
const EmbeddedEntry* lookup(const EmbeddedTable& table, const char* name) {
    const std::size_t length = std::strlen(name);
    std::uint32_t lo = 0;
    std::uint32_t hi = table.count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (table.entries[mid].nameLength < length) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    for (std::uint32_t i = lo; i < table.count && table.entries[i].nameLength == length; ++i) {
        if (std::memcmp(table.entries[i].name, name, length) == 0) {
            return &table.entries[i];
        }
    }
    return nullptr;
}

[[noreturn]] void not_embedded(const char* kind, const char* name) {
    char message[512];
    std::snprintf(message, sizeof(message),
                  "internal error: entered unreachable code: no embedded %s named \"%s\"", kind, name);
    dump_core_and_abort(message);
}

struct Calibration {
    const char* name;
    const char* config;
};

const Calibration kCalibrations[] = {
    {"Orlaco 120", "config:{global_position:[0.0,0.0,0.0];global_rotation:[1.0,0.0,0.0,0.0];views:({no:1;k:["
                   "1.517306,0.030432,-"
                   "0.11934,0.17827,-0.085357];offset:[0.002902,-0.012152];position:[-0.0,-0.0,0.0];rotation:"
                   "[1.0,0.0,0.0,0.0];"
                   "max_theta:1.84;color_gain:[1.0,1.0,1.0];color_gain_drag_lock:false;});};"},
    {"Orlaco 180", "config:{global_position:[0.0,0.0,0.0];global_rotation:[1.0,0.0,0.0,0.0];views:({no:1;k:["
                   "0.922607,0.001246,-"
                   "0.032412,0.019016,-0.015016];offset:[-0.004364,0.053154];position:[0.0,0.0,0.0];rotation:"
                   "[1.0,0.0,0.0,0.0];"
                   "max_theta:1.98;color_gain:[1.0,1.0,1.0];color_gain_drag_lock:false;});};"},
    {"Orlaco 90", "config:{global_position:[0.0,0.0,0.0];global_rotation:[1.0,0.0,0.0,0.0];views:({no:1;k:[1."
                  "720595,-0.034926,"
                  "0.182562,-0.316676,0.180781];offset:[-0.022921,0.016238];position:[0.0,0.0,0.0];rotation:["
                  "1.0,0.0,0.0,0.0];"
                  "max_theta:3.15;color_gain:[1.0,1.0,1.0];color_gain_drag_lock:false;});};"},
};
constexpr std::int32_t kCalibrationCount = 3;

const Calibration& calibration_at(std::int32_t index) {
    if (index < 0 || index >= kCalibrationCount) {
        char message[128];
        std::snprintf(message, sizeof(message), "index out of bounds: the len is %d but the index is %d",
                      kCalibrationCount, index);
        dump_core_and_abort(message);
    }
    return kCalibrations[index];
}

} // namespace

namespace resources {

const std::uint8_t* find_resource(const char* resource_name, std::uint32_t* size) {
    require(resource_name, "assertion failed: !resource_name.is_null()");
    require(size, "assertion failed: !size.is_null()");
    const EmbeddedEntry* e = lookup(Kavo::embedded::filesTable, resource_name);
    if (e == nullptr) {
        not_embedded("resource", resource_name);
    }
    *size = e->size;
    return e->data;
}

const std::uint8_t* try_find_resource(const char* resource_name, std::uint32_t* size) {
    require(resource_name, "assertion failed: !resource_name.is_null()");
    require(size, "assertion failed: !size.is_null()");
    const EmbeddedEntry* e = lookup(Kavo::embedded::filesTable, resource_name);
    *size = e ? e->size : 0;
    return e ? e->data : nullptr;
}

} // namespace resources

namespace models {

const float* find_model(const char* model_name, std::uint32_t* size) {
    require(model_name, "assertion failed: !model_name.is_null()");
    require(size, "assertion failed: !size.is_null()");
    const EmbeddedEntry* e = lookup(Kavo::embedded::modelsTable, model_name);
    if (e == nullptr) {
        not_embedded("model", model_name);
    }
    *size = e->size;
    return reinterpret_cast<const float*>(e->data);
}

} // namespace models

namespace shaders {

void find_shader(const char* shader_name, const char** source_out, const char** full_path_out) {
    require(shader_name, "assertion failed: !shader_name.is_null()");
    require(source_out, "assertion failed: !source_out.is_null()");
    require(full_path_out, "assertion failed: !full_path_out.is_null()");
    const EmbeddedEntry* e = lookup(Kavo::embedded::shadersTable, shader_name);
    *source_out = e ? reinterpret_cast<const char*>(e->data) : nullptr;
    *full_path_out = e ? e->sourcePath : nullptr;
}

} // namespace shaders

namespace calibrations {
std::int32_t calibration_count() {
    return kCalibrationCount;
}
const char* calibration_name(std::int32_t index) {
    return calibration_at(index).name;
}
const char* calibration_config(std::int32_t index) {
    return calibration_at(index).config;
}
} // namespace calibrations

namespace Kavo {

Slice<const u8> get_resource(const char* name) {
    std::uint32_t size = 0;
    const std::uint8_t* data = resources::find_resource(name, &size);
    return {data, static_cast<i32>(size)};
}

Slice<const r32> get_model(const char* name) {
    std::uint32_t size = 0;
    const float* data = models::find_model(name, &size);
    return {data, static_cast<i32>(size)};
}

ShaderSource get_shader_source(const char* name) {
    ShaderSource s;
    shaders::find_shader(name, &s.source, &s.fullPath);
    return s;
}

} // namespace Kavo
