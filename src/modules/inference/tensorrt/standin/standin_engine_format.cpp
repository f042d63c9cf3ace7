/*
 * Converts between an EngineImage and its flat byte form, and extracts the input and output
 * signature from raw ONNX bytes without a protocol buffer library. read_engine walks its bytes
 * with Reader, read_onnx_io with nested WireReaders, one per embedded message; both keep a cursor
 * and an end pointer and check what is left before they advance. Both functions fill locals and
 * assign the caller's output at the very end, so a failure leaves it as it was. write_engine
 * checks nothing, so its caller must supply values that read_engine accepts.
 */
#include "standin_engine_format.h"

#include <cstring>
#include <limits>

namespace Kavo::trt_standin {

namespace {

// Eight characters without a terminating zero, as it is written and compared as 8 raw bytes.
constexpr char kMagic[8] = {'K', 'T', 'R', 'T', 'E', 'N', 'G', '1'};
constexpr uint32_t kFormatVersion = 1;

// Shifts instead of copying memory, so the byte order does not depend on the host: 8601 (0x2199)
// becomes 99 21 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Reads little-endian fields from a byte range; every read checks what is left.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    // Copies n bytes and advances, or fails without moving the cursor or touching out. The typed
    // reads below all come through here, which makes this their one bounds check.
    bool bytes(void* out, size_t n) {
        if (left() < n) {
            return false;
        }
        std::memcpy(out, p_, n);
        p_ += n;
        return true;
    }
    bool u8(uint8_t* v) { return bytes(v, 1); }
    bool u16(uint16_t* v) {
        uint8_t b[2];
        if (!bytes(b, 2)) {
            return false;
        }
        *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    // The bytes are widened to uint32_t before the shift; as a promoted int, b[3] << 24 would
    // overflow from 0x80 up.
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!bytes(b, 4)) {
            return false;
        }
        *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
             (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    // Copies the bit pattern, so FF FF FF FF reads as -1, the mark of an open dimension or of no
    // DLA core.
    bool i32(int32_t* v) {
        uint32_t u = 0;
        if (!u32(&u)) {
            return false;
        }
        std::memcpy(v, &u, 4);
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// --- Protocol buffer wire format, as far as the model's graph signature needs it ---

struct Field {
    // WireReader::next sets only the members that belong to the wire type. A reused Field can
    // still hold the varint or bytes of an earlier field, so number and wireType must be tested
    // before a value is read.
    uint32_t number = 0;
    uint32_t wireType = 0;
    uint64_t varint = 0;            // wire type 0
    // Points into the caller's buffer and is valid only as long as the model's bytes are.
    const uint8_t* bytes = nullptr; // wire type 2
    size_t length = 0;
};

// Steps through the fields of one message. An embedded message is read by building another
// WireReader over the bytes and length of its field, which also confines it to that range.
class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    // False on malformed input (then the caller stops).
    bool next(Field* f) {
        uint64_t key = 0;
        if (!varint(&key) || key > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        // The key is the field number times eight plus the wire type: 0x3A is 58, hence field 7
        // with type 2. The 32-bit limit above keeps this cast from losing bits.
        f->number = static_cast<uint32_t>(key >> 3);
        f->wireType = static_cast<uint32_t>(key & 7);
        if (f->number == 0) {
            return false;
        }
        switch (f->wireType) {
        case 0: return varint(&f->varint);
        // Fixed 64-bit and 32-bit values are stepped over: the caller sees their number and type
        // but gets no value.
        case 1: return skip(8);
        case 5: return skip(4);
        case 2: {
            uint64_t len = 0;
            // Compared as 64 bits with what is left, before the cast and the pointer step, so a
            // huge length fails here instead of wrapping.
            if (!varint(&len) || len > static_cast<uint64_t>(end_ - p_)) {
                return false;
            }
            f->bytes = p_;
            f->length = static_cast<size_t>(len);
            p_ += len;
            return true;
        }
        default: return false; // groups are not used by ONNX
        }
    }

private:
    // Seven payload bits per byte, lowest group first, the high bit meaning that more follow: AC
    // 02 gives 0x2C + (2 << 7) = 300. A number that has not ended after ten bytes is refused.
    bool varint(uint64_t* out) {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) {
                return false;
            }
            const uint8_t b = *p_++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                *out = v;
                return true;
            }
        }
        return false;
    }
    bool skip(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) {
            return false;
        }
        p_ += n;
        return true;
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

// ONNX TensorProto.DataType to TensorRT's DataType; -1 when TensorRT has none.
int32_t trt_type_of_onnx(uint64_t elemType) {
    switch (elemType) {
    case 1: return 0;  // float
    case 10: return 1; // float16
    case 3: return 2;  // int8
    case 6: return 3;  // int32
    case 7: return 3;  // int64, imported as int32
    case 9: return 4;  // bool
    case 2: return 5;  // uint8
    default: return -1;
    }
}

// Reads one extent of a shape. Only field 1 as a varint carries a number; other fields, such as a
// symbolic name, are passed over. An empty message is valid, and a repeated field 1 takes the last
// value.
bool read_dimension(const uint8_t* data, size_t size, int32_t* out, std::string* error) {
    WireReader r(data, size);
    *out = -1; // a symbolic or missing extent is open
    Field f;
    while (!r.done()) {
        if (!r.next(&f)) {
            *error = "malformed dimension";
            return false;
        }
        if (f.number == 1 && f.wireType == 0) {
            // Protocol buffers send negative numbers in two's complement as 64 bits, so the cast
            // gives -1 back. The range test comes before the narrowing to int32.
            const auto v = static_cast<int64_t>(f.varint);
            if (v < -1 || v > std::numeric_limits<int32_t>::max()) {
                *error = "dimension out of range";
                return false;
            }
            *out = static_cast<int32_t>(v);
        }
    }
    return true;
}

// Fills name, type and dimensions of one graph input or output by descending from the value info
// through its type and tensor type to the shape. ioMode is left to the caller. After a failure t
// may be partly filled; read_onnx_io then gives up and drops it.
bool read_value_info(const uint8_t* data, size_t size, TensorInfo* t, std::string* error) {
    WireReader r(data, size);
    bool haveType = false;
    Field f;
    while (!r.done()) {
        if (!r.next(&f)) {
            *error = "malformed value info";
            return false;
        }
        if (f.number == 1 && f.wireType == 2) {
            t->name.assign(reinterpret_cast<const char*>(f.bytes), f.length);
        } else if (f.number == 2 && f.wireType == 2) { // TypeProto
            WireReader type(f.bytes, f.length);
            Field tf;
            while (!type.done()) {
                if (!type.next(&tf)) {
                    *error = "malformed type";
                    return false;
                }
                if (tf.number != 1 || tf.wireType != 2) {
                    continue; // not a tensor type
                }
                WireReader tensor(tf.bytes, tf.length);
                Field xf;
                while (!tensor.done()) {
                    if (!tensor.next(&xf)) {
                        *error = "malformed tensor type";
                        return false;
                    }
                    if (xf.number == 1 && xf.wireType == 0) {
                        // An unsupported type is stored as -1 and refused after the loop, where
                        // the name is known for the error text.
                        t->dataType = trt_type_of_onnx(xf.varint);
                        haveType = true;
                    } else if (xf.number == 2 && xf.wireType == 2) { // TensorShapeProto
                        WireReader shape(xf.bytes, xf.length);
                        Field sf;
                        // Starting from zero makes a repeated shape field replace the earlier one
                        // instead of adding to it.
                        t->nbDims = 0;
                        while (!shape.done()) {
                            if (!shape.next(&sf)) {
                                *error = "malformed shape";
                                return false;
                            }
                            if (sf.number != 1 || sf.wireType != 2) {
                                continue;
                            }
                            // Tested before the write at index nbDims, since d has 8 elements.
                            if (t->nbDims == 8) {
                                *error = "more than 8 dimensions";
                                return false;
                            }
                            if (!read_dimension(sf.bytes, sf.length, &t->d[t->nbDims], error)) {
                                return false;
                            }
                            ++t->nbDims;
                        }
                    }
                }
            }
        }
    }
    // The same 1 to kMaxName range that read_engine demands, so a name taken from a model can be
    // read back from an engine.
    if (t->name.empty() || t->name.size() > kMaxName) {
        *error = "tensor without a usable name";
        return false;
    }
    if (!haveType || t->dataType < 0) {
        *error = "tensor " + t->name + " has no type TensorRT can take";
        return false;
    }
    return true;
}

// Takes only the name out of an initialiser. Malformed bytes end the loop and give an empty name,
// which matches no tensor because read_value_info refuses empty names.
std::string initializer_name(const uint8_t* data, size_t size) {
    WireReader r(data, size);
    Field f;
    while (!r.done() && r.next(&f)) {
        if (f.number == 8 && f.wireType == 2) {
            return std::string(reinterpret_cast<const char*>(f.bytes), f.length);
        }
    }
    return {};
}

} // namespace

// Order and widths must mirror read_engine. A layout change needs another kFormatVersion, or
// engines already stored would be misread instead of refused.
std::vector<uint8_t> write_engine(const EngineImage& image) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    put_u32(out, kFormatVersion);
    put_u32(out, static_cast<uint32_t>(image.builtForVersion));
    put_u32(out, image.builderFlags);
    put_u32(out, static_cast<uint32_t>(image.dlaCore));
    put_u32(out, static_cast<uint32_t>(image.tensors.size()));
    for (const TensorInfo& t : image.tensors) {
        // Low byte first, as Reader::u16 expects: a length of 300 is written 2C 01.
        out.push_back(static_cast<uint8_t>(t.name.size()));
        out.push_back(static_cast<uint8_t>(t.name.size() >> 8));
        out.insert(out.end(), t.name.begin(), t.name.end());
        out.push_back(static_cast<uint8_t>(t.ioMode));
        out.push_back(static_cast<uint8_t>(t.dataType));
        out.push_back(static_cast<uint8_t>(t.format));
        out.push_back(static_cast<uint8_t>(t.nbDims));
        for (int32_t i = 0; i < t.nbDims; ++i) {
            put_u32(out, static_cast<uint32_t>(t.d[i]));
        }
    }
    put_u32(out, static_cast<uint32_t>(image.model.size()));
    out.insert(out.end(), image.model.begin(), image.model.end());
    return out;
}

