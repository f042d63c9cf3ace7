#include "entity/gltf_model_loading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_USE_CPP14
#include <tiny_gltf.h>

#include "math/matrix.h"
#include "platform/fs.h"
#include "utils/base64.h"
#include "utils/file.h"
#include "utils/large_buffer.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/picture_limits.h"
#include "utils/path.h"

namespace Kavo {

namespace {

namespace tg = tinygltf;

// Accessor component types and GL wrap mode of the glTF format.
constexpr int kGltfI8 = 5120, kGltfU8 = 5121, kGltfI16 = 5122, kGltfU16 = 5123, kGltfU32 = 5125, kGltfF32 = 5126;
constexpr int kGltfMirroredRepeat = 33648;
constexpr int kGltfScalar = 65, kGltfVec2 = 2, kGltfVec3 = 3, kGltfVec4 = 4, kGltfMat4 = 32 + 4;
// Attribute arrays are read as flat floats.
static_assert(sizeof(Vec2) == 2 * sizeof(r32) && sizeof(Vec3) == 3 * sizeof(r32) && sizeof(Vec4) == 4 * sizeof(r32));
// Larger element counts are refused before anything is reserved for them.
constexpr u64 kGltfMaxElements = u64{1} << 28;

// A check failed: the reason, kept for the error naming the file.
struct GltfRefusal {
    std::string reason;
};

[[noreturn]] void gltf_refuse(std::string reason) {
    throw GltfRefusal{std::move(reason)};
}

size_t gltf_component_size(int componentType) {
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

int gltf_component_count(int type) {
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

GltfBytes gltf_view_bytes(const GltfDocument& d, int viewIndex, const char* what) {
    const tg::Model& m = d.model;
    if (viewIndex < 0 || static_cast<size_t>(viewIndex) >= m.bufferViews.size()) {
        gltf_refuse(std::string(what) + ": buffer view index out of range");
    }
    const tg::BufferView& view = m.bufferViews[static_cast<size_t>(viewIndex)];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= d.buffers.size()) {
        gltf_refuse(std::string(what) + ": buffer index out of range");
    }
    const GltfBytes buffer = d.buffers[static_cast<size_t>(view.buffer)];
    const u64 offset = view.byteOffset, length = view.byteLength;
    if (offset > buffer.size || length > buffer.size - offset) {
        gltf_refuse(std::string(what) + ": buffer view beyond its buffer");
    }
    return {buffer.data + offset, length};
}

// The two chunks of a GLB container, checked as the format lays them out.
struct GltfGlbChunks {
    GltfBytes json;
    GltfBytes bin; // empty when the file has no binary chunk
};

bool gltf_split_glb(const u8* data, size_t size, GltfGlbChunks* out, std::string* err) {
    const auto u32At = [data](size_t offset) {
        u32 v;
        std::memcpy(&v, data + offset, 4);
        return v;
    };
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0) {
        *err = "not a GLB container";
        return false;
    }
    const u64 length = u32At(8), jsonLength = u32At(12);
    const u64 headerAndJson = 20 + jsonLength;
    if (length > size || headerAndJson > length || jsonLength < 1 || u32At(16) != 0x4E4F534Au) {
        *err = "GLB header or JSON chunk out of range";
        return false;
    }
    out->json = {data + 20, jsonLength};
    out->bin = {};
    if (headerAndJson == length) {
        return true; // no binary chunk
    }
    if (headerAndJson + 12 > length) {
        *err = "GLB binary chunk truncated";
        return false;
    }
    const u64 binLength = u32At(static_cast<size_t>(headerAndJson));
    if (binLength < 4 || binLength % 4 != 0 || headerAndJson + 8 + binLength > length ||
        u32At(static_cast<size_t>(headerAndJson) + 4) != 0x004E4942u) {
        *err = "GLB binary chunk out of range";
        return false;
    }
    out->bin = {data + headerAndJson + 8, binLength};
    return true;
}

// Embedded data (data: URIs) stays where it lies in the file's text: before
// the JSON is parsed, each string that begins with "data:" (and holds no
// escape) is set aside and replaced by a mark naming it, so the parsers never
// copy it. Buffers and pictures then decode it from the text straight into
// the memory that keeps them: the text and the decoded bytes are all the
// memory a data URI ever takes.
constexpr char kGltfEmbeddedMark[] = "\\u0000embedded-data-"; // as JSON text
constexpr char kGltfEmbeddedName[] = "\0embedded-data-";     // as the parsed string
constexpr size_t kGltfEmbeddedNameLength = sizeof kGltfEmbeddedName - 1;

// The JSON with its data URIs set aside (empty when it has none: the text
// then stands as it is), each aside in *embedded in order of its mark.
std::string gltf_set_embedded_aside(const char* text, size_t size, std::vector<std::string_view>* embedded) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '"') {
            continue;
        }
        size_t end = i + 1;
        bool escaped = false;
        while (end < size && text[end] != '"') {
            if (text[end] == '\\') {
                escaped = true;
                ++end; // the escaped character
            }
            ++end;
        }
        if (end >= size) {
            break; // an unterminated string: the parser names it
        }
        const std::string_view value(text + i + 1, end - i - 1);
        if (!escaped && value.rfind("data:", 0) == 0) {
            out.append(text + copied, i + 1 - copied);
            out += kGltfEmbeddedMark + std::to_string(embedded->size());
            embedded->push_back(value);
            copied = end;
        }
        i = end;
    }
    if (!embedded->empty()) {
        out.append(text + copied, size - copied);
    }
    return out;
}

// The data URI that a parsed string names: itself, or the one set aside
// under its mark; empty when it is no data URI.
std::string_view gltf_data_uri(const std::string& value, const std::vector<std::string_view>& embedded) {
    if (value.size() > kGltfEmbeddedNameLength &&
        std::string_view(value).substr(0, kGltfEmbeddedNameLength) ==
            std::string_view(kGltfEmbeddedName, kGltfEmbeddedNameLength)) {
        size_t index = 0;
        for (size_t k = kGltfEmbeddedNameLength; k < value.size(); ++k) {
            if (value[k] < '0' || value[k] > '9' || index > embedded.size()) {
                return {};
            }
            index = index * 10 + static_cast<size_t>(value[k] - '0');
        }
        return index < embedded.size() ? embedded[index] : std::string_view();
    }
    return value.rfind("data:", 0) == 0 ? std::string_view(value) : std::string_view();
}

// A data URI's parts: "data:" MIME type (lower case) ";base64," payload.
struct GltfDataUri {
    std::string mime;
    std::string_view payload;
    i64 decodedSize = -1; // -1: the payload is no base64 text
};

