#pragma once
// glTF and GLB files made in code for the model tests, the fuzz seeds and the
// benchmark: a small writer (GltfWriter) and the named fixtures built with it.
//
// Geometry of the fixtures (all in model units, looking down -z):
// - quad: two triangles covering (-1, -1)..(1, 1) at z = 0, facing +z, u16
//   indices, an unlit material of base colour (1, 0, 0, 1) unless lit;
// - skinned strip: a 0.2 wide strip from y = 0 to y = 2 (rows at y = 0, 1, 2),
//   joint 0 at the origin, joint 1 at y = 1 (child of joint 0); the top row
//   follows joint 1, the middle row is shared half and half, the bottom row
//   follows joint 0; one linear rotation channel turns joint 1 about z from
//   0 to 90 degrees between t = 0 and t = 1.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/types.h"

namespace Kavo::test {

class GltfWriter {
public:
    GltfWriter();

    // Appends the bytes (4-aligned) to the binary buffer as one buffer view.
    int addView(const void* data, size_t size, int stride = 0);
    // componentType as in glTF (5126 float, 5123 u16, ...), type "VEC3" and the like.
    int addAccessor(int view, int componentType, size_t count, const char* type, size_t offset = 0);
    int addFloats(const std::vector<r32>& values, const char* type);
    int addU16(const std::vector<u16>& values);
    int addImage(const std::vector<u8>& png);           // in a buffer view
    int addImageUri(const std::string& uri);            // a file beside the model or a data URI
    int addTexture(int image, int sampler = -1);
    int addMaterial(nlohmann::json material);
    int addMesh(nlohmann::json primitives);
    int addNode(nlohmann::json node);

    nlohmann::json doc;
    std::vector<u8> bin;

    // JSON text; the buffer as the file `binUri` or, with an empty name, a data URI.
    std::string json(const std::string& binUri) const;
    std::vector<u8> glb() const;
};

// A GLB of the JSON text and the binary chunk (left out when empty), both padded.
std::vector<u8> glb_container(const std::string& json, const std::vector<u8>& bin);
// "data:<mime>;base64,<bytes>".
std::string base64_data_uri(const std::string& mime, const std::vector<u8>& bytes);
// Minimal PNG-looking bytes: the loader passes images on undecoded.
std::vector<u8> fake_png_bytes();

// A quad (see above) with its material; `png` empty gives no texture.
GltfWriter make_quad(bool unlit, const std::vector<u8>& png, bool imageInBuffer, const std::string& imageUri = {});
// The quad without NORMAL.
GltfWriter make_quad_without_normals();
// The quad with a sparse accessor moving vertex 2 (its top-right corner) to (2, 2, 0).
GltfWriter make_sparse_quad();
GltfWriter make_skinned_strip();
// One node with a cubic spline translation channel of two keys (t = 0 and 2):
// in-tangents p, s, values q, t, out-tangents r, u as given in the file.
GltfWriter make_cubic_spline();
// A triangle grid of about `triangles` triangles (u32 indices), for the benchmark.
GltfWriter make_grid(size_t triangles);

// The skinned strip's vertex positions at animation time t, computed on the CPU.
std::vector<r32> skinned_strip_positions(r32 t);

} // namespace Kavo::test
