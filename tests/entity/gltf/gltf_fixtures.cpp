/*
 * Writes glTF documents and their binary data in memory, then serialises them as JSON text or as a
 * GLB. The add functions append to two shared members, doc for the JSON and bin for the raw bytes,
 * and return the index of the new entry, which later calls store as a reference. So an entry is
 * added before whatever names it by its returned index, and the order of the calls fixes the
 * numbers in the finished file. The buffers entry is made when json() or glb() runs, because only
 * then is the size of bin final. The fixture builders on top of this return the writer itself, so
 * a caller can still edit doc before serialising.
 */
#include "entity/gltf/gltf_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace Kavo::test {

namespace {
// The values glTF uses in componentType for float, unsigned short, unsigned int and unsigned byte
// elements.
constexpr int kFloat = 5126, kU16 = 5123, kU32 = 5125, kU8 = 5121;

// Appends fill until the size is a multiple of 4: 5 bytes gain 3, while 8 bytes or none gain
// nothing.
void pad4(std::vector<u8>* bytes, u8 fill) {
    while (bytes->size() % 4 != 0) {
        bytes->push_back(fill);
    }
}

// Standard base64 (RFC 4648 alphabet with '+' and '/', padded) as data URIs use.
std::string data_uri_base64(const u8* p, size_t n) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // Packs up to three bytes into 24 bits, a missing one counting as 0, and cuts them into
        // four 6-bit alphabet indices. The single byte 0x4D gives v = 0x4D0000, indices 19 and 16,
        // then two pads: "TQ==".
        const u32 v = (u32{p[i]} << 16) | (i + 1 < n ? u32{p[i + 1]} << 8 : 0) | (i + 2 < n ? u32{p[i + 2]} : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Writes the low byte first whatever the host's byte order, since the numbers of a GLB are
// little-endian: 12 becomes 0C 00 00 00.
void put_u32(std::vector<u8>* out, u32 v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<u8>(v >> (8 * i)));
    }
}
} // namespace

GltfWriter::GltfWriter() {
    // These arrays exist from the start, so an untouched writer has an empty node list and addNode
    // can reach scene 0 at once. Images, textures, samplers, materials, skins and animations are
    // absent until something is added: push_back on a missing key turns it into an array.
    doc = {{"asset", {{"version", "2.0"}}},
           {"scene", 0},
           {"scenes", nlohmann::json::array({nlohmann::json{{"nodes", nlohmann::json::array()}}})},
           {"nodes", nlohmann::json::array()},
           {"meshes", nlohmann::json::array()},
           {"accessors", nlohmann::json::array()},
           {"bufferViews", nlohmann::json::array()}};
}

// Pads first and only then records bin.size() as the offset, so each view starts on a multiple of
// 4. The byteLength is the unpadded size: after a 3-byte view at 0 the next one starts at 4, and
// the first still says 3.
int GltfWriter::addView(const void* data, size_t size, int stride) {
    pad4(&bin, 0);
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
    // Without byteStride the elements are tightly packed, so 0 means the key is left out, not a
    // stride of zero.
    if (stride > 0) {
        view["byteStride"] = stride;
    }
    const u8* p = static_cast<const u8*>(data);
    bin.insert(bin.end(), p, p + size);
    doc["bufferViews"].push_back(view);
    return static_cast<int>(doc["bufferViews"].size() - 1);
}

// The count is in elements, not in components or bytes. A negative view leaves out bufferView,
// which in glTF means an accessor of zeros, the base a sparse accessor can be laid over. No min or
// max is written here; a caller that needs them adds them to doc.
int GltfWriter::addAccessor(int view, int componentType, size_t count, const char* type, size_t offset) {
    nlohmann::json a = {{"componentType", componentType}, {"count", count}, {"type", type}};
    if (view >= 0) {
        a["bufferView"] = view;
        a["byteOffset"] = offset;
    }
    doc["accessors"].push_back(a);
    return static_cast<int>(doc["accessors"].size() - 1);
}