bool gltf_parse_data_uri(std::string_view uri, GltfDataUri* out) {
    const size_t marker = uri.find(";base64,");
    if (uri.rfind("data:", 0) != 0 || marker == std::string_view::npos || marker > 256) {
        return false;
    }
    out->mime.assign(uri.data() + 5, marker - 5);
    std::transform(out->mime.begin(), out->mime.end(), out->mime.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out->payload = uri.substr(marker + 8);
    out->decodedSize = base64_standard_size(out->payload.data(), out->payload.size());
    return true;
}

// Where a buffer's bytes come from, as the file's JSON names them.
struct GltfBufferSource {
    std::string uri; // empty: the GLB binary chunk; else a file's name, a data URI or the mark of one set aside
    u64 byte_length = 0;
};

// The parser would copy every buffer into memory of its own: each buffer
// entry of the JSON is replaced with a one-byte embedded stand-in, and its
// uri and length are returned for gltf_load_buffers. False when the text is
// not JSON or a buffer entry is malformed.
constexpr const char* kGltfStandInBuffer = "data:application/octet-stream;base64,AA==";
// Deeper JSON is refused: writing it back, and the parser's conversion of
// extras, recurse once per level and would run out of stack.
constexpr int kGltfMaxJsonDepth = 512;

struct GltfTooDeep : std::runtime_error {
    GltfTooDeep() : std::runtime_error("JSON nested more than 512 levels deep") {}
};

bool gltf_take_buffers(const char* text, size_t size, std::string* json, std::vector<GltfBufferSource>* sources,
                       std::string* err) {
    const nlohmann::json::parser_callback_t depthCheck = [](int depth, nlohmann::json::parse_event_t,
                                                            nlohmann::json&) {
        if (depth > kGltfMaxJsonDepth) {
            throw GltfTooDeep();
        }
        return true;
    };
    nlohmann::json doc = nlohmann::json::parse(text, text + size, depthCheck, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *err = "not a JSON object";
        return false;
    }
    const auto buffers = doc.find("buffers");
    if (buffers == doc.end()) {
        json->assign(text, size);
        return true;
    }
    if (!buffers->is_array()) {
        *err = "buffers is not an array";
        return false;
    }
    for (nlohmann::json& entry : *buffers) {
        const auto length = entry.is_object() ? entry.find("byteLength") : entry.end();
        if (!entry.is_object() || length == entry.end() || !length->is_number_unsigned()) {
            *err = "a buffer without a valid byteLength";
            return false;
        }
        GltfBufferSource source;
        source.byte_length = length->get<u64>();
        const auto uri = entry.find("uri");
        if (uri != entry.end()) {
            if (!uri->is_string()) {
                *err = "a buffer uri that is not a string";
                return false;
            }
            source.uri = std::move(uri->get_ref<std::string&>());
        }
        sources->push_back(std::move(source));
        entry = nlohmann::json{{"byteLength", 1}, {"uri", kGltfStandInBuffer}};
    }
    *json = doc.dump();
    return true;
}

// The file an external buffer or image names beside the model, opened
// through the opener of named files: its uri decoded once, and that one
// path both checked and read; only a regular file (a pipe would hold the
// load, a device never ends) inside the model's folder once links are
// resolved (a uri of "../../etc/passwd" reaches nothing), of at most
// maxBytes. Not open on a refusal, with the reason in *why (a missing file
// included) and its kind in *refusal. *path receives the path.
NamedFile gltf_open_reference(const std::string& baseDir, const std::string& uri, const std::string& what,
                              u64 maxBytes, std::string* path, std::string* why, FileRefusal* refusal) {
    const std::string name = tg::dlib::urldecode(uri);
    *path = (baseDir.empty() ? std::string("./") : baseDir) + name;
    std::string folder = baseDir.empty() ? std::string(".") : baseDir;
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const FileNaming naming{what, maxBytes, folder};
    NamedFile file = NamedFile::open(*path, naming, refusal, why);
    if (!file.isOpen() && *refusal == FileRefusal::missing) {
        *why = "file \"" + name + "\" not found or unreadable";
    }
    return file;
}

// Adds bytes to what a model's buffers hold together (*held), against
// kMaxGltfBufferBytes; false with the refusal in *err past it.
bool gltf_hold_buffer_bytes(u64 bytes, u64* held, const std::string& which, std::string* err) {
    *held += bytes;
    if (*held <= kMaxGltfBufferBytes) {
        return true;
    }
    *err = which + ": the model's buffers would hold " + std::to_string(*held) + " bytes, more than the " +
           std::to_string(kMaxGltfBufferBytes) + " a model may";
    return false;
}

// Loads each buffer: the GLB binary chunk in place, embedded data decoded
// from the file's text, an external file (opened by gltf_open_reference) read
// whole, once however many buffers name it. Before anything is read or
// decoded, each buffer's byteLength is held against what it is made of: a
// file's size, the decoded size of embedded data (exactly), the binary
// chunk's size (at least); so the load sets aside no more than the model's
// files hold.
bool gltf_load_buffers(const std::vector<GltfBufferSource>& sources, const std::vector<std::string_view>& embedded,
                       GltfBytes bin, bool binary, const std::string& baseDir, GltfDocument* d, std::string* err) {
    struct Plan {
        GltfDataUri data;      // embedded data (payload set)
        bool external = false; // an external file, open in opened[storage]
        size_t storage = 0;
    };
    std::vector<Plan> plans(sources.size());
    std::map<std::string, size_t> files; // resolved path: its storage
    std::map<size_t, NamedFile> opened;  // storage: the file read into it
    size_t storages = 0;
    u64 held = binary ? bin.size : 0; // bytes the buffers hold together
    for (size_t i = 0; i < sources.size(); ++i) {
        const GltfBufferSource& s = sources[i];
        Plan& plan = plans[i];
        const std::string which = "buffer " + std::to_string(i);
        if (s.byte_length == 0) {
            *err = which + " is empty";
            return false;
        }
        if (s.uri.empty()) {
            if (!binary || s.byte_length > bin.size) {
                *err = which + ": no binary chunk holds its " + std::to_string(s.byte_length) + " bytes";
                return false;
            }
            continue;
        }
        if (const std::string_view uri = gltf_data_uri(s.uri, embedded); !uri.empty()) {
            if (!gltf_parse_data_uri(uri, &plan.data) || plan.data.decodedSize != static_cast<i64>(s.byte_length)) {
                *err = which + ": embedded data of another length or not base64";
                return false;
            }
            plan.storage = storages++;
            if (!gltf_hold_buffer_bytes(s.byte_length, &held, which, err)) {
                return false;
            }
            continue;
        }
        std::string path, why;
        FileRefusal refusal = FileRefusal::none;
        NamedFile file = gltf_open_reference(baseDir, s.uri, which, kMaxGltfBufferBytes, &path, &why, &refusal);
        if (!file.isOpen()) {
            *err = which + ": " + why;
            return false;
        }
        if (file.size() != s.byte_length) {
            *err = which + ": file \"" + tg::dlib::urldecode(s.uri) + "\" holds " + std::to_string(file.size()) +
                   " bytes, not " + std::to_string(s.byte_length);
            return false;
        }
        plan.external = true;
        const auto [known, added] = files.emplace(file.resolvedPath(), storages);
        if (added) {
            if (!gltf_hold_buffer_bytes(file.size(), &held, which, err)) {
                return false;
            }
            opened.emplace(storages++, std::move(file));
        }
        plan.storage = known->second;
    }
    d->buffers.clear();
    d->storage.clear();
    d->storage.resize(storages);
    for (size_t i = 0; i < sources.size(); ++i) {
        const GltfBufferSource& s = sources[i];
        const Plan& plan = plans[i];
        if (s.uri.empty()) {
            d->buffers.push_back({bin.data, s.byte_length});
            continue;
        }
        LargeVec<u8>& bytes = d->storage[plan.storage];
        if (bytes.empty()) {
            if (!plan.external) {
                bytes.resize(static_cast<size_t>(s.byte_length));
                if (!base64_standard_decode(plan.data.payload.data(), plan.data.payload.size(), bytes.data())) {
                    *err = "buffer " + std::to_string(i) + ": embedded data of another length or not base64";
                    return false;
                }
            } else if (!opened.at(plan.storage).readAll(&bytes) || bytes.size() != s.byte_length) {
                *err = "buffer " + std::to_string(i) + ": file \"" + tg::dlib::urldecode(s.uri) +
                       "\" changed while it was read";
                return false;
            }
        }
        d->buffers.push_back({bytes.data(), s.byte_length});
    }
    return true;
}

// A bounds-checked strided reader of one accessor, sparse values applied on read.
class GltfAccessorReader {
public:
    GltfAccessorReader(const GltfDocument& d, int accessorIndex, const char* what) : what_(what) {
        const tg::Model& m = d.model;
        if (accessorIndex < 0 || static_cast<size_t>(accessorIndex) >= m.accessors.size()) {
            gltf_refuse(std::string(what) + ": accessor index out of range");
        }
        const tg::Accessor& a = m.accessors[static_cast<size_t>(accessorIndex)];
        componentType_ = a.componentType;
        components_ = gltf_component_count(a.type);
        componentSize_ = gltf_component_size(a.componentType);
        if (components_ == 0 || componentSize_ == 0) {
            gltf_refuse(std::string(what) + ": accessor of an unknown type");
        }
        count_ = a.count;
        if (count_ > kGltfMaxElements) {
            gltf_refuse(std::string(what) + ": accessor count too large");
        }
        elementSize_ = componentSize_ * static_cast<u64>(components_);
        if (a.bufferView >= 0) {
            const GltfBytes view = gltf_view_bytes(d, a.bufferView, what);
            const i32 viewStride = m.bufferViews[static_cast<size_t>(a.bufferView)].byteStride;
            stride_ = viewStride > 0 ? static_cast<u64>(viewStride) : elementSize_;
            if (stride_ < elementSize_) {
                gltf_refuse(std::string(what) + ": stride smaller than an element");
            }
            const u64 offset = a.byteOffset;
            if (offset > view.size) {
                gltf_refuse(std::string(what) + ": accessor offset beyond its view");
            }
            if (count_ > 0 && ((count_ - 1) * stride_ + elementSize_ > view.size - offset)) {
                gltf_refuse(std::string(what) + ": accessor beyond its buffer view");
            }
            data_ = view.data + offset;
        }
        if (a.sparse.isSparse && a.sparse.count > 0) {
            readSparse(d, a);
        }
    }

    u64 count() const { return count_; }
    int components() const { return components_; }
    int componentType() const { return componentType_; }
    bool sparse() const { return !sparseIndex_.empty(); }
    // Element k lies at data() + k * stride(); null data: every element zero.
    const u8* data() const { return data_; }
    u64 stride() const { return stride_; }

    // Component c of element k as stored (integers widened), sparse values included.
    r64 raw(u64 k, int c) const {
        const u8* element = elementAt(k);
        if (element == nullptr) {
            return 0.0;
        }
        return gltf_read_component(element + static_cast<u64>(c) * componentSize_, componentType_);
    }
    // The same, integers normalised to [0, 1] (unsigned) or [-1, 1] (signed).
    r64 normalized(u64 k, int c) const {
        const r64 v = raw(k, c);
        switch (componentType_) {
        case kGltfI8: return std::max(v / 127.0, -1.0);
        case kGltfU8: return v / 255.0;
        case kGltfI16: return std::max(v / 32767.0, -1.0);
        case kGltfU16: return v / 65535.0;
        case kGltfU32: return v * 2.3283064e-10;
        default: return v;
        }
    }

    // Every element as N floats into out (N x count values): float components
    // copied straight from the buffer when no sparse values apply.
    template <int N> void readFloats(r32* out, bool normalize) const {
        if (componentType_ == kGltfF32 && components_ == N && sparseIndex_.empty() && data_ != nullptr) {
            for (u64 k = 0; k < count_; ++k) {
                std::memcpy(out + k * N, data_ + k * stride_, N * sizeof(r32));
            }
            return;
        }
        for (u64 k = 0; k < count_; ++k) {
            for (int c = 0; c < N; ++c) {
                out[k * N + static_cast<u64>(c)] = static_cast<r32>(normalize ? normalized(k, c) : raw(k, c));
            }
        }
    }

    void expect(int type, std::initializer_list<int> componentTypes) const {
        if (components_ != gltf_component_count(type)) {
            gltf_refuse(std::string(what_) + ": accessor of an unexpected type");
        }
        if (std::find(componentTypes.begin(), componentTypes.end(), componentType_) == componentTypes.end()) {
            gltf_refuse(std::string(what_) + ": Unexpected component type");
        }
    }

    static r64 gltf_read_component(const u8* p, int componentType) {
        switch (componentType) {
        case kGltfI8: return static_cast<r64>(static_cast<i8>(p[0]));
        case kGltfU8: return static_cast<r64>(p[0]);
        case kGltfI16: {
            i16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case kGltfU16: {
            u16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case kGltfU32: {
            u32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            r32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        }
    }

private:
    const u8* elementAt(u64 k) const {
        if (!sparseIndex_.empty()) {
            const auto it = sparseIndex_.find(k);
            if (it != sparseIndex_.end()) {
                return sparseValues_ + it->second * elementSize_;
            }
        }
        return data_ != nullptr ? data_ + k * stride_ : nullptr;
    }

    void readSparse(const GltfDocument& d, const tg::Accessor& a) {
        const u64 n = static_cast<u64>(a.sparse.count);
        if (a.sparse.count < 0 || n > count_) {
            gltf_refuse(std::string(what_) + ": sparse count out of range");
        }
        const int indexType = a.sparse.indices.componentType;
        const size_t indexSize = gltf_component_size(indexType);
        if (indexType != kGltfU8 && indexType != kGltfU16 && indexType != kGltfU32) {
            gltf_refuse(std::string(what_) + ": sparse indices: Unexpected component type");
        }
        const GltfBytes iv = gltf_view_bytes(d, a.sparse.indices.bufferView, what_);
        const GltfBytes vv = gltf_view_bytes(d, a.sparse.values.bufferView, what_);
        const u64 io = static_cast<u64>(a.sparse.indices.byteOffset);
        const u64 vo = static_cast<u64>(a.sparse.values.byteOffset);
        if (io > iv.size || n * indexSize > iv.size - io || vo > vv.size || n * elementSize_ > vv.size - vo) {
            gltf_refuse(std::string(what_) + ": sparse storage beyond its buffer view");
        }
        sparseValues_ = vv.data + vo;
        for (u64 k = 0; k < n; ++k) {
            const u64 index = static_cast<u64>(gltf_read_component(iv.data + io + k * indexSize, indexType));
            if (index >= count_) {
                gltf_refuse(std::string(what_) + ": sparse index out of range");
            }
            sparseIndex_[index] = k; // a later entry for the same index wins
        }
    }

    const char* what_;
    const u8* data_ = nullptr; // null: every element zero (accessor without a buffer view)
    u64 count_ = 0;
    u64 stride_ = 0;
    u64 elementSize_ = 0;
    size_t componentSize_ = 0;
    int components_ = 0;
    int componentType_ = 0;
    std::unordered_map<u64, u64> sparseIndex_;
    const u8* sparseValues_ = nullptr;
};

// One attribute of an attribute set, indexed by glTF vertex: element i lies
// at base + i * stride. Float elements of the attribute's own width without
// sparse values are read where they lie in their buffer; anything else is
// converted into `owned`, as are several sets of one attribute (TEXCOORD_0,
// TEXCOORD_1...), appended one after another.
template <typename Element> struct GltfAttribute {
    const u8* base = nullptr;
    u64 stride = sizeof(Element);
    u64 count = 0;
    bool in_place = false;
    LargeVec<Element> owned;

    GltfAttribute() = default;
    GltfAttribute(GltfAttribute&&) noexcept = default; // base stays in the moved owned
    GltfAttribute& operator=(GltfAttribute&&) noexcept = default;
    GltfAttribute(const GltfAttribute&) = delete;

    bool empty() const { return count == 0; }
    size_t size() const { return static_cast<size_t>(count); }

    void useOwned() {
        in_place = false;
        base = reinterpret_cast<const u8*>(owned.data());
        stride = sizeof(Element);
        count = owned.size();
    }
    // Room for n more elements at the end of owned (the earlier ones copied
    // out of their buffer first); returns the first new one.
    Element* grow(u64 n) {
        if (in_place) {
            owned.resize(static_cast<size_t>(count));
            for (u64 k = 0; k < count; ++k) {
                std::memcpy(&owned[static_cast<size_t>(k)], base + k * stride, sizeof(Element));
            }
        } else if (count == 0) {
            owned.clear();
        }
        const size_t first = owned.size();
        owned.resize(first + static_cast<size_t>(n));
        useOwned();
        return owned.data() + first;
    }
};

// The six attributes of one attribute set.
struct GltfAttributeSet {
    GltfAttribute<Vec3> positions;
    GltfAttribute<Vec2> texcoords;
    GltfAttribute<Vec3> normals;
    GltfAttribute<Vec4> tangents;
    GltfAttribute<std::array<i32, 4>> joints;
    GltfAttribute<Vec4> weights;
};

bool gltf_starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// An accessor of N floats per element as attribute values: in place when it
// allows (a first set only), else converted and appended.
template <int N, typename Element>
void gltf_read_float_attribute(const GltfAccessorReader& r, bool normalize, GltfAttribute<Element>* dst) {
    static_assert(sizeof(Element) == N * sizeof(r32));
    if (dst->empty() && r.componentType() == kGltfF32 && r.components() == N && !r.sparse() && r.data() != nullptr) {
        dst->owned.clear();
        dst->in_place = true;
        dst->base = r.data();
        dst->stride = r.stride();
        dst->count = r.count();
        return;
    }
    r.readFloats<N>(reinterpret_cast<r32*>(dst->grow(r.count())), normalize);
}

GltfAttributeSet gltf_read_attributes(const GltfDocument& d, const std::map<std::string, int>& attributes) {
    GltfAttributeSet out;
    for (const auto& [name, index] : attributes) {
        if (name == "POSITION" || name == "NORMAL") {
            GltfAccessorReader r(d, index, name.c_str());
            r.expect(kGltfVec3, {kGltfF32});
            gltf_read_float_attribute<3>(r, false, name == "POSITION" ? &out.positions : &out.normals);
        } else if (name == "TANGENT") {
            GltfAccessorReader r(d, index, "TANGENT");
            if (r.componentType() != kGltfF32 || (r.components() != 3 && r.components() != 4)) {
                gltf_refuse("Unexpected tangent accessor type");
            }
            if (r.components() == 4) {
                gltf_read_float_attribute<4>(r, false, &out.tangents);
            } else {
                Vec4* dst = out.tangents.grow(r.count());
                for (u64 k = 0; k < r.count(); ++k) {
                    dst[k] = {static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)), static_cast<r32>(r.raw(k, 2)),
                              1.0f};
                }
            }
        } else if (gltf_starts_with(name, "TEXCOORD_")) {
            GltfAccessorReader r(d, index, "TEXCOORD");
            r.expect(kGltfVec2, {kGltfU8, kGltfU16, kGltfF32});
            gltf_read_float_attribute<2>(r, true, &out.texcoords);
        } else if (gltf_starts_with(name, "COLOR_")) {
            KAVO_LOG_WARN("Per-vertex colors are not supported");
        } else if (gltf_starts_with(name, "JOINTS_")) {
            GltfAccessorReader r(d, index, "JOINTS");
            r.expect(kGltfVec4, {kGltfU8, kGltfU16});
            std::array<i32, 4>* dst = out.joints.grow(r.count());
            for (u64 k = 0; k < r.count(); ++k) {
                for (int c = 0; c < 4; ++c) {
                    dst[k][static_cast<size_t>(c)] = static_cast<i32>(r.raw(k, c));
                }
            }
        } else if (gltf_starts_with(name, "WEIGHTS_")) {
            GltfAccessorReader r(d, index, "WEIGHTS");
            r.expect(kGltfVec4, {kGltfU8, kGltfU16, kGltfF32});
            gltf_read_float_attribute<4>(r, true, &out.weights);
        }
    }
    return out;
}

// A primitive's vertex indices as 32-bit values, with the largest of them:
// in place when the file stores them so, else widened into owned.
struct GltfIndices {
    const u8* data = nullptr; // count u32 values, any alignment
    size_t count = 0;
    u32 max = 0;
    LargeVec<u32> owned;

    GltfIndices() = default;
    GltfIndices(GltfIndices&&) noexcept = default; // data stays in the moved owned
    GltfIndices& operator=(GltfIndices&&) noexcept = default;
    GltfIndices(const GltfIndices&) = delete;

    u32 at(size_t k) const {
        u32 v;
        std::memcpy(&v, data + k * sizeof(u32), sizeof(u32));
        return v;
    }
};

template <typename T> void gltf_widen_indices(const u8* src, u64 stride, size_t count, u32* dst) {
    for (size_t k = 0; k < count; ++k) {
        T v;
        std::memcpy(&v, src + k * stride, sizeof(T));
        dst[k] = v;
    }
}

GltfIndices gltf_read_indices(const GltfDocument& d, int accessor) {
    GltfAccessorReader r(d, accessor, "indices");
    r.expect(kGltfScalar, {kGltfI8, kGltfU8, kGltfI16, kGltfU16, kGltfU32});
    GltfIndices out;
    out.count = static_cast<size_t>(r.count());
    const bool stored = !r.sparse() && r.data() != nullptr;
    if (stored && r.componentType() == kGltfU32 && r.stride() == sizeof(u32)) {
        out.data = r.data();
    } else {
        out.owned.resize(out.count);
        u32* dst = out.owned.data();
        if (stored && r.componentType() == kGltfU32) {
            gltf_widen_indices<u32>(r.data(), r.stride(), out.count, dst);
        } else if (stored && r.componentType() == kGltfU16) {
            gltf_widen_indices<u16>(r.data(), r.stride(), out.count, dst);
        } else if (stored && r.componentType() == kGltfU8) {
            gltf_widen_indices<u8>(r.data(), r.stride(), out.count, dst);
        } else {
            for (size_t k = 0; k < out.count; ++k) {
                const r64 v = r.raw(k, 0);
                if (v < 0) {
                    gltf_refuse("negative vertex index");
                }
                dst[k] = static_cast<u32>(v);
            }
        }
        out.data = reinterpret_cast<const u8*>(dst);
    }
    for (size_t k = 0; k < out.count; ++k) {
        out.max = std::max(out.max, out.at(k));
    }
    return out;
}

// Triangles as one vertex per corner; flat normals when the set has none.
void gltf_flatten_triangles(const GltfAttributeSet& a, const GltfIndices& indices, GltfVertexArrays* v) {
    const size_t n = indices.count;
    if (n % 3 != 0) {
        gltf_refuse("index count is not a multiple of 3");
    }
    const auto check = [&](u64 count, const char* what) {
        if (n > 0 && indices.max >= count) {
            gltf_refuse(std::string("vertex index beyond the ") + what + " attribute");
        }
    };
    check(a.positions.count, "POSITION");
    // Attributes the file lacks stay empty here (the meshes get zeros).
    const auto gather = [&](const auto& src, auto* dst, const char* what) {
        using Element = typename std::decay_t<decltype(src.owned)>::value_type;
        using Value = typename std::decay_t<decltype(*dst)>::value_type;
        constexpr size_t kPerVertex = sizeof(Element) / sizeof(Value);
        check(src.count, what);
        dst->resize(n * kPerVertex);
        Value* out = dst->data();
        const u8* base = src.base;
        const u64 stride = src.stride;
        for (size_t k = 0; k < n; ++k) {
            std::memcpy(out + k * kPerVertex, base + indices.at(k) * stride, sizeof(Element));
        }
    };
    gather(a.positions, &v->positions, "POSITION");
    if (!a.texcoords.empty()) {
        gather(a.texcoords, &v->texcoords, "TEXCOORD");
    }
    if (!a.tangents.empty()) {
        gather(a.tangents, &v->tangents, "TANGENT");
    }
    if (!a.weights.empty()) {
        gather(a.weights, &v->weights, "WEIGHTS");
    }
    if (!a.joints.empty()) {
        gather(a.joints, &v->joints, "JOINTS");
    }
    if (!a.normals.empty()) {
        gather(a.normals, &v->normals, "NORMAL");
    } else {
        // Corners read back from the flattened positions.
        v->normals.resize(n * 3);
        const r32* p = v->positions.data();
        r32* out = v->normals.data();
        for (size_t t = 0; t + 2 < n; t += 3) {
            const Vec3 p0{p[t * 3], p[t * 3 + 1], p[t * 3 + 2]};
            const Vec3 p1{p[t * 3 + 3], p[t * 3 + 4], p[t * 3 + 5]};
            const Vec3 p2{p[t * 3 + 6], p[t * 3 + 7], p[t * 3 + 8]};
            const Vec3 normal = cross(p1 - p0, p2 - p0);
            for (size_t c = 0; c < 3; ++c) {
                out[(t + c) * 3] = normal.x;
                out[(t + c) * 3 + 1] = normal.y;
                out[(t + c) * 3 + 2] = normal.z;
            }
        }
    }
}

class GltfModelBuilder {
public:
    GltfModelBuilder(const GltfDocument& d, std::string dir, std::string modelName, GltfLoadResult* out)
        : m_(d.model), doc_(d), dir_(std::move(dir)), modelName_(std::move(modelName)), out_(out) {}

    void build() {
        GltfModelData& model = out_->model;
        model.nodes.reserve(m_.nodes.size());
        std::vector<i32> parents(m_.nodes.size(), 0);
        for (size_t i = 0; i < m_.nodes.size(); ++i) {
            model.nodes.push_back(buildNode(static_cast<i32>(i)));
            for (const i32 child : model.nodes.back().children) {
                if (++parents[static_cast<size_t>(child)] > 1) {
                    gltf_refuse("Illegal node id: a node is the child of two nodes");
                }
            }
        }
        for (GltfNode& node : model.nodes) {
            node.is_root = parents[static_cast<size_t>(node.id)] == 0;
        }
        for (size_t i = 0; i < m_.animations.size(); ++i) {
            model.animations.push_back(buildAnimation(m_.animations[i]));
        }
        for (size_t i = 0; i < m_.skins.size(); ++i) {
            model.skins.push_back(buildSkin(static_cast<i32>(i)));
        }
        checkJoints();
    }

private:
    i32 nodeIndex(int index, const char* what) const {
        if (index < 0 || static_cast<size_t>(index) >= m_.nodes.size()) {
            gltf_refuse(std::string("Illegal node id in ") + what);
        }
        return index;
    }

    GltfNode buildNode(i32 index) {
        const tg::Node& src = m_.nodes[static_cast<size_t>(index)];
        GltfNode node;
        node.id = index;
        node.name = src.name;
        for (const int child : src.children) {
            node.children.push_back(nodeIndex(child, "node children"));
        }
        if (src.skin >= 0) {
            if (static_cast<size_t>(src.skin) >= m_.skins.size()) {
                gltf_refuse("skin index out of range");
            }
            node.has_skin = true;
            node.skin = src.skin;
        }
        if (src.matrix.size() == 16) {
            for (int k = 0; k < 16; ++k) {
                node.matrix.m[k] = static_cast<r32>(src.matrix[static_cast<size_t>(k)]);
            }
        }
        if (src.translation.size() == 3) {
            node.translation = {static_cast<r32>(src.translation[0]), static_cast<r32>(src.translation[1]),
                                static_cast<r32>(src.translation[2])};
        }
        if (src.rotation.size() == 4) {
            node.rotation = {static_cast<r32>(src.rotation[3]), static_cast<r32>(src.rotation[0]),
                             static_cast<r32>(src.rotation[1]), static_cast<r32>(src.rotation[2])};
        }
        if (src.scale.size() == 3) {
            node.scale = {static_cast<r32>(src.scale[0]), static_cast<r32>(src.scale[1]), static_cast<r32>(src.scale[2])};
        }
        if (src.mesh >= 0) {
            if (static_cast<size_t>(src.mesh) >= m_.meshes.size()) {
                gltf_refuse("mesh index out of range");
            }
            for (const tg::Primitive& p : m_.meshes[static_cast<size_t>(src.mesh)].primitives) {
                node.primitives.push_back(buildPrimitive(p));
            }
        }
        return node;
    }

    // Offset, scale and rotation of a texture reference's transform extension.
    static bool textureTransform(const tg::ExtensionMap& ext, Vec2* offset, Vec2* scale, r32* rotation) {
        const auto it = ext.find("KHR_texture_transform");
        if (it == ext.end() || !it->second.IsObject()) {
            return false;
        }
        const tg::Value& t = it->second;
        const auto vec2 = [&](const char* key, Vec2* dst) {
            if (t.Has(key) && t.Get(key).IsArray() && t.Get(key).ArrayLen() == 2 && t.Get(key).Get(0).IsNumber() &&
                t.Get(key).Get(1).IsNumber()) {
                *dst = {static_cast<r32>(t.Get(key).Get(0).GetNumberAsDouble()),
                        static_cast<r32>(t.Get(key).Get(1).GetNumberAsDouble())};
            }
        };
        vec2("offset", offset);
        vec2("scale", scale);
        if (t.Has("rotation") && t.Get("rotation").IsNumber()) {
            *rotation = static_cast<r32>(t.Get("rotation").GetNumberAsDouble());
        }
        return true;
    }

    i32 readTexture(int textureIndex) {
        if (textureIndex < 0 || static_cast<size_t>(textureIndex) >= m_.textures.size()) {
            gltf_refuse("texture index out of range");
        }
        const tg::Texture& tex = m_.textures[static_cast<size_t>(textureIndex)];
        GltfTextureSource source;
        if (tex.sampler >= 0) {
            if (static_cast<size_t>(tex.sampler) >= m_.samplers.size()) {
                gltf_refuse("sampler index out of range");
            }
            const tg::Sampler& s = m_.samplers[static_cast<size_t>(tex.sampler)];
            source.wrap_s = s.wrapS == kGltfMirroredRepeat ? GltfTextureWrap::mirrored_repeat : GltfTextureWrap::repeat;
            source.wrap_t = s.wrapT == kGltfMirroredRepeat ? GltfTextureWrap::mirrored_repeat : GltfTextureWrap::repeat;
        }
        if (tex.source < 0 || static_cast<size_t>(tex.source) >= m_.images.size()) {
            gltf_refuse("texture without an image");
        }
        const size_t imageIndex = static_cast<size_t>(tex.source);
        const tg::Image& image = m_.images[imageIndex];
        if (image.bufferView >= 0) {
            source.kind = GltfTextureSource::Kind::bytes;
            source.bytes = imageBytes(imageIndex, [&] {
                const GltfBytes b = gltf_view_bytes(doc_, image.bufferView, "image");
                return std::vector<u8>(b.data, b.data + b.size);
            });
        } else if (const std::string_view uri = gltf_data_uri(image.uri, doc_.embedded); !uri.empty()) {
            embeddedPicture(imageIndex, uri, &source);
        } else if (!image.uri.empty()) {
            // A picture that is not there yet is left to the texture factory,
            // which names it when it fails to load; one that is there is
            // checked like a buffer. The factory reads the very path checked
            // here (the uri decoded once), held to the same folder.
            const std::string what = "image " + std::to_string(imageIndex) + " of " + modelName_;
            std::string path, why;
            FileRefusal refusal = FileRefusal::none;
            gltf_open_reference(dir_, image.uri, what, kMaxPictureFileBytes, &path, &why, &refusal);
            if (refusal != FileRefusal::none && refusal != FileRefusal::missing) {
                // Once per image: every texture of it shares the refusal.
                if (refusedImages_.insert(imageIndex).second) {
                    KAVO_LOG_ERROR("GLTF image %zu in %s not loaded: %s", imageIndex,
                                   dir_.empty() ? "." : dir_.c_str(), why.c_str());
                }
            } else {
                source.kind = GltfTextureSource::Kind::path;
                source.path = path;
                source.folder = dir_.empty() ? std::string(".") : dir_;
                source.named_by = what;
            }
        } else if (!image.image.empty()) {
            // A data URI the parser decoded (one written with escapes, which
            // is not set aside).
            std::string mime = image.mimeType;
            std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
            if (mime != "image/png" && mime != "image/jpg" && mime != "image/jpeg") {
                KAVO_LOG_ERROR("Unexpected mime type in gltf base64 texture: \"%s\"", mime.c_str());
            } else {
                source.kind = GltfTextureSource::Kind::bytes;
                source.bytes = imageBytes(imageIndex, [&] { return std::vector<u8>(image.image.begin(), image.image.end()); });
            }
        }
        if (out_->textures.size() >= static_cast<size_t>(std::numeric_limits<i32>::max())) {
            gltf_refuse("too many texture references");
        }
        out_->textures.push_back(std::move(source));
        return static_cast<i32>(out_->textures.size() - 1);
    }

    // A picture embedded as a data URI, decoded from the file's text once
    // however many textures use it.
    void embeddedPicture(size_t imageIndex, std::string_view uri, GltfTextureSource* source) {
        GltfDataUri data;
        if (!gltf_parse_data_uri(uri, &data) || data.decodedSize <= 0) {
            return; // as a picture that does not decode: the texture stays empty
        }
        if (data.mime != "image/png" && data.mime != "image/jpg" && data.mime != "image/jpeg") {
            KAVO_LOG_ERROR("Unexpected mime type in gltf base64 texture: \"%s\"", data.mime.c_str());
            return;
        }
        std::shared_ptr<const std::vector<u8>> bytes = imageBytes(imageIndex, [&] {
            std::vector<u8> decoded(static_cast<size_t>(data.decodedSize));
            if (!base64_standard_decode(data.payload.data(), data.payload.size(), decoded.data())) {
                decoded.clear();
            }
            return decoded;
        });
        if (!bytes->empty()) {
            source->kind = GltfTextureSource::Kind::bytes;
            source->bytes = std::move(bytes);
        }
    }

    template <typename F> std::shared_ptr<const std::vector<u8>> imageBytes(size_t image, F make) {
        auto& slot = images_[image];
        if (!slot) {
            slot = std::make_shared<const std::vector<u8>>(make());
        }
        return slot;
    }

    void readMaterial(const tg::Material& mat, GltfPrimitive* p) {
        if (mat.alphaMode == "MASK") {
            p->alpha_mode = GltfAlphaMode::mask;
        } else if (mat.alphaMode == "BLEND") {
            p->alpha_mode = GltfAlphaMode::blend;
        } else if (mat.alphaMode == "OPAQUE" || mat.alphaMode.empty()) {
            p->alpha_mode = GltfAlphaMode::opaque;
        } else {
            gltf_refuse("unknown alpha mode");
        }
        p->alpha_cutoff = static_cast<r32>(mat.alphaCutoff);
        p->double_sided = mat.doubleSided;
        p->unlit = mat.extensions.count("KHR_materials_unlit") != 0;
        if (mat.normalTexture.index >= 0) {
            p->has_normal_tex = true;
            p->normal_tex = readTexture(mat.normalTexture.index);
            textureTransform(mat.normalTexture.extensions, &p->normal_tex_offset, &p->normal_tex_scale,
                             &p->normal_tex_rotation);
        }
        Vec2 ignoredOffset, ignoredScale;
        r32 ignoredRotation = 0.0f;
        if (mat.occlusionTexture.index >= 0) {
            p->has_occlusion_tex = true;
            p->occlusion_strength = static_cast<r32>(mat.occlusionTexture.strength);
            p->occlusion_tex = readTexture(mat.occlusionTexture.index);
            if (textureTransform(mat.occlusionTexture.extensions, &ignoredOffset, &ignoredScale, &ignoredRotation)) {
                KAVO_LOG_INFO("Occlusion texture has a texture transform. This is not yet supported.");
            }
        }
        if (mat.emissiveFactor.size() == 3) {
            p->emissive_factor = {static_cast<r32>(mat.emissiveFactor[0]), static_cast<r32>(mat.emissiveFactor[1]),
                                  static_cast<r32>(mat.emissiveFactor[2])};
        }
        if (mat.emissiveTexture.index >= 0) {
            p->has_emissive_tex = true;
            p->emissive_tex = readTexture(mat.emissiveTexture.index);
            if (textureTransform(mat.emissiveTexture.extensions, &ignoredOffset, &ignoredScale, &ignoredRotation)) {
                KAVO_LOG_INFO("Emissive texture has a texture transform. This is not yet supported.");
            }
        }
        const tg::PbrMetallicRoughness& pbr = mat.pbrMetallicRoughness;
        if (pbr.baseColorFactor.size() == 4) {
            p->base_color_factor = {static_cast<r32>(pbr.baseColorFactor[0]), static_cast<r32>(pbr.baseColorFactor[1]),
                                    static_cast<r32>(pbr.baseColorFactor[2]), static_cast<r32>(pbr.baseColorFactor[3])};
        }
        p->metallic_factor = static_cast<r32>(pbr.metallicFactor);
        p->roughness_factor = static_cast<r32>(pbr.roughnessFactor);
        if (pbr.baseColorTexture.index >= 0) {
            p->has_base_color_tex = true;
            p->base_color_tex = readTexture(pbr.baseColorTexture.index);
            textureTransform(pbr.baseColorTexture.extensions, &p->base_color_tex_offset, &p->base_color_tex_scale,
                             &p->base_color_tex_rotation);
        }
        if (pbr.metallicRoughnessTexture.index >= 0) {
            p->has_metallic_roughness_tex = true;
            p->metallic_roughness_tex = readTexture(pbr.metallicRoughnessTexture.index);
            textureTransform(pbr.metallicRoughnessTexture.extensions, &p->metallic_roughness_tex_offset,
                             &p->metallic_roughness_tex_scale, &p->metallic_roughness_tex_rotation);
        }
    }

    GltfPrimitive buildPrimitive(const tg::Primitive& src) {
        GltfPrimitive p;
        if (src.material >= 0) {
            if (static_cast<size_t>(src.material) >= m_.materials.size()) {
                gltf_refuse("material index out of range");
            }
            readMaterial(m_.materials[static_cast<size_t>(src.material)], &p);
        }
        const GltfAttributeSet attributes = gltf_read_attributes(doc_, src.attributes);
        GltfIndices indices;
        if (src.indices >= 0) {
            indices = gltf_read_indices(doc_, src.indices);
        }
        static const char* const kGltfModeNames[] = {
            "cgltf_primitive_type_points",     "cgltf_primitive_type_lines",          "cgltf_primitive_type_line_loop",
            "cgltf_primitive_type_line_strip", "cgltf_primitive_type_triangles",      "cgltf_primitive_type_triangle_strip",
            "cgltf_primitive_type_triangle_fan"};
        const int mode = src.mode < 0 ? 4 : src.mode;
        if (mode == 4) {
            gltf_flatten_triangles(attributes, indices, &p.vertices);
        } else if (mode >= 0 && mode <= 6) {
            KAVO_LOG_INFO("Ignoring primitive with type: %s", kGltfModeNames[mode]);
        } else {
            gltf_refuse("unknown primitive mode");
        }
        if (p.vertices.vertexCount() > static_cast<size_t>(std::numeric_limits<i32>::max() / 4)) {
            gltf_refuse("primitive too large");
        }
        p.vertex_count = static_cast<i32>(p.vertices.vertexCount());
        p.has_tangents = !attributes.tangents.empty();
        p.has_joints = !attributes.joints.empty();
        p.has_weights = !attributes.weights.empty();
        for (const auto& target : src.targets) {
            const GltfAttributeSet t = gltf_read_attributes(doc_, target);
            KAVO_LOG_WARN("ignoring morph target: pos: %zu, texc: %zu, norm: %zu, tang: %zu, jnts: %zu, wght: %zu",
                          t.positions.size(), t.texcoords.size(), t.normals.size(), t.tangents.size(), t.joints.size(),
                          t.weights.size());
        }
        return p;
    }

    GltfAnimation buildAnimation(const tg::Animation& src) {
        GltfAnimation anim;
        anim.name = src.name;
        for (const tg::AnimationChannel& c : src.channels) {
            if (c.target_node < 0) {
                continue; // drives nothing
            }
            GltfAnimationChannel ch;
            ch.node = nodeIndex(c.target_node, "an animation channel");
            if (c.target_path == "translation") {
                ch.type = GltfAnimationType::translation;
            } else if (c.target_path == "rotation") {
                ch.type = GltfAnimationType::rotation;
            } else if (c.target_path == "scale") {
                ch.type = GltfAnimationType::scale;
            } else if (c.target_path == "weights") {
                ch.type = GltfAnimationType::weights;
            } else {
                KAVO_LOG_ERROR("Invalid path type");
                gltf_refuse("Invalid path type");
            }
            if (c.sampler < 0 || static_cast<size_t>(c.sampler) >= src.samplers.size()) {
                gltf_refuse("animation sampler index out of range");
            }
            const tg::AnimationSampler& s = src.samplers[static_cast<size_t>(c.sampler)];
            if (s.interpolation == "STEP") {
                ch.interpolation = GltfInterpolation::step;
            } else if (s.interpolation == "CUBICSPLINE") {
                ch.interpolation = GltfInterpolation::cubic_spline;
            } else {
                ch.interpolation = GltfInterpolation::linear;
            }
            GltfAccessorReader in(doc_, s.input, "animation input");
            GltfAccessorReader out(doc_, s.output, "animation output");
            in.expect(kGltfScalar, {kGltfI8, kGltfU8, kGltfI16, kGltfU16, kGltfU32, kGltfF32});
            const u64 keys = in.count();
            const u64 perKey = ch.interpolation == GltfInterpolation::cubic_spline ? 3 : 1;
            if (ch.type == GltfAnimationType::weights) {
                out.expect(kGltfScalar, {kGltfF32});
                if (keys == 0 || out.count() % keys != 0) {
                    gltf_refuse("animation input and output counts do not match");
                }
            } else {
                out.expect(ch.type == GltfAnimationType::rotation ? kGltfVec4 : kGltfVec3, {kGltfF32});
                if (out.count() != keys * perKey) {
                    gltf_refuse("animation input and output counts do not match");
                }
            }
            ch.times.resize(keys);
            r32 maxTime = -std::numeric_limits<r32>::infinity();
            for (u64 k = 0; k < keys; ++k) {
                ch.times[k] = static_cast<r32>(in.normalized(k, 0));
                if (!std::isfinite(ch.times[k])) {
                    gltf_refuse("animation key time is not finite");
                }
                maxTime = std::max(maxTime, ch.times[k]);
            }
            if (keys > 0) {
                anim.duration = std::max(anim.duration, maxTime);
            }
            readChannelValues(out, keys, &ch);
            anim.channels.push_back(std::move(ch));
        }
        return anim;
    }

    static Vec3 vec3At(const GltfAccessorReader& r, u64 k) {
        return {static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)), static_cast<r32>(r.raw(k, 2))};
    }
    static Quat quatAt(const GltfAccessorReader& r, u64 k) {
        return {static_cast<r32>(r.raw(k, 3)), static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)),
                static_cast<r32>(r.raw(k, 2))};
    }
    static Quat normalizedQuat(Quat q) {
        const r32 len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        return len > 0.0f ? Quat{q.w / len, q.x / len, q.y / len, q.z / len} : Quat{};
    }

    static void readChannelValues(const GltfAccessorReader& out, u64 keys, GltfAnimationChannel* ch) {
        const bool cubic = ch->interpolation == GltfInterpolation::cubic_spline;
        switch (ch->type) {
        case GltfAnimationType::translation:
        case GltfAnimationType::scale: {
            const bool t = ch->type == GltfAnimationType::translation;
            std::vector<Vec3>& values = t ? ch->translations : ch->scales;
            if (cubic) {
                std::vector<Vec3>& in = t ? ch->translation_in_tangents : ch->scale_in_tangents;
                std::vector<Vec3>& outT = t ? ch->translation_out_tangents : ch->scale_out_tangents;
                for (u64 k = 0; k < keys; ++k) {
                    in.push_back(vec3At(out, 3 * k));
                    values.push_back(vec3At(out, 3 * k + 1));
                    outT.push_back(vec3At(out, 3 * k + 2));
                }
            } else {
                for (u64 k = 0; k < keys; ++k) {
                    values.push_back(vec3At(out, k));
                }
            }
            break;
        }
        case GltfAnimationType::rotation:
            if (cubic) {
                for (u64 k = 0; k < keys; ++k) {
                    ch->rotation_in_tangents.push_back(normalizedQuat(quatAt(out, 3 * k)));
                    ch->rotations.push_back(normalizedQuat(quatAt(out, 3 * k + 1)));
                    ch->rotation_out_tangents.push_back(normalizedQuat(quatAt(out, 3 * k + 2)));
                }
            } else {
                for (u64 k = 0; k < keys; ++k) {
                    ch->rotations.push_back(quatAt(out, k));
                }
            }
            break;
        case GltfAnimationType::weights: {
            if (cubic) {
                for (u64 k = 0; k < keys; ++k) {
                    KAVO_LOG_ERROR("Cubic spline weights animation not supported");
                }
                break;
            }
            const u64 perKey = out.count() / keys;
            for (u64 k = 0; k < keys; ++k) {
                ch->weights_0.push_back(static_cast<r32>(out.raw(k * perKey, 0)));
                ch->weights_1.push_back(perKey > 1 ? static_cast<r32>(out.raw(k * perKey + 1, 0)) : 0.0f);
            }
            break;
        }
        }
    }

    GltfSkin buildSkin(i32 index) {
        const tg::Skin& src = m_.skins[static_cast<size_t>(index)];
        GltfSkin skin;
        skin.id = index;
        skin.name = src.name;
        for (const int joint : src.joints) {
            skin.joints.push_back(nodeIndex(joint, "a skin"));
        }
        if (src.inverseBindMatrices >= 0) {
            GltfAccessorReader r(doc_, src.inverseBindMatrices, "inverse bind matrices");
            r.expect(kGltfMat4, {kGltfF32});
            if (r.count() < skin.joints.size()) {
                gltf_refuse("fewer inverse bind matrices than joints");
            }
            for (u64 j = 0; j < skin.joints.size(); ++j) {
                Mat4 mat;
                for (int k = 0; k < 16; ++k) {
                    mat.m[k] = static_cast<r32>(r.raw(j, k));
                }
                skin.inverse_bind_matrices.push_back(mat);
            }
        } else {
            skin.inverse_bind_matrices.assign(skin.joints.size(), Mat4::identity());
        }
        return skin;
    }

    // A skinned primitive's joint indices must name joints of its node's skin.
    void checkJoints() const {
        for (const GltfNode& node : out_->model.nodes) {
            if (!node.has_skin) {
                continue;
            }
            const size_t jointCount = out_->model.skins[static_cast<size_t>(node.skin)].inverse_bind_matrices.size();
            for (const GltfPrimitive& p : node.primitives) {
                for (const i32 j : p.vertices.joints) {
                    if (j < 0 || static_cast<size_t>(j) >= jointCount) {
                        gltf_refuse("joint index beyond its skin");
                    }
                }
            }
        }
    }

    const tg::Model& m_;
    const GltfDocument& doc_;
    std::string dir_;
    std::string modelName_;
    GltfLoadResult* out_;
    std::unordered_map<size_t, std::shared_ptr<const std::vector<u8>>> images_;
    std::set<size_t> refusedImages_; // external images whose refusal was logged
};

