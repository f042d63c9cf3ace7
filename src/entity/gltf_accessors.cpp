// The attribute, index and triangle reads of the glTF loader (see
// gltf_accessors.h): float attributes and u32 indices read where they lie
// in their buffer when their layout allows, anything else converted.

#include "entity/gltf_accessors.h"

#include <type_traits>

#include "utils/log.h"

namespace Kavo {

namespace {

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool gltf_starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// An accessor of N floats per element as attribute values: in place when it
// allows (a first set only), else converted and appended.
template <int N, typename Element>
void gltf_read_float_attribute(const GltfAccessorReader& r, bool normalize, GltfAttribute<Element>* dst) {
    // Guards the cast below, which writes N floats per element straight into the element array.
    static_assert(sizeof(Element) == N * sizeof(r32));
    // Only a pointer and the stride are kept in this case, so the document's buffers have to
    // outlive the attribute. Interleaved data works too: with a stride of 32, element k is read at
    // base + k * 32.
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

// Copies byte by byte through memcpy because src may be unaligned. With T as u32 nothing is
// widened; strided values are just packed together.
template <typename T> void gltf_widen_indices(const u8* src, u64 stride, size_t count, u32* dst) {
    for (size_t k = 0; k < count; ++k) {
        T v;
        std::memcpy(&v, src + k * stride, sizeof(T));
        dst[k] = v;
    }
}

} // namespace

GltfAttributeSet gltf_read_attributes(const GltfDocument& d, const std::map<std::string, int>& attributes) {
    GltfAttributeSet out;
    // The map runs in name order, so TEXCOORD_0 is appended before TEXCOORD_1. The order is
    // textual, which puts a TEXCOORD_10 before TEXCOORD_2.
    for (const auto& [name, index] : attributes) {
        if (name == "POSITION" || name == "NORMAL") {
            GltfAccessorReader r(d, index, name.c_str());
            r.expect(kGltfVec3, {kGltfF32});
            gltf_read_float_attribute<3>(r, false, name == "POSITION" ? &out.positions : &out.normals);
        } else if (name == "TANGENT") {
            GltfAccessorReader r(d, index, "TANGENT");
            // Checked by hand because two widths are accepted, whereas expect takes a single type.
            if (r.componentType() != kGltfF32 || (r.components() != 3 && r.components() != 4)) {
                gltf_refuse("Unexpected tangent accessor type");
            }
            if (r.components() == 4) {
                gltf_read_float_attribute<4>(r, false, &out.tangents);
            } else {
                // Three-component tangents get a fourth component of 1. They are always converted,
                // since the stored elements are narrower than a Vec4.
                Vec4* dst = out.tangents.grow(r.count());
                for (u64 k = 0; k < r.count(); ++k) {
                    dst[k] = {static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)), static_cast<r32>(r.raw(k, 2)),
                              1.0f};
                }
            }
        } else if (gltf_starts_with(name, "TEXCOORD_")) {
            GltfAccessorReader r(d, index, "TEXCOORD");
            r.expect(kGltfVec2, {kGltfU8, kGltfU16, kGltfF32});
            // Integer coordinates are normalised, so a stored u8 of 255 becomes 1.0; floats pass
            // unchanged.
            gltf_read_float_attribute<2>(r, true, &out.texcoords);
        } else if (gltf_starts_with(name, "COLOR_")) {
            KAVO_LOG_WARN("Per-vertex colors are not supported");
        } else if (gltf_starts_with(name, "JOINTS_")) {
            GltfAccessorReader r(d, index, "JOINTS");
            r.expect(kGltfVec4, {kGltfU8, kGltfU16});
            std::array<i32, 4>* dst = out.joints.grow(r.count());
            for (u64 k = 0; k < r.count(); ++k) {
                for (int c = 0; c < 4; ++c) {
                    // Joint numbers are read raw, not normalised: a stored 255 stays 255.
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

GltfIndices gltf_read_indices(const GltfDocument& d, int accessor) {
    GltfAccessorReader r(d, accessor, "indices");
    r.expect(kGltfScalar, {kGltfI8, kGltfU8, kGltfI16, kGltfU16, kGltfU32});
    GltfIndices out;
    out.count = static_cast<size_t>(r.count());
    const bool stored = !r.sparse() && r.data() != nullptr;
    // The stride has to be exactly 4 because GltfIndices::at steps in whole u32 values. Other
    // strides are packed into owned below.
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
            // Takes what the fast copies cannot: signed types, sparse values, and accessors
            // without a buffer view, whose indices all read as 0. A signed -1 is refused before
            // the cast to unsigned.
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
    // The largest index lets the flattening check each attribute with one comparison instead of
    // one per corner. It stays 0 when there are no indices.
    for (size_t k = 0; k < out.count; ++k) {
        out.max = std::max(out.max, out.at(k));
    }
    return out;
}

void gltf_flatten_triangles(const GltfAttributeSet& a, const GltfIndices& indices, GltfVertexArrays* v) {
    const size_t n = indices.count;
    if (n % 3 != 0) {
        gltf_refuse("index count is not a multiple of 3");
    }
    const auto check = [&](u64 count, const char* what) {
        // Four vertices allow a largest index of 3. The n > 0 test lets an empty primitive pass,
        // where max is 0 and an attribute may hold no elements.
        if (n > 0 && indices.max >= count) {
            gltf_refuse(std::string("vertex index beyond the ") + what + " attribute");
        }
    };
    check(a.positions.count, "POSITION");
    // Attributes the file lacks stay empty here (the meshes get zeros).
    const auto gather = [&](const auto& src, auto* dst, const char* what) {
        using Element = typename std::decay_t<decltype(src.owned)>::value_type;
        using Value = typename std::decay_t<decltype(*dst)>::value_type;
        // Number of scalars per vertex: a Vec3 gathered into floats gives 3, so corner k is
        // written at out + k * 3.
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
    // Positions have no guard for being empty, unlike the other attributes: with indices present
    // and no POSITION, the range check refuses the model.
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
        // Relies on the positions having been gathered above, three floats per corner.
        const r32* p = v->positions.data();
        r32* out = v->normals.data();
        for (size_t t = 0; t + 2 < n; t += 3) {
            const Vec3 p0{p[t * 3], p[t * 3 + 1], p[t * 3 + 2]};
            const Vec3 p1{p[t * 3 + 3], p[t * 3 + 4], p[t * 3 + 5]};
            const Vec3 p2{p[t * 3 + 6], p[t * 3 + 7], p[t * 3 + 8]};
            // The normal follows the winding and keeps the length of the cross product: corners
            // (0,0,0), (2,0,0), (0,2,0) give (0,0,4). A triangle with coinciding corners gives
            // zero. All three corners receive the same value.
            const Vec3 normal = cross(p1 - p0, p2 - p0);
            for (size_t c = 0; c < 3; ++c) {
                out[(t + c) * 3] = normal.x;
                out[(t + c) * 3 + 1] = normal.y;
                out[(t + c) * 3 + 2] = normal.z;
            }
        }
    }
}

} // namespace Kavo
