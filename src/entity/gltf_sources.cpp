// The byte readers of the glTF loader (see gltf_sources.h): GLB chunks,
// data URIs, the buffers of a model and the files beside it, each file
// opened through the opener of named files. tinygltf's implementation is
// compiled here, once for the library: its JSON reader and uri decoding are
// used here too.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>

#define TINYGLTF_IMPLEMENTATION
#include "entity/gltf_sources.h"

#include "entity/gltf_model_loading.h"
#include "utils/base64.h"

namespace Kavo {

namespace {

// The mark a data URI set aside leaves in the JSON text, and the string the
// parser makes of it; the number of the aside follows either.
constexpr char kGltfEmbeddedMark[] = "\\u0000embedded-data-"; // as JSON text
// The JSON escape for a zero character becomes one NUL byte in the parsed string, so this constant
// and kGltfEmbeddedMark describe the same mark and must be changed together.
constexpr char kGltfEmbeddedName[] = "\0embedded-data-";     // as the parsed string
// Taken with sizeof because the name begins with a NUL, where strlen would stop at 0; less the
// closing terminator it is 15 bytes.
constexpr size_t kGltfEmbeddedNameLength = sizeof kGltfEmbeddedName - 1;

// What each buffer entry of the JSON is replaced with before it is parsed.
constexpr const char* kGltfStandInBuffer = "data:application/octet-stream;base64,AA==";
// Deeper JSON is refused: writing it back, and the parser's conversion of
// extras, recurse once per level and would run out of stack.
constexpr int kGltfMaxJsonDepth = 512;

// Thrown from inside the parser's callback and caught nowhere in gltf_take_buffers, so it reaches
// the caller as an exception and not as false with *err.
struct GltfTooDeep : std::runtime_error {
    // The number in the message is written out and must follow kGltfMaxJsonDepth when that
    // changes.
    GltfTooDeep() : std::runtime_error("JSON nested more than 512 levels deep") {}
};

// Adds bytes to what a model's buffers hold together (*held), against
// kMaxGltfBufferBytes; false with the refusal in *err past it.
bool gltf_hold_buffer_bytes(u64 bytes, u64* held, const std::string& which, std::string* err) {
    *held += bytes;
    // *held has grown even when the sum is refused, so a caller gives up the whole load on false
    // and does not try the next buffer.
    if (*held <= kMaxGltfBufferBytes) {
        return true;
    }
    *err = which + ": the model's buffers would hold " + std::to_string(*held) + " bytes, more than the " +
           std::to_string(kMaxGltfBufferBytes) + " a model may";
    return false;
}

} // namespace

// --- Buffers and buffer views ---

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
    // Written as a subtraction so that a huge offset plus length cannot wrap round; the first test
    // keeps the subtraction from going below zero. In a buffer of 100 bytes, offset 60 with length
    // 50 fails, as only 40 remain.
    if (offset > buffer.size || length > buffer.size - offset) {
        gltf_refuse(std::string(what) + ": buffer view beyond its buffer");
    }
    return {buffer.data + offset, length};
}