// Images stay encoded: data URIs keep their decoded bytes for the texture
// factory, buffer-view images are read (bounds-checked) by the builder.
bool gltf_keep_image_bytes(tg::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                           int size, void*) {
    if (image->bufferView < 0 && bytes != nullptr && size > 0) {
        image->image.assign(bytes, bytes + size);
    }
    return true;
}

} // namespace

const char* gltf_alpha_mode_name(GltfAlphaMode mode) {
    switch (mode) {
    case GltfAlphaMode::mask: return "Mask";
    case GltfAlphaMode::blend: return "Blend";
    default: return "Opaque";
    }
}

bool load_gltf_model_from_memory(const u8* data, size_t size, const std::string& baseDir, const std::string& name,
                                 GltfLoadResult* out) {
    *out = GltfLoadResult{};
    if (size > std::numeric_limits<u32>::max()) {
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": more than 4 GiB", name.c_str());
        return false;
    }
    GltfDocument doc;
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    GltfGlbChunks chunks{{data, size}, {}};
    std::string json, err;
    std::vector<GltfBufferSource> sources;
    try {
        if (binary && !gltf_split_glb(data, size, &chunks, &err)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(chunks.json.data);
        const std::string aside = gltf_set_embedded_aside(text, static_cast<size_t>(chunks.json.size), &doc.embedded);
        if (!gltf_take_buffers(doc.embedded.empty() ? text : aside.data(),
                               doc.embedded.empty() ? static_cast<size_t>(chunks.json.size) : aside.size(), &json,
                               &sources, &err)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        tg::TinyGLTF loader;
        loader.SetImageLoader(&gltf_keep_image_bytes, nullptr);
        std::string warn;
        if (!loader.LoadASCIIFromString(&doc.model, &err, &warn, json.data(), static_cast<u32>(json.size()), baseDir)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        json = std::string();
        if (doc.model.buffers.size() != sources.size() ||
            !gltf_load_buffers(sources, doc.embedded, chunks.bin, binary, baseDir, &doc, &err)) {
            KAVO_LOG_ERROR("Failed to load buffers for GLTF file \"%s\": %s", name.c_str(),
                           err.empty() ? "buffers and their entries disagree" : err.c_str());
            return false;
        }
    } catch (const std::exception& e) {
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), e.what());
        return false;
    }
    if (doc.model.nodes.empty()) {
        KAVO_LOG_ERROR("GLTF file \"%s\" holds no nodes: nothing to show", name.c_str());
        return false;
    }
    try {
        GltfModelBuilder(doc, baseDir, name, out).build();
    } catch (const GltfRefusal& refusal) {
        *out = GltfLoadResult{};
        KAVO_LOG_ERROR("GLTF validation failed for file \"%s\": %s", name.c_str(), refusal.reason.c_str());
        return false;
    } catch (const std::bad_alloc&) {
        *out = GltfLoadResult{};
        KAVO_LOG_ERROR("GLTF validation failed for file \"%s\": out of memory", name.c_str());
        return false;
    }
    return true;
}