bool read_engine(const uint8_t* data, size_t size, EngineImage* out, std::string* error) {
    Reader r(data, size);
    char magic[8];
    uint32_t version = 0;
    if (!r.bytes(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) {
        *error = "not a stand-in engine (magic)";
        return false;
    }
    if (!r.u32(&version) || version != kFormatVersion) {
        *error = "unknown engine format version";
        return false;
    }
    EngineImage image;
    uint32_t dla = 0;
    uint32_t count = 0;
    if (!r.i32(&image.builtForVersion) || !r.u32(&image.builderFlags) || !r.u32(&dla) || !r.u32(&count)) {
        *error = "engine header cut short";
        return false;
    }
    std::memcpy(&image.dlaCore, &dla, 4);
    // Bounds the loop and the growth of the tensor list before any record is read.
    if (count > kMaxTensors) {
        *error = "too many tensors";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        TensorInfo t;
        uint16_t nameLength = 0;
        uint8_t io = 0, type = 0, format = 0, nbDims = 0;
        if (!r.u16(&nameLength) || nameLength == 0 || nameLength > kMaxName) {
            *error = "bad tensor name length";
            return false;
        }
        t.name.resize(nameLength);
        if (!r.bytes(t.name.data(), nameLength) || !r.u8(&io) || !r.u8(&type) || !r.u8(&format) || !r.u8(&nbDims)) {
            *error = "tensor record cut short";
            return false;
        }
        // Checked before the bytes are used as enum values and as a loop bound: nbDims of 9 would
        // run past the 8 elements of d.
        if ((io != 1 && io != 2) || type > 6 || format > 12 || nbDims > 8) {
            *error = "bad tensor record for " + t.name;
            return false;
        }
        t.ioMode = io;
        t.dataType = type;
        t.format = format;
        t.nbDims = nbDims;
        for (uint8_t d = 0; d < nbDims; ++d) {
            if (!r.i32(&t.d[d]) || t.d[d] < -1) {
                *error = "bad dimension of " + t.name;
                return false;
            }
        }
        image.tensors.push_back(std::move(t));
    }
    uint32_t modelSize = 0;
    // Equality makes trailing bytes an error as much as missing ones. It also means the copy below
    // has exactly enough bytes, which is why its result is not tested.
    if (!r.u32(&modelSize) || modelSize != r.left() || modelSize == 0) {
        *error = "model size does not match the engine's length";
        return false;
    }
    image.model.resize(modelSize);
    r.bytes(image.model.data(), modelSize);
    *out = std::move(image);
    return true;
}

bool read_onnx_io(const uint8_t* data, size_t size, std::vector<TensorInfo>* out, std::string* error) {
    WireReader model(data, size);
    const uint8_t* graph = nullptr;
    size_t graphSize = 0;
    Field f;
    while (!model.done()) {
        if (!model.next(&f)) {
            *error = "not an ONNX model (malformed protocol buffer)";
            return false;
        }
        // The loop goes on after a hit, so the remaining top-level fields must be well formed too,
        // and the last graph wins.
        if (f.number == 7 && f.wireType == 2) {
            graph = f.bytes;
            graphSize = f.length;
        }
    }
    if (graph == nullptr) {
        *error = "ONNX model without a graph";
        return false;
    }
    std::vector<std::string> initializers;
    std::vector<TensorInfo> inputs, outputs;
    // All initialiser names have to be known before the first input is judged, and the wire format
    // does not promise the order of fields, hence two walks over the same bytes.
    for (int pass = 0; pass < 2; ++pass) { // initialisers first: older models list them as inputs
        WireReader g(graph, graphSize);
        while (!g.done()) {
            if (!g.next(&f)) {
                *error = "malformed graph";
                return false;
            }
            if (f.wireType != 2) {
                continue;
            }
            if (pass == 0 && f.number == 5) {
                initializers.push_back(initializer_name(f.bytes, f.length));
            } else if (pass == 1 && (f.number == 11 || f.number == 12)) {
                TensorInfo t;
                if (!read_value_info(f.bytes, f.length, &t, error)) {
                    return false;
                }
                t.ioMode = f.number == 11 ? 1 : 2;
                bool isInitializer = false;
                // Applied to inputs and outputs alike, so a graph output that names an initialiser
                // is dropped too.
                for (const std::string& name : initializers) {
                    isInitializer |= name == t.name;
                }
                if (!isInitializer) {
                    (t.ioMode == 1 ? inputs : outputs).push_back(std::move(t));
                }
            }
        }
    }
    if (inputs.empty() || outputs.empty() || inputs.size() + outputs.size() > kMaxTensors) {
        *error = "ONNX graph needs at least one input and one output";
        return false;
    }
    // Inputs first, then outputs, each in graph order. The network and the builder keep this
    // order, so it becomes the binding order of the built engine.
    out->assign(inputs.begin(), inputs.end());
    out->insert(out->end(), outputs.begin(), outputs.end());
    return true;
}

} // namespace Kavo::trt_standin