// Works in two passes over the sources. The first checks every length, opens the files and hands
// out storage numbers without touching *d; the second allocates, decodes and reads. A refusal in
// the first pass therefore leaves *d as it was, while one in the second leaves it partly filled.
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
    // The binary chunk counts from the start, since it already lies in memory with the file;
    // buffers that use it add nothing more.
    u64 held = binary ? bin.size : 0; // bytes the buffers hold together
    for (size_t i = 0; i < sources.size(); ++i) {
        const GltfBufferSource& s = sources[i];
        Plan& plan = plans[i];
        const std::string which = "buffer " + std::to_string(i);
        // The second pass depends on this refusal: there an empty storage means one not loaded
        // yet.
        if (s.byte_length == 0) {
            *err = which + " is empty";
            return false;
        }
        if (s.uri.empty()) {
            // The chunk may be longer than the buffer, as its length is a multiple of four: a
            // buffer of 10 bytes fits a chunk of 12.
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
            // Each embedded buffer gets a storage of its own, even when two hold the same text;
            // only files are shared.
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
        // Keyed by the resolved path, so different uris that reach one file share its storage. If
        // buffers 0 and 2 name the same file, the second emplace adds nothing, known->second is
        // still the first number, and the bytes are counted and read once.
        const auto [known, added] = files.emplace(file.resolvedPath(), storages);
        if (added) {
            if (!gltf_hold_buffer_bytes(file.size(), &held, which, err)) {
                return false;
            }
            // The number taken here is the one just stored in files; counting on before this point
            // would part the two maps.
            opened.emplace(storages++, std::move(file));
        }
        plan.storage = known->second;
    }
    d->buffers.clear();
    d->storage.clear();
    // Sized once for all storages. d->buffers will hold raw pointers into these elements, so none
    // of them may be resized or freed while the document is read.
    d->storage.resize(storages);
    for (size_t i = 0; i < sources.size(); ++i) {
        const GltfBufferSource& s = sources[i];
        const Plan& plan = plans[i];
        if (s.uri.empty()) {
            // Points into the caller's GLB bytes, which must outlive the document, and spans the
            // declared length, leaving out the chunk's padding.
            d->buffers.push_back({bin.data, s.byte_length});
            continue;
        }
        LargeVec<u8>& bytes = d->storage[plan.storage];
        // A storage already filled belongs to a file that an earlier buffer named, and is used
        // again as it is.
        if (bytes.empty()) {
            if (!plan.external) {
                bytes.resize(static_cast<size_t>(s.byte_length));
                // The first pass held byteLength against decodedSize, so the room made by the
                // resize is exactly what the payload decodes to.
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

// --- GLB containers ---

bool gltf_split_glb(const u8* data, size_t size, GltfGlbChunks* out, std::string* err) {
    // Copied with memcpy because data need not be aligned for a u32.
    const auto u32At = [data](size_t offset) {
        u32 v;
        std::memcpy(&v, data + offset, 4);
        return v;
    };
    // 12 bytes of header and 8 of the JSON chunk's own header must be there before the fields at
    // 8, 12 and 16 are read.
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0) {
        *err = "not a GLB container";
        return false;
    }
    // Kept in 64 bits so that adding 20 or a chunk length to a 32-bit field cannot wrap.
    const u64 length = u32At(8), jsonLength = u32At(12);
    const u64 headerAndJson = 20 + jsonLength;
    // The declared length may be shorter than the data, and bytes past it are ignored;
    // gltf_opening_fits is stricter and wants the two equal.
    if (length > size || headerAndJson > length || jsonLength < 1 || u32At(16) != 0x4E4F534Au) {
        *err = "GLB header or JSON chunk out of range";
        return false;
    }
    out->json = {data + 20, jsonLength};
    out->bin = {};
    if (headerAndJson == length) {
        return true; // no binary chunk
    }
    // 8 bytes of chunk header plus the smallest payload of 4; without this the two reads below
    // could run past the end.
    if (headerAndJson + 12 > length) {
        *err = "GLB binary chunk truncated";
        return false;
    }
    const u64 binLength = u32At(static_cast<size_t>(headerAndJson));
    // With 100 bytes of JSON the chunk header starts at 120, so a payload of 64 needs a declared
    // length of at least 192. Anything after this chunk is ignored.
    if (binLength < 4 || binLength % 4 != 0 || headerAndJson + 8 + binLength > length ||
        u32At(static_cast<size_t>(headerAndJson) + 4) != 0x004E4942u) {
        *err = "GLB binary chunk out of range";
        return false;
    }
    out->bin = {data + headerAndJson + 8, binLength};
    return true;
}

// --- Data URIs ---

std::string gltf_set_embedded_aside(const char* text, size_t size, std::vector<std::string_view>* embedded) {
    std::string out;
    // Everything before this offset is already in out, either as it was or as a mark.
    size_t copied = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '"') {
            continue;
        }
        size_t end = i + 1;
        bool escaped = false;
        while (end < size && text[end] != '"') {
            // Steps over the escaped character, so an escaped quote does not end the string. A
            // backslash as the last byte carries end past size, which is why the test below is >=
            // and not ==.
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
            // The opening quote goes out with the text before it, and the closing quote stays for
            // the next copy, since copied stops on it. For {"uri":"data:abc"} the quotes lie at 7
            // and 16: out receives 8 characters, then the mark with number 0, and at the end the
            // last two characters.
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

// The result is a view into the file's text or into value itself, so whichever it came from must
// outlive it.
std::string_view gltf_data_uri(const std::string& value, const std::vector<std::string_view>& embedded) {
    if (value.size() > kGltfEmbeddedNameLength &&
        std::string_view(value).substr(0, kGltfEmbeddedNameLength) ==
            std::string_view(kGltfEmbeddedName, kGltfEmbeddedNameLength)) {
        size_t index = 0;
        for (size_t k = kGltfEmbeddedNameLength; k < value.size(); ++k) {
            // Stopping once index passes the count keeps the multiplication from overflowing on a
            // long row of digits. With 3 asides, "12" becomes 1, then 12, and is turned down by
            // the range check after the loop.
            if (value[k] < '0' || value[k] > '9' || index > embedded.size()) {
                return {};
            }
            index = index * 10 + static_cast<size_t>(value[k] - '0');
        }
        return index < embedded.size() ? embedded[index] : std::string_view();
    }
    // Reached by data URIs that held an escape: they were left in the text, and the parser has
    // unescaped them.
    return value.rfind("data:", 0) == 0 ? std::string_view(value) : std::string_view();
}

bool gltf_parse_data_uri(std::string_view uri, GltfDataUri* out) {
    const size_t marker = uri.find(";base64,");
    // "data:" holds no semicolon, so a marker that is found lies at 5 or later and the subtraction
    // below cannot wrap.
    if (uri.rfind("data:", 0) != 0 || marker == std::string_view::npos || marker > 256) {
        return false;
    }
    // For "data:Image/PNG;base64,AAAA" the marker is at 14: nine characters from 5 make
    // "image/png" and the payload begins at 22.
    out->mime.assign(uri.data() + 5, marker - 5);
    std::transform(out->mime.begin(), out->mime.end(), out->mime.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out->payload = uri.substr(marker + 8);
    // A payload that is not base64 still returns true here, with decodedSize -1; the caller has to
    // look at it.
    out->decodedSize = base64_standard_size(out->payload.data(), out->payload.size());
    return true;
}

// --- The JSON's buffer entries ---

bool gltf_take_buffers(const char* text, size_t size, std::string* json, std::vector<GltfBufferSource>* sources,
                       std::string* err) {
    const nlohmann::json::parser_callback_t depthCheck = [](int depth, nlohmann::json::parse_event_t,
                                                            nlohmann::json&) {
        if (depth > kGltfMaxJsonDepth) {
            throw GltfTooDeep();
        }
        return true;
    };
    // The last argument makes a syntax error return a discarded value instead of throwing; the
    // exception from depthCheck still passes through.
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
        // length may be dereferenced only after the entry has proved to be an object with that
        // key. Negative and fractional lengths are refused, even one written as 12.0.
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
            // Moved out without a copy, since the entry is overwritten below.
            source.uri = std::move(uri->get_ref<std::string&>());
        }
        sources->push_back(std::move(source));
        // Entries are replaced in place and in order, so sources[i] stays buffer i and the buffer
        // indices in the document remain valid. The iterators length and uri are dead after this.
        entry = nlohmann::json{{"byteLength", 1}, {"uri", kGltfStandInBuffer}};
    }
    *json = doc.dump();
    return true;
}

// --- Files beside the model ---

NamedFile gltf_open_reference(const std::string& baseDir, const std::string& uri, const std::string& what,
                              u64 maxBytes, std::string* path, std::string* why, FileRefusal* refusal) {
    const std::string name = tg::dlib::urldecode(uri);
    *path = (baseDir.empty() ? std::string("./") : baseDir) + name;
    // baseDir is joined to the name without a separator, so it has to end in one. "models/" with
    // "a%20b.bin" gives the path "models/a b.bin" and the folder "models"; a lone "/" keeps its
    // slash.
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

bool gltf_opening_fits(const NamedFile& file, std::string* why) {
    u8 head[64] = {};
    // A file shorter than 64 bytes is looked at whole.
    const size_t size = static_cast<size_t>(std::min<u64>(file.size(), sizeof head));
    if (!file.readAt(0, head, size)) {
        *why = "not read";
        return false;
    }
    if (size >= 12 && std::memcmp(head, "glTF", 4) == 0) {
        // Built byte by byte, so the result does not depend on the machine's byte order; the bytes
        // 0, 1, 0, 0 make 256.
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
        // Only the bytes read into head are searched, so an object that starts after more than 64
        // bytes of whitespace is refused.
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

} // namespace Kavo