namespace {

// Whether the opening bytes of a model file can begin a glTF: a GLB header
// whose declared length is the file's, or JSON text opening an object. Looked
// at before the whole file is read, so a file of zeros just under the bound
// costs nothing. *why says what it is not.
bool gltf_opening_fits(const NamedFile& file, std::string* why) {
    u8 head[64] = {};
    const size_t size = static_cast<size_t>(std::min<u64>(file.size(), sizeof head));
    if (!file.readAt(0, head, size)) {
        *why = "not read";
        return false;
    }
    if (size >= 12 && std::memcmp(head, "glTF", 4) == 0) {
        const u64 declared = u64{head[8]} | u64{head[9]} << 8 | u64{head[10]} << 16 | u64{head[11]} << 24;
        if (declared != file.size()) {
            *why = "its GLB header declares " + std::to_string(declared) + " bytes, the file holds " +
                   std::to_string(file.size());
            return false;
        }
        return true;
    }
    for (size_t i = 0; i < size; ++i) {
        const u8 c = head[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || (i < 3 && (c == 0xEF || c == 0xBB || c == 0xBF))) {
            continue; // whitespace, a byte order mark
        }
        if (c == '{') {
            return true;
        }
        break;
    }
    *why = "neither a GLB header nor a JSON object opens it";
    return false;
}

} // namespace

