#pragma once
// The glTF loader's document and the byte readers it is made from: a GLB's
// two chunks, the data URIs set aside from the JSON text and decoded from
// there, the buffers each entry names (the binary chunk, embedded data or a
// file beside the model, opened through the opener of named files), and the
// opening bytes a model file must start with. Internal to kavo_gltf_loader:
// gltf_model_loading.cpp builds the model's records on top of these, and
// gltf_accessors.h reads the accessors out of the buffers loaded here.
//
// A check failed on the way is thrown as a GltfRefusal and turned into the
// error naming the file where the load began.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_USE_CPP14
#include <tiny_gltf.h>

#include "utils/large_buffer.h"
#include "utils/named_file.h"
#include "utils/types.h"

namespace Kavo {

namespace tg = tinygltf;

// Accessor component types and GL wrap mode of the glTF format.
constexpr int kGltfI8 = 5120, kGltfU8 = 5121, kGltfI16 = 5122, kGltfU16 = 5123, kGltfU32 = 5125, kGltfF32 = 5126;
constexpr int kGltfMirroredRepeat = 33648;
constexpr int kGltfScalar = 65, kGltfVec2 = 2, kGltfVec3 = 3, kGltfVec4 = 4, kGltfMat4 = 32 + 4;
// Larger element counts are refused before anything is reserved for them.
constexpr u64 kGltfMaxElements = u64{1} << 28;

// A check failed: the reason, kept for the error naming the file.
struct GltfRefusal {
    std::string reason;
};

[[noreturn]] inline void gltf_refuse(std::string reason) {
    throw GltfRefusal{std::move(reason)};
}

inline size_t gltf_component_size(int componentType) {
    switch (componentType) {
    case kGltfI8:
    case kGltfU8: return 1;
    case kGltfI16:
    case kGltfU16: return 2;
    case kGltfU32:
    case kGltfF32: return 4;
    default: return 0;
    }
}

inline int gltf_component_count(int type) {
    switch (type) {
    case kGltfScalar: return 1;
    case kGltfVec2: return 2;
    case kGltfVec3: return 3;
    case kGltfVec4: return 4;
    case kGltfMat4: return 16;
    default: return 0;
    }
}

// The bytes of one buffer or buffer view.
struct GltfBytes {
    const u8* data = nullptr;
    u64 size = 0;
};

// The parsed document and the bytes of its buffers. The buffers are loaded
// here, not by the parser: a GLB's binary chunk is read in place from the
// file's bytes and external and embedded buffers land in huge-page buffers,
// so the loader copies no buffer before reading its accessors.
struct GltfDocument {
    tg::Model model;
    std::vector<GltfBytes> buffers; // one per buffer of the model
    std::vector<LargeVec<u8>> storage;
    std::vector<std::string_view> embedded; // data URIs set aside, in the file's text (gltf_set_embedded_aside)
};

// The bytes a buffer view spans, checked against its buffer.
GltfBytes gltf_view_bytes(const GltfDocument& d, int viewIndex, const char* what);

// The two chunks of a GLB container, checked as the format lays them out.
struct GltfGlbChunks {
    GltfBytes json;
    GltfBytes bin; // empty when the file has no binary chunk
};
bool gltf_split_glb(const u8* data, size_t size, GltfGlbChunks* out, std::string* err);

// Embedded data (data: URIs) stays where it lies in the file's text: before
// the JSON is parsed, each string that begins with "data:" (and holds no
// escape) is set aside and replaced by a mark naming it, so the parsers never
// copy it. Buffers and pictures then decode it from the text straight into
// the memory that keeps them: the text and the decoded bytes are all the
// memory a data URI ever takes.

// The JSON with its data URIs set aside (empty when it has none: the text
// then stands as it is), each aside in *embedded in order of its mark.
std::string gltf_set_embedded_aside(const char* text, size_t size, std::vector<std::string_view>* embedded);
// The data URI that a parsed string names: itself, or the one set aside
// under its mark; empty when it is no data URI.
std::string_view gltf_data_uri(const std::string& value, const std::vector<std::string_view>& embedded);

// A data URI's parts: "data:" MIME type (lower case) ";base64," payload.
struct GltfDataUri {
    std::string mime;
    std::string_view payload;
    i64 decodedSize = -1; // -1: the payload is no base64 text
};
bool gltf_parse_data_uri(std::string_view uri, GltfDataUri* out);

// Where a buffer's bytes come from, as the file's JSON names them.
struct GltfBufferSource {
    std::string uri; // empty: the GLB binary chunk; else a file's name, a data URI or the mark of one set aside
    u64 byte_length = 0;
};

// The parser would copy every buffer into memory of its own: each buffer
// entry of the JSON is replaced with a one-byte embedded stand-in, and its
// uri and length are returned for gltf_load_buffers. False when the text is
// not JSON or a buffer entry is malformed.
bool gltf_take_buffers(const char* text, size_t size, std::string* json, std::vector<GltfBufferSource>* sources,
                       std::string* err);

// The file an external buffer or image names beside the model, opened
// through the opener of named files: its uri decoded once, and that one
// path both checked and read; only a regular file (a pipe would hold the
// load, a device never ends) inside the model's folder once links are
// resolved (a uri of "../../etc/passwd" reaches nothing), of at most
// maxBytes. Not open on a refusal, with the reason in *why (a missing file
// included) and its kind in *refusal. *path receives the path.
NamedFile gltf_open_reference(const std::string& baseDir, const std::string& uri, const std::string& what,
                              u64 maxBytes, std::string* path, std::string* why, FileRefusal* refusal);

// Loads each buffer: the GLB binary chunk in place, embedded data decoded
// from the file's text, an external file (opened by gltf_open_reference) read
// whole, once however many buffers name it. Before anything is read or
// decoded, each buffer's byteLength is held against what it is made of: a
// file's size, the decoded size of embedded data (exactly), the binary
// chunk's size (at least); so the load sets aside no more than the model's
// files hold.
bool gltf_load_buffers(const std::vector<GltfBufferSource>& sources, const std::vector<std::string_view>& embedded,
                       GltfBytes bin, bool binary, const std::string& baseDir, GltfDocument* d, std::string* err);

// Whether the opening bytes of a model file can begin a glTF: a GLB header
// whose declared length is the file's, or JSON text opening an object. Looked
// at before the whole file is read, so a file of zeros just under the bound
// costs nothing. *why says what it is not.
bool gltf_opening_fits(const NamedFile& file, std::string* why);

} // namespace Kavo