int GltfWriter::addFloats(const std::vector<r32>& values, const char* type) {
    // Components per element; a type not named here counts as 16, which fits MAT4. Twelve floats
    // as VEC3 make 4 elements.
    const size_t n = std::strcmp(type, "SCALAR") == 0 ? 1 : std::strcmp(type, "VEC2") == 0 ? 2
                                                        : std::strcmp(type, "VEC3") == 0   ? 3
                                                        : std::strcmp(type, "VEC4") == 0   ? 4
                                                                                           : 16;
    const int view = addView(values.data(), values.size() * 4);
    const int a = addAccessor(view, kFloat, values.size() / n, type);
    // glTF asks for min and max on animation key times, which are scalars, and on positions, which
    // are VEC3. The type alone decides here, so normals get them too. The braces around lo make a
    // one-element array, the form glTF wants even for a scalar.
    if (std::strcmp(type, "SCALAR") == 0 && !values.empty()) {
        r32 lo = values[0], hi = values[0];
        for (r32 v : values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        doc["accessors"][static_cast<size_t>(a)]["min"] = {lo};
        doc["accessors"][static_cast<size_t>(a)]["max"] = {hi};
    }
    if (std::strcmp(type, "VEC3") == 0 && !values.empty()) {
        r32 lo[3] = {values[0], values[1], values[2]}, hi[3] = {values[0], values[1], values[2]};
        // The index modulo 3 picks x, y or z, so one pass over the flat list finds the bounds of
        // each component.
        for (size_t i = 0; i < values.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], values[i]);
            hi[i % 3] = std::max(hi[i % 3], values[i]);
        }
        doc["accessors"][static_cast<size_t>(a)]["min"] = {lo[0], lo[1], lo[2]};
        doc["accessors"][static_cast<size_t>(a)]["max"] = {hi[0], hi[1], hi[2]};
    }
    return a;
}

int GltfWriter::addU16(const std::vector<u16>& values) {
    const int view = addView(values.data(), values.size() * 2);
    return addAccessor(view, kU16, values.size(), "SCALAR");
}

// The bytes share bin with the geometry, so an image added before other data moves the offsets and
// the view numbers of what follows.
int GltfWriter::addImage(const std::vector<u8>& png) {
    const int view = addView(png.data(), png.size());
    doc["images"].push_back({{"bufferView", view}, {"mimeType", "image/png"}});
    return static_cast<int>(doc["images"].size() - 1);
}

int GltfWriter::addImageUri(const std::string& uri) {
    doc["images"].push_back({{"uri", uri}});
    return static_cast<int>(doc["images"].size() - 1);
}

// Only the sampler's index is written; the caller puts the sampler itself into doc["samplers"].
int GltfWriter::addTexture(int image, int sampler) {
    nlohmann::json t = {{"source", image}};
    if (sampler >= 0) {
        t["sampler"] = sampler;
    }
    doc["textures"].push_back(t);
    return static_cast<int>(doc["textures"].size() - 1);
}

int GltfWriter::addMaterial(nlohmann::json material) {
    doc["materials"].push_back(std::move(material));
    return static_cast<int>(doc["materials"].size() - 1);
}

// Takes the whole array of primitives, not a single one.
int GltfWriter::addMesh(nlohmann::json primitives) {
    doc["meshes"].push_back({{"primitives", std::move(primitives)}});
    return static_cast<int>(doc["meshes"].size() - 1);
}

// Also lists the node in scene 0, which makes it a root. A child must not come through here, or it
// would be root and child at once; make_skinned_strip pushes its second bone straight into
// doc["nodes"] for that reason.
int GltfWriter::addNode(nlohmann::json node) {
    doc["nodes"].push_back(std::move(node));
    const int index = static_cast<int>(doc["nodes"].size() - 1);
    doc["scenes"][0]["nodes"].push_back(index);
    return index;
}

// Works on a copy of doc, so one writer can be serialised several times and in several forms. With
// an empty bin no buffers entry is written.
std::string GltfWriter::json(const std::string& binUri) const {
    nlohmann::json d = doc;
    if (!bin.empty()) {
        const std::string uri =
            binUri.empty() ? "data:application/octet-stream;base64," +
                                 data_uri_base64(bin.data(), bin.size())
                           : binUri;
        d["buffers"] = nlohmann::json::array({nlohmann::json{{"byteLength", bin.size()}, {"uri", uri}}});
    }
    return d.dump();
}