bool load_gltf_model(const std::string& path, GltfLoadResult* out) {
    // One read of the whole file (models run to hundreds of megabytes), once
    // its opening says it can be a model; a GLB's binary chunk is then read
    // where it lies.
    LargeVec<u8> bytes;
    FileRefusal refusal = FileRefusal::none;
    const NamedFile file = NamedFile::open(path, FileNaming{"file", kMaxGltfFileBytes, ""}, &refusal);
    std::string notModel;
    if (file.isOpen() && file.size() > 0 && !gltf_opening_fits(file, &notModel)) {
        *out = GltfLoadResult{};
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", path.c_str(), notModel.c_str());
        return false;
    }
    if (!file.isOpen() || !file.readAll(&bytes) || bytes.empty()) {
        *out = GltfLoadResult{};
        const char* why = refusal == FileRefusal::missing ? "not found"
                          : refusal == FileRefusal::none  ? "empty"
                                                          : "not read";
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", path.c_str(), why);
        return false;
    }
    // The model's folder with its separator ("" for a bare file name).
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return load_gltf_model_from_memory(bytes.data(), bytes.size(), dir, path, out);
}

// --- Animation and skinning ---

namespace {

Vec3 gltf_lerp(Vec3 a, Vec3 b, r32 u) {
    return a + (b - a) * u;
}

Quat gltf_slerp(Quat a, Quat b, r32 u) {
    if (u <= 0.0f) {
        return a;
    }
    if (u >= 1.0f) {
        return b;
    }
    r32 d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    if (d < 0.0f) {
        b = {-b.w, -b.x, -b.y, -b.z};
        d = -d;
    }
    r32 wa = 1.0f - u, wb = u;
    if (1.0f - d > 1e-7f) {
        const r32 theta = std::acos(std::min(d, 1.0f));
        const r32 s = std::sin(theta);
        if (s > 1e-7f) {
            wa = std::sin((1.0f - u) * theta) / s;
            wb = std::sin(u * theta) / s;
        }
    }
    return {wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

Quat gltf_normalize(Quat q) {
    const r32 len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return len > 0.0f ? Quat{q.w / len, q.x / len, q.y / len, q.z / len} : Quat{};
}

template <typename T> T gltf_hermite(T p0, T m0, T p1, T m1, r32 u, r32 td);
template <> Vec3 gltf_hermite(Vec3 p0, Vec3 m0, Vec3 p1, Vec3 m1, r32 u, r32 td) {
    const r32 u2 = u * u, u3 = u2 * u;
    const r32 h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = 3 * u2 - 2 * u3, h11 = u3 - u2;
    return p0 * h00 + m0 * (h10 * td) + p1 * h01 + m1 * (h11 * td);
}
template <> Quat gltf_hermite(Quat p0, Quat m0, Quat p1, Quat m1, r32 u, r32 td) {
    const r32 u2 = u * u, u3 = u2 * u;
    const r32 h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = 3 * u2 - 2 * u3, h11 = u3 - u2;
    const auto c = [&](r32 a, r32 b, r32 e, r32 f) { return h00 * a + h10 * td * b + h01 * e + h11 * td * f; };
    return {c(p0.w, m0.w, p1.w, m1.w), c(p0.x, m0.x, p1.x, m1.x), c(p0.y, m0.y, p1.y, m1.y), c(p0.z, m0.z, p1.z, m1.z)};
}

} // namespace

GltfSampledValue sample_animation_channel(const GltfAnimationChannel& ch, r64 time) {
    GltfSampledValue out;
    out.type = ch.type;
    const std::vector<r32>& times = ch.times;
    if (times.empty() || ch.type == GltfAnimationType::weights) {
        return out;
    }
    const r32 t = std::isnan(time) ? 0.0f : static_cast<r32>(std::clamp(time, -3.4e38, 3.4e38));
    size_t i = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == times.size()) {
        i = times.size() - 1;
    }
    const size_t p = times[i] < t ? i : (i == 0 ? 0 : i - 1);
    const r32 td = times[i] - times[p];
    const r32 u = td > 0.0f ? (t - times[p]) / td : 0.0f;
    const bool t3 = ch.type == GltfAnimationType::translation;
    const std::vector<Vec3>& v3 = t3 ? ch.translations : ch.scales;
    Vec3 vec{0, 0, 0};
    Quat rot{};
    const size_t keys = ch.type == GltfAnimationType::rotation ? ch.rotations.size() : v3.size();
    if (i >= keys) {
        return out; // values shorter than times: nothing to sample
    }
    switch (ch.interpolation) {
    case GltfInterpolation::step: {
        const size_t k = u < 0.5f ? p : i;
        vec = ch.type == GltfAnimationType::rotation ? vec : v3[k];
        rot = ch.rotations.empty() ? rot : ch.rotations[k];
        break;
    }
    case GltfInterpolation::linear:
        if (ch.type == GltfAnimationType::rotation) {
            rot = gltf_slerp(ch.rotations[p], ch.rotations[i], u);
        } else {
            vec = gltf_lerp(v3[p], v3[i], u);
        }
        break;
    case GltfInterpolation::cubic_spline:
        if (ch.type == GltfAnimationType::rotation) {
            rot = gltf_hermite(ch.rotations[p], ch.rotation_out_tangents[p], ch.rotations[i], ch.rotation_in_tangents[i],
                               u, td);
        } else {
            const std::vector<Vec3>& in = t3 ? ch.translation_in_tangents : ch.scale_in_tangents;
            const std::vector<Vec3>& outT = t3 ? ch.translation_out_tangents : ch.scale_out_tangents;
            vec = gltf_hermite(v3[p], outT[p], v3[i], in[i], u, td);
        }
        break;
    }
    if (ch.type == GltfAnimationType::translation) {
        out.translation = vec;
    } else if (ch.type == GltfAnimationType::scale) {
        out.scale = vec;
    } else {
        out.rotation = gltf_normalize(rot);
    }
    return out;
}

r64 gltf_animation_time(r64 clock, r32 duration) {
    if (!(duration > 0.0f) || !std::isfinite(clock)) {
        return 0.0;
    }
    return std::fmod(clock, static_cast<r64>(duration));
}

i32 gltf_find_node(const GltfModelData& model, i32 id) {
    if (id >= 0 && static_cast<size_t>(id) < model.nodes.size() && model.nodes[static_cast<size_t>(id)].id == id) {
        return id;
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].id == id) {
            return static_cast<i32>(i);
        }
    }
    return -1;
}

