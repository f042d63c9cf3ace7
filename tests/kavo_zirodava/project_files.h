#pragma once
// Files the program tests hand the real program: projects of a few entities
// (and, through utils/picture_files.h, pictures small on disk and large decoded).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "kavo_zirodava/filled_project.h"
#include "utils/picture_files.h"
#include "utils/types.h"

namespace Kavo::test {

inline void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A project whose one scene holds the given entities, saved at path (see
// project_of for smallOutput).
inline void write_project(const std::string& path, const std::vector<Config::EntitySettings>& entities,
                          bool smallOutput = false) {
    ASSERT_TRUE(project_of(entities, smallOutput).save(path.c_str(), true)) << path;
}

inline Config::EntitySettings entity_of(Config::EntityType type, const std::string& id) {
    Config::EntitySettings e;
    e.type = type;
    e.id = id;
    return e;
}

inline Config::EntitySettings image_entity(const std::string& picture) {
    Config::EntitySettings e = entity_of(Config::EntityType::image, picture);
    e.typeData.image.texture = picture;
    return e;
}

inline Config::EntitySettings gltf_entity(const std::string& file) {
    Config::EntitySettings e = entity_of(Config::EntityType::gltf_model, file);
    e.typeData.gltf_model.file = file;
    return e;
}

// One triangle's three float positions (36 bytes), the buffer triangle_gltf reads.
inline std::string triangle_bytes() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions);
}

// One triangle (three float positions, 36 bytes) from the start of the
// buffer at bufferUri (of bufferLength bytes), textured by the picture at
// imageUri unless that is empty; extraBuffers (",{...},{...}") follow the
// first buffer.
inline std::string triangle_gltf(const std::string& bufferUri, const std::string& imageUri,
                                 u64 bufferLength = 36, const std::string& extraBuffers = "") {
    std::string primitive = R"({"attributes":{"POSITION":0})";
    std::string textures;
    if (!imageUri.empty()) {
        primitive += R"(,"material":0)";
        textures = R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                   R"("textures":[{"source":0}],"images":[{"uri":")" +
                   imageUri + R"("}])";
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[)" +
           primitive +
           R"(}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
           R"("buffers":[{"byteLength":)" +
           std::to_string(bufferLength) + R"(,"uri":")" + bufferUri + R"("})" + extraBuffers + "]" +
           textures + "}";
}

} // namespace Kavo::test
