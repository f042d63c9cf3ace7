#pragma once
// Model files the program tests hand the program: a glTF of one triangle
// whose buffer and picture are named by the test, and its buffer's bytes.

#include <string>

namespace Kavo::test {

// One triangle's three float positions (36 bytes), the buffer triangle_gltf reads.
inline std::string triangle_bytes() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions);
}

// One triangle (three float positions, 36 bytes) from the buffer at
// bufferUri, textured by the picture at imageUri unless that is empty.
inline std::string triangle_gltf(const std::string& bufferUri, const std::string& imageUri) {
    std::string primitive = R"({"attributes":{"POSITION":0})";
    std::string textures;
    if (!imageUri.empty()) {
        primitive += R"(,"material":0)";
        textures = R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                   R"("textures":[{"source":0}],"images":[{"uri":")" + imageUri + R"("}])";
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[)" + primitive + R"(}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
           R"("buffers":[{"byteLength":36,"uri":")" + bufferUri + R"("}])" + textures + "}";
}

} // namespace Kavo::test