// The buffer has no uri, which in a GLB points at the binary chunk. Its byteLength is the unpadded
// size, so the chunk may be up to 3 bytes longer.
std::vector<u8> GltfWriter::glb() const {
    nlohmann::json d = doc;
    if (!bin.empty()) {
        d["buffers"] = nlohmann::json::array({nlohmann::json{{"byteLength", bin.size()}}});
    }
    return glb_container(d.dump(), bin);
}

std::vector<u8> glb_container(const std::string& json, const std::vector<u8>& bin) {
    std::vector<u8> jsonChunk(json.begin(), json.end());
    // Spaces are whitespace to a JSON parser, so the padding keeps the text valid; zeros would
    // not.
    pad4(&jsonChunk, ' ');
    std::vector<u8> binChunk = bin;
    pad4(&binChunk, 0);
    std::vector<u8> out = {'g', 'l', 'T', 'F'};
    put_u32(&out, 2);
    // The total covers the 12-byte header, the 8-byte header of each chunk and the padded chunks.
    // JSON of 10 bytes and a bin of 6 give 12 + 8 + 12 + 8 + 8 = 48.
    put_u32(&out, static_cast<u32>(12 + 8 + jsonChunk.size() + (binChunk.empty() ? 0 : 8 + binChunk.size())));
    put_u32(&out, static_cast<u32>(jsonChunk.size()));
    // Low byte first, this is the chunk type "JSON"; the one below is "BIN" and a zero byte.
    put_u32(&out, 0x4E4F534A);
    out.insert(out.end(), jsonChunk.begin(), jsonChunk.end());
    if (!binChunk.empty()) {
        put_u32(&out, static_cast<u32>(binChunk.size()));
        put_u32(&out, 0x004E4942);
        out.insert(out.end(), binChunk.begin(), binChunk.end());
    }
    return out;
}

std::string base64_data_uri(const std::string& mime, const std::vector<u8>& bytes) {
    return "data:" + mime + ";base64," + data_uri_base64(bytes.data(), bytes.size());
}

std::vector<u8> fake_png_bytes() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
}

namespace {
// The corners run counter-clockwise from the lower left, 0 to 3. Each builder calls this first, so
// the positions are accessor 0 and view 0.
int quad_positions(GltfWriter* w) {
    return w->addFloats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, "VEC3");
}
} // namespace

