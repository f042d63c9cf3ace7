#pragma once
// The glTF loader's reads of accessors out of the buffers gltf_sources.h
// loads: a bounds-checked strided reader (sparse values applied on read),
// the attribute sets of a primitive, its vertex indices widened to 32 bits,
// and the flattening of indexed triangles into one vertex per corner.
// Internal to kavo_gltf_loader. The reader sits on the load's hottest path
// (every attribute and key frame goes through it), so it is defined here
// whole, for its callers to inline.

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>

#include "entity/gltf_model_loading.h"
#include "entity/gltf_sources.h"
#include "math/vec.h"
#include "utils/large_buffer.h"

namespace Kavo {

// Attribute arrays are read as flat floats.
static_assert(sizeof(Vec2) == 2 * sizeof(r32) && sizeof(Vec3) == 3 * sizeof(r32) && sizeof(Vec4) == 4 * sizeof(r32));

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

// Every attribute of one attribute set that the model keeps; per-vertex
// colours are passed over with a warning, unknown attributes silently.
GltfAttributeSet gltf_read_attributes(const GltfDocument& d, const std::map<std::string, int>& attributes);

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

GltfIndices gltf_read_indices(const GltfDocument& d, int accessor);

// Triangles as one vertex per corner; flat normals when the set has none.
void gltf_flatten_triangles(const GltfAttributeSet& a, const GltfIndices& indices, GltfVertexArrays* v);

} // namespace Kavo