void apply_gltf_animations(GltfModelData* model, r64 clock) {
    for (const GltfAnimation& anim : model->animations) {
        const r64 t = gltf_animation_time(clock, anim.duration);
        for (const GltfAnimationChannel& ch : anim.channels) {
            const i32 n = gltf_find_node(*model, ch.node);
            if (n < 0) {
                continue; // checked at load; a reload in between leaves nothing to drive
            }
            GltfNode& node = model->nodes[static_cast<size_t>(n)];
            const GltfSampledValue v = sample_animation_channel(ch, t);
            switch (ch.type) {
            case GltfAnimationType::translation: node.translation = v.translation; break;
            case GltfAnimationType::rotation: node.rotation = v.rotation; break;
            case GltfAnimationType::scale: node.scale = v.scale; break;
            case GltfAnimationType::weights: KAVO_LOG_WARN("Weights animation not yet supported"); break;
            }
        }
    }
}

Mat4 gltf_node_local_matrix(const GltfNode& node) {
    return Mat4::translation(node.translation) * quat_to_mat4(node.rotation) * Mat4::scale(node.scale) * node.matrix;
}

namespace {
void gltf_world_matrices(GltfModelData* model, i32 index, const Mat4& parent, size_t depth) {
    GltfNode& node = model->nodes[static_cast<size_t>(index)];
    if (!node.enabled || depth > model->nodes.size()) {
        return;
    }
    node.cached_matrix = parent * gltf_node_local_matrix(node);
    const Mat4 world = node.cached_matrix;
    for (const i32 child : node.children) {
        const i32 c = gltf_find_node(*model, child);
        if (c >= 0) {
            gltf_world_matrices(model, c, world, depth + 1);
        }
    }
}
} // namespace