GltfWriter make_quad(bool unlit, const std::vector<u8>& png, bool imageInBuffer, const std::string& imageUri) {
    GltfWriter w;
    // The order of these four calls is relied on by tests that edit doc: positions are accessor 0,
    // normals 1, texture coordinates 2, indices 3.
    const int pos = quad_positions(&w);
    const int nrm = w.addFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const int uv = w.addFloats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
    const int idx = w.addU16({0, 1, 2, 0, 2, 3});
    nlohmann::json pbr = {{"baseColorFactor", {1.0, 0.0, 0.0, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
    if (!png.empty() || !imageUri.empty()) {
        // With imageInBuffer the bytes of png are stored, otherwise imageUri is the image and png
        // only takes part in the test above.
        const int image = imageInBuffer ? w.addImage(png) : w.addImageUri(imageUri);
        // Wrap S is clamp to edge and wrap T mirrored repeat, two different modes, so a loader
        // that mixed up the axes would show.
        w.doc["samplers"].push_back({{"wrapS", 33071}, {"wrapT", 33648}});
        pbr["baseColorTexture"] = {{"index", w.addTexture(image, 0)}};
        // White, so the texture's colours are not tinted by the red of the plain quad.
        pbr["baseColorFactor"] = {1.0, 1.0, 1.0, 1.0};
    }
    nlohmann::json material = {{"pbrMetallicRoughness", pbr}};
    if (unlit) {
        material["extensions"] = {{"KHR_materials_unlit", nlohmann::json::object()}};
    }
    const int mat = w.addMaterial(material);
    const int mesh = w.addMesh(nlohmann::json::array(
        {{{"attributes", {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}}}, {"indices", idx}, {"material", mat}}}));
    w.addNode({{"mesh", mesh}, {"name", "quad"}});
    return w;
}

GltfWriter make_quad_without_normals() {
    GltfWriter w;
    const int pos = quad_positions(&w);
    const int idx = w.addU16({0, 1, 2, 0, 2, 3});
    const int mesh = w.addMesh(nlohmann::json::array({{{"attributes", {{"POSITION", pos}}}, {"indices", idx}}}));
    w.addNode({{"mesh", mesh}});
    return w;
}

GltfWriter make_sparse_quad() {
    GltfWriter w;
    const int pos = quad_positions(&w);
    // The sparse count below is 1, so only index 2 and the first value (2, 2, 0) apply. The second
    // entry fills the view to 4 bytes and would move vertex 0 to the origin if it were used.
    const std::vector<u16> sparseIndex = {2, 0};
    const std::vector<r32> sparseValues = {2, 2, 0, 0, 0, 0};
    const int iv = w.addView(sparseIndex.data(), 4);
    const int vv = w.addView(sparseValues.data(), 24);
    w.doc["accessors"][static_cast<size_t>(pos)]["sparse"] = {
        {"count", 1},
        {"indices", {{"bufferView", iv}, {"componentType", kU16}}},
        {"values", {{"bufferView", vv}}}};
    const int idx = w.addU16({0, 1, 2, 0, 2, 3});
    const int mesh = w.addMesh(nlohmann::json::array({{{"attributes", {{"POSITION", pos}}}, {"indices", idx}}}));
    w.addNode({{"mesh", mesh}});
    return w;
}

namespace {
// Six vertices, two to a row from the bottom up. The fixture and the CPU computation both read
// them, so they cannot drift apart.
const r32 kStripPositions[] = {-0.1f, 0, 0, 0.1f, 0, 0, -0.1f, 1, 0, 0.1f, 1, 0, -0.1f, 2, 0, 0.1f, 2, 0};
}

GltfWriter make_skinned_strip() {
    GltfWriter w;
    // Accessors come out as positions 0, joints 1, weights 2, indices 3, inverse bind matrices 4,
    // key times 5 and rotations 6; a test edits number 6 by hand.
    const int pos = w.addFloats(std::vector<r32>(std::begin(kStripPositions), std::end(kStripPositions)), "VEC3");
    // Four joint slots per vertex, paired with the weights below. The bottom row uses joint 0, the
    // middle row joints 0 and 1 at 0.5 each, the top row joint 1. These are positions in the
    // skin's joint list, not node numbers.
    const std::vector<u8> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const int jv = w.addView(joints.data(), joints.size());
    const int jnt = w.addAccessor(jv, kU8, 6, "VEC4");
    const int wgt = w.addFloats({1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
    const int idx = w.addU16({0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4});
    const int mat = w.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {0.0, 1.0, 0.0, 1.0}}}},
                                   {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}},
                                   {"doubleSided", true}});
    const int mesh = w.addMesh(nlohmann::json::array(
        {{{"attributes", {{"POSITION", pos}, {"JOINTS_0", jnt}, {"WEIGHTS_0", wgt}}}, {"indices", idx}, {"material", mat}}}));
    // Column-major. The second matrix moves down by 1, undoing joint 1's rest position at y = 1,
    // so at rest both joints leave the vertices where they are.
    const int ibm = w.addFloats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1},
                                "MAT4");
    w.addNode({{"mesh", mesh}, {"skin", 0}, {"name", "strip"}});
    // Names node 2 before it exists, so the push of bone1 must come next: strip is node 0, bone0
    // node 1, bone1 node 2.
    w.addNode({{"children", {2}}, {"name", "bone0"}});
    w.doc["nodes"].push_back({{"translation", {0.0, 1.0, 0.0}}, {"name", "bone1"}});
    w.doc["skins"] = nlohmann::json::array({{{"joints", {1, 2}}, {"inverseBindMatrices", ibm}, {"name", "strip skin"}}});
    // The sine and cosine of 45 degrees: the quaternion (0, 0, s, s), in the order x y z w, turns
    // 90 degrees about z.
    const r32 s = std::sqrt(0.5f);
    const int times = w.addFloats({0, 1}, "SCALAR");
    const int rots = w.addFloats({0, 0, 0, 1, 0, 0, s, s}, "VEC4");
    w.doc["animations"] = nlohmann::json::array(
        {{{"name", "bend"},
          {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}}},
          {"samplers", {{{"input", times}, {"output", rots}, {"interpolation", "LINEAR"}}}}}});
    return w;
}

std::vector<r32> skinned_strip_positions(r32 t) {
    // The angle grows evenly with t, which matches spherical interpolation of the two keys.
    // Blending the quaternions component by component would give about 21.6 degrees at t = 0.25
    // instead of 22.5.
    const r32 a = 1.5707963f * std::clamp(t, 0.0f, 1.0f);
    const r32 c = std::cos(a), s = std::sin(a);
    std::vector<r32> out;
    for (int v = 0; v < 6; ++v) {
        const r32 x = kStripPositions[v * 3], y = kStripPositions[v * 3 + 1];
        // Joint 1 turns about (0, 1): p' = R (p - (0, 1)) + (0, 1).
        const r32 bx = c * x - s * (y - 1), by = s * x + c * (y - 1) + 1;
        // Vertices 4 and 5 follow joint 1 fully, 2 and 3 take the mean of both places. At t = 1
        // vertex 5 goes from (0.1, 2) to (-1, 1.1), and vertex 3 from (0.1, 1) to (0.05, 1.05).
        r32 px = x, py = y;
        if (v >= 4) {
            px = bx, py = by;
        } else if (v >= 2) {
            px = 0.5f * (x + bx), py = 0.5f * (y + by);
        }
        out.insert(out.end(), {px, py, 0.0f});
    }
    return out;
}

GltfWriter make_cubic_spline() {
    GltfWriter w;
    w.addNode({{"name", "moving"}});
    const int times = w.addFloats({0, 2}, "SCALAR");
    // p q r / s t u: in-tangent, value, out-tangent of each key.
    const int values = w.addFloats({1, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}, "VEC3");
    // Two keys take six output elements, three per key, as CUBICSPLINE requires. The target is
    // node 0, which has no mesh, so the file tests animation alone.
    w.doc["animations"] = nlohmann::json::array(
        {{{"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}},
          {"samplers", {{{"input", times}, {"output", values}, {"interpolation", "CUBICSPLINE"}}}}}});
    return w;
}

GltfWriter make_grid(size_t triangles) {
    GltfWriter w;
    // A square of n by n cells has 2 n² triangles, and rounding n up gives at least the number
    // asked for: 40000 needs n = 142, which makes 40328.
    const size_t n = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(triangles) / 2.0)));
    std::vector<r32> pos, nrm, uv;
    // One more vertex than cells each way, (n + 1)² in all. At n = 256 that is 66049, more than a
    // u16 index can reach, hence the u32 indices.
    for (size_t y = 0; y <= n; ++y) {
        for (size_t x = 0; x <= n; ++x) {
            const r32 fx = static_cast<r32>(x) / static_cast<r32>(n), fy = static_cast<r32>(y) / static_cast<r32>(n);
            pos.insert(pos.end(), {fx * 2 - 1, fy * 2 - 1, 0.1f * std::sin(fx * 20)});
            nrm.insert(nrm.end(), {0, 0, 1});
            uv.insert(uv.end(), {fx, fy});
        }
    }
    std::vector<u32> idx;
    for (size_t y = 0; y < n; ++y) {
        for (size_t x = 0; x < n; ++x) {
            // The corners of a cell: a, b to its right, c one row up, d diagonal. With n = 142 a
            // row holds 143 vertices, so the first cell is 0, 1, 143, 144. Both triangles wind the
            // same way as the quad's.
            const u32 a = static_cast<u32>(y * (n + 1) + x), b = a + 1, c = a + static_cast<u32>(n + 1), d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    }
    // Positions first and indices last: the large model test finds them as view 0 and accessor 3.
    const int p = w.addFloats(pos, "VEC3");
    const int no = w.addFloats(nrm, "VEC3");
    const int t = w.addFloats(uv, "VEC2");
    const int iv = w.addView(idx.data(), idx.size() * 4);
    const int ia = w.addAccessor(iv, kU32, idx.size(), "SCALAR");
    const int mesh = w.addMesh(nlohmann::json::array(
        {{{"attributes", {{"POSITION", p}, {"NORMAL", no}, {"TEXCOORD_0", t}}}, {"indices", ia}}}));
    w.addNode({{"mesh", mesh}});
    return w;
}

} // namespace Kavo::test