void compute_gltf_world_matrices(GltfModelData* model, const Mat4& root) {
    for (size_t i = 0; i < model->nodes.size(); ++i) {
        if (model->nodes[i].is_root) {
            gltf_world_matrices(model, static_cast<i32>(i), root, 0);
        }
    }
}

std::vector<Mat4> gltf_joint_matrices(const GltfModelData& model, const GltfSkin& skin, const Mat4& nodeMatrix) {
    std::vector<Mat4> out;
    out.reserve(skin.inverse_bind_matrices.size());
    const Mat4 inverseNode = mat4_inverse(nodeMatrix);
    for (size_t j = 0; j < skin.inverse_bind_matrices.size(); ++j) {
        const i32 n = j < skin.joints.size() ? gltf_find_node(model, skin.joints[j]) : -1;
        const Mat4 joint = n >= 0 ? model.nodes[static_cast<size_t>(n)].cached_matrix : Mat4::identity();
        out.push_back(inverseNode * joint * skin.inverse_bind_matrices[j]);
    }
    return out;
}

r32 mat4_determinant(const Mat4& a) {
    const r32* m = a.m;
    const r32 s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
    const r32 s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const r32 c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11], c3 = m[9] * m[14] - m[13] * m[10];
    const r32 c2 = m[8] * m[15] - m[12] * m[11], c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

} // namespace Kavo
