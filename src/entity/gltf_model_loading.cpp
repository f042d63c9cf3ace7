// load_gltf_model and load_gltf_model_from_memory: the parse of a model
// file's JSON (its buffers set aside first and loaded by gltf_sources.cpp)
// and the builder that copies the model's nodes, primitives, materials,
// textures, animations and skins into GltfModelData, checking every index it
// follows. The byte readers of files and URIs live in gltf_sources.cpp, the
// accessor reads in gltf_accessors.cpp, the animation arithmetic in
// gltf_animation.cpp.

#include "entity/gltf_model_loading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "entity/gltf_accessors.h"
#include "entity/gltf_sources.h"
#include "math/matrix.h"
#include "utils/base64.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/picture_limits.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// Turns a parsed document into the load result in one call to build(). It keeps references to the
// document and a pointer to the result, so both must outlive it. A bad index ends the build
// through gltf_refuse, whose refusal load_gltf_model_from_memory catches; that caller, not this
// class, clears the half-filled result.
class GltfModelBuilder {
public:
    GltfModelBuilder(const GltfDocument& d, std::string dir, std::string modelName, GltfLoadResult* out)
        : m_(d.model), doc_(d), dir_(std::move(dir)), modelName_(std::move(modelName)), out_(out) {}

    // Nodes come first, then animations and skins, and checkJoints comes last because it compares
    // the vertices built with the nodes against the finished skins.
    void build() {
        GltfModelData& model = out_->model;
        model.nodes.reserve(m_.nodes.size());
        // Counts how often each node is named as a child. With node 0 holding children 1 and 2 the
        // counts become 0, 1, 1, and only node 0 ends up a root.
        std::vector<i32> parents(m_.nodes.size(), 0);
        for (size_t i = 0; i < m_.nodes.size(); ++i) {
            model.nodes.push_back(buildNode(static_cast<i32>(i)));
            for (const i32 child : model.nodes.back().children) {
                // The child can index parents directly because buildNode has already passed it
                // through nodeIndex. A child listed twice by the same node is refused here too.
                if (++parents[static_cast<size_t>(child)] > 1) {
                    gltf_refuse("Illegal node id: a node is the child of two nodes");
                }
            }
        }
        // Roots are settled only after the whole node loop, since a later node may name an earlier
        // one as its child.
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
    // Gives back the index unchanged if it names a node of the file and refuses the model
    // otherwise. Whoever stores a node id from the file takes it through here, so later code can
    // index with it.
    i32 nodeIndex(int index, const char* what) const {
        if (index < 0 || static_cast<size_t>(index) >= m_.nodes.size()) {
            gltf_refuse(std::string("Illegal node id in ") + what);
        }
        return index;
    }

    // Builds a node together with its primitives. A mesh used by two nodes is built twice, once
    // for each, though its embedded picture bytes are shared through images_.
    GltfNode buildNode(i32 index) {
        const tg::Node& src = m_.nodes[static_cast<size_t>(index)];
        GltfNode node;
        node.id = index;
        node.name = src.name;
        for (const int child : src.children) {
            node.children.push_back(nodeIndex(child, "node children"));
        }
        // A negative index means the node has no skin. The range is checked now because
        // checkJoints later uses node.skin to index the built skins, of which there is one per
        // skin in the file.
        if (src.skin >= 0) {
            if (static_cast<size_t>(src.skin) >= m_.skins.size()) {
                gltf_refuse("skin index out of range");
            }
            node.has_skin = true;
            node.skin = src.skin;
        }
        // The sizes tell whether the file gave the property: a list of any other length leaves the
        // default of GltfNode in place. The sixteen elements keep the order they have in the file.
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
            // glTF stores a quaternion as x, y, z, w and Quat takes w first, so [0, 0, 0.707,
            // 0.707] in the file becomes {0.707, 0, 0, 0.707}.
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
        // Returns true when the extension is there as an object, even if it sets nothing. The
        // outputs are written only for well-formed entries, so the caller's values serve as the
        // defaults.
        const auto it = ext.find("KHR_texture_transform");
        if (it == ext.end() || !it->second.IsObject()) {
            return false;
        }
        const tg::Value& t = it->second;
        // Accepts exactly two numbers; a missing key or another shape leaves dst untouched.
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

    // Appends an entry to the result's texture list and returns its position there. Each reference
    // gets its own entry: if two materials use texture 0 of the file, they may receive 0 and 1. A
    // bad index refuses the whole model, while a picture that can't be used leaves an entry
    // without a source.
    i32 readTexture(int textureIndex) {
        if (textureIndex < 0 || static_cast<size_t>(textureIndex) >= m_.textures.size()) {
            gltf_refuse("texture index out of range");
        }
        const tg::Texture& tex = m_.textures[static_cast<size_t>(textureIndex)];
        GltfTextureSource source;
        // Without a sampler the wrap modes keep their defaults. With one, mirrored repeat is the
        // only mode told apart, and the rest are stored as repeat.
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
        // The forms of a picture are tried in a fixed order: buffer view, embedded data URI,
        // external file, then bytes the parser decoded. The data URI has to come before the file,
        // because both are found through image.uri and an embedded one must not be opened as a
        // path.
        if (image.bufferView >= 0) {
            source.kind = GltfTextureSource::Kind::bytes;
            source.bytes = imageBytes(imageIndex, [&] {
                // The view is copied into a vector of its own, so the picture outlives the
                // document's buffers, which go when loading ends.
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
            // The opened file is not kept. Only the path and the reason for a refusal are used
            // here, and the picture itself is read later from that path.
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
            // The character goes in as unsigned char because tolower is undefined for negative
            // values, which a plain char may hold.
            std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
            if (mime != "image/png" && mime != "image/jpg" && mime != "image/jpeg") {
                KAVO_LOG_ERROR("Unexpected mime type in gltf base64 texture: \"%s\"", mime.c_str());
            } else {
                source.kind = GltfTextureSource::Kind::bytes;
                source.bytes = imageBytes(imageIndex, [&] { return std::vector<u8>(image.image.begin(), image.image.end()); });
            }
        }
        // Texture positions are handed out as i32, so the list must not grow beyond what that type
        // can count.
        if (out_->textures.size() >= static_cast<size_t>(std::numeric_limits<i32>::max())) {
            gltf_refuse("too many texture references");
        }
        // The entry is added even when no picture was found for it, so that the index returned to
        // the material always names an element.
        out_->textures.push_back(std::move(source));
        return static_cast<i32>(out_->textures.size() - 1);
    }

    // A picture embedded as a data URI, decoded from the file's text once
    // however many textures use it.
    void embeddedPicture(size_t imageIndex, std::string_view uri, GltfTextureSource* source) {
        // Leaves source untouched on every failure. The model still loads then, with an empty
        // texture in that slot.
        GltfDataUri data;
        if (!gltf_parse_data_uri(uri, &data) || data.decodedSize <= 0) {
            return; // as a picture that does not decode: the texture stays empty
        }
        if (data.mime != "image/png" && data.mime != "image/jpg" && data.mime != "image/jpeg") {
            KAVO_LOG_ERROR("Unexpected mime type in gltf base64 texture: \"%s\"", data.mime.c_str());
            return;
        }
        // A payload that fails to decode is cached as an empty vector. The slot is then filled all
        // the same, so further textures of this image don't repeat the decoding.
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

    // Calls make only the first time an image is asked for and hands out the same bytes
    // afterwards. The key is the image index, not the texture index, so textures that differ only
    // in their sampler share one copy. If make throws, the slot stays empty.
    template <typename F> std::shared_ptr<const std::vector<u8>> imageBytes(size_t image, F make) {
        auto& slot = images_[image];
        if (!slot) {
            slot = std::make_shared<const std::vector<u8>>(make());
        }
        return slot;
    }

    // Copies a material into the primitive that uses it. Every primitive calls this for itself, so
    // two primitives with the same material still get separate texture entries.
    void readMaterial(const tg::Material& mat, GltfPrimitive* p) {
        if (mat.alphaMode == "MASK") {
            p->alpha_mode = GltfAlphaMode::mask;
        } else if (mat.alphaMode == "BLEND") {
            p->alpha_mode = GltfAlphaMode::blend;
        } else if (mat.alphaMode == "OPAQUE" || mat.alphaMode.empty()) {
            // An absent mode counts as opaque; a string outside the three known ones refuses the
            // model.
            p->alpha_mode = GltfAlphaMode::opaque;
        } else {
            gltf_refuse("unknown alpha mode");
        }
        p->alpha_cutoff = static_cast<r32>(mat.alphaCutoff);
        p->double_sided = mat.doubleSided;
        // The presence of the extension is the whole signal; its content is not read.
        p->unlit = mat.extensions.count("KHR_materials_unlit") != 0;
        // A negative index means no texture. The flag is set together with the index, and the
        // index should be used only when the flag is true.
        if (mat.normalTexture.index >= 0) {
            p->has_normal_tex = true;
            p->normal_tex = readTexture(mat.normalTexture.index);
            textureTransform(mat.normalTexture.extensions, &p->normal_tex_offset, &p->normal_tex_scale,
                             &p->normal_tex_rotation);
        }
        // Occlusion and emissive transforms are read into these throwaway values merely to learn
        // whether one exists and log it.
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
        // Only a full set of four replaces the default colour.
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

    // Builds one drawable primitive: material, vertex attributes, optional indices, then a flat
    // list of triangle vertices. Without a material the defaults of GltfPrimitive stay.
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
        // Indices are optional; without them the flattening step receives an empty set.
        if (src.indices >= 0) {
            indices = gltf_read_indices(doc_, src.indices);
        }
        static const char* const kGltfModeNames[] = {
            "cgltf_primitive_type_points",     "cgltf_primitive_type_lines",          "cgltf_primitive_type_line_loop",
            "cgltf_primitive_type_line_strip", "cgltf_primitive_type_triangles",      "cgltf_primitive_type_triangle_strip",
            "cgltf_primitive_type_triangle_fan"};
        // A negative mode stands for one the file left out, and glTF then means triangles, which
        // is 4.
        const int mode = src.mode < 0 ? 4 : src.mode;
        if (mode == 4) {
            gltf_flatten_triangles(attributes, indices, &p.vertices);
        } else if (mode >= 0 && mode <= 6) {
            // Points, lines, strips and fans are skipped without failing the load: the primitive
            // stays in its node with no vertices and a vertex_count of 0.
            KAVO_LOG_INFO("Ignoring primitive with type: %s", kGltfModeNames[mode]);
        } else {
            gltf_refuse("unknown primitive mode");
        }
        // The largest count that passes is 536870911, so the cast to i32 below cannot overflow.
        if (p.vertices.vertexCount() > static_cast<size_t>(std::numeric_limits<i32>::max() / 4)) {
            gltf_refuse("primitive too large");
        }
        p.vertex_count = static_cast<i32>(p.vertices.vertexCount());
        // These flags tell what the file supplied, not what the flattened vertices may hold.
        p.has_tangents = !attributes.tangents.empty();
        p.has_joints = !attributes.joints.empty();
        p.has_weights = !attributes.weights.empty();
        // Morph targets are read for the counts in the log line; none of their data reaches the
        // primitive.
        for (const auto& target : src.targets) {
            const GltfAttributeSet t = gltf_read_attributes(doc_, target);
            KAVO_LOG_WARN("ignoring morph target: pos: %zu, texc: %zu, norm: %zu, tang: %zu, jnts: %zu, wght: %zu",
                          t.positions.size(), t.texcoords.size(), t.normals.size(), t.tangents.size(), t.joints.size(),
                          t.weights.size());
        }
        return p;
    }

    // Copies the channels that drive a node and sets the duration to the latest key time among
    // them. Channels ending at 1.5 and 2.0 seconds give 2.0.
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
            // The sampler index counts within this animation's own list, not across the file.
            if (c.sampler < 0 || static_cast<size_t>(c.sampler) >= src.samplers.size()) {
                gltf_refuse("animation sampler index out of range");
            }
            const tg::AnimationSampler& s = src.samplers[static_cast<size_t>(c.sampler)];
            if (s.interpolation == "STEP") {
                ch.interpolation = GltfInterpolation::step;
            } else if (s.interpolation == "CUBICSPLINE") {
                ch.interpolation = GltfInterpolation::cubic_spline;
            } else {
                // LINEAR, an absent value and any unknown name all end up here.
                ch.interpolation = GltfInterpolation::linear;
            }
            GltfAccessorReader in(doc_, s.input, "animation input");
            GltfAccessorReader out(doc_, s.output, "animation output");
            in.expect(kGltfScalar, {kGltfI8, kGltfU8, kGltfI16, kGltfU16, kGltfU32, kGltfF32});
            const u64 keys = in.count();
            // A cubic spline stores an in-tangent, a value and an out-tangent per key, so 4 keys
            // need 12 output elements, while step and linear need 4.
            const u64 perKey = ch.interpolation == GltfInterpolation::cubic_spline ? 3 : 1;
            if (ch.type == GltfAnimationType::weights) {
                out.expect(kGltfScalar, {kGltfF32});
                // Weights have as many scalars per key as the mesh has targets, so only
                // divisibility can be checked: 4 keys with 8 scalars make 2 weights each. Zero
                // keys are refused first, because both this remainder and the division in
                // readChannelValues need a nonzero count.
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
            // Starts below any finite time, so the first key always replaces it and the maximum
            // does not depend on the order of the keys.
            r32 maxTime = -std::numeric_limits<r32>::infinity();
            for (u64 k = 0; k < keys; ++k) {
                ch.times[k] = static_cast<r32>(in.normalized(k, 0));
                // A NaN or infinite time would spoil the duration and any later search through the
                // keys.
                if (!std::isfinite(ch.times[k])) {
                    gltf_refuse("animation key time is not finite");
                }
                maxTime = std::max(maxTime, ch.times[k]);
            }
            // A channel without keys leaves maxTime at minus infinity, which must not take part in
            // the duration.
            if (keys > 0) {
                anim.duration = std::max(anim.duration, maxTime);
            }
            readChannelValues(out, keys, &ch);
            anim.channels.push_back(std::move(ch));
        }
        return anim;
    }

    // Reads element k as three floats. The caller must already have checked the element type and
    // count.
    static Vec3 vec3At(const GltfAccessorReader& r, u64 k) {
        return {static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)), static_cast<r32>(r.raw(k, 2))};
    }
    // Reorders the file's x, y, z, w into the w-first Quat, as buildNode does for a node's own
    // rotation.
    static Quat quatAt(const GltfAccessorReader& r, u64 k) {
        return {static_cast<r32>(r.raw(k, 3)), static_cast<r32>(r.raw(k, 0)), static_cast<r32>(r.raw(k, 1)),
                static_cast<r32>(r.raw(k, 2))};
    }
    // Scales to unit length. A zero quaternion has no direction and would divide by zero, so it
    // becomes the default Quat; a NaN length fails the comparison and takes the same way.
    static Quat normalizedQuat(Quat q) {
        const r32 len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        return len > 0.0f ? Quat{q.w / len, q.x / len, q.y / len, q.z / len} : Quat{};
    }

    // Fills the value lists of the channel's type, one entry per key, in step with ch->times. It
    // relies on buildAnimation having matched the output count to the keys and does not check it
    // again.
    static void readChannelValues(const GltfAccessorReader& out, u64 keys, GltfAnimationChannel* ch) {
        const bool cubic = ch->interpolation == GltfInterpolation::cubic_spline;
        switch (ch->type) {
        case GltfAnimationType::translation:
        case GltfAnimationType::scale: {
            // Translation and scale have the same layout, so one branch serves both and only the
            // target lists differ.
            const bool t = ch->type == GltfAnimationType::translation;
            std::vector<Vec3>& values = t ? ch->translations : ch->scales;
            if (cubic) {
                std::vector<Vec3>& in = t ? ch->translation_in_tangents : ch->scale_in_tangents;
                std::vector<Vec3>& outT = t ? ch->translation_out_tangents : ch->scale_out_tangents;
                for (u64 k = 0; k < keys; ++k) {
                    // Elements come in threes per key: key 2 reads its in-tangent from element 6,
                    // its value from 7 and its out-tangent from 8.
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
            // No weights are kept in this case; the channel retains its times and empty weight
            // lists.
            if (cubic) {
                for (u64 k = 0; k < keys; ++k) {
                    KAVO_LOG_ERROR("Cubic spline weights animation not supported");
                }
                break;
            }
            // Only the first two weights of a key are kept. With 3 keys and 12 scalars perKey is
            // 4, so key 2 takes elements 8 and 9 and drops 10 and 11. With a single weight per key
            // the second is stored as 0.
            const u64 perKey = out.count() / keys;
            for (u64 k = 0; k < keys; ++k) {
                ch->weights_0.push_back(static_cast<r32>(out.raw(k * perKey, 0)));
                ch->weights_1.push_back(perKey > 1 ? static_cast<r32>(out.raw(k * perKey + 1, 0)) : 0.0f);
            }
            break;
        }
        }
    }

    // Leaves a skin with exactly one inverse bind matrix per joint, in the same order; checkJoints
    // uses the number of matrices as the number of joints.
    GltfSkin buildSkin(i32 index) {
        const tg::Skin& src = m_.skins[static_cast<size_t>(index)];
        GltfSkin skin;
        skin.id = index;
        skin.name = src.name;
        for (const int joint : src.joints) {
            // A joint is stored as a node id, while a vertex's joint index is a position in this
            // list.
            skin.joints.push_back(nodeIndex(joint, "a skin"));
        }
        if (src.inverseBindMatrices >= 0) {
            GltfAccessorReader r(doc_, src.inverseBindMatrices, "inverse bind matrices");
            r.expect(kGltfMat4, {kGltfF32});
            // Surplus matrices are tolerated, and the loop below reads only as many as there are
            // joints.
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
            // Without an accessor glTF takes each matrix as identity.
            skin.inverse_bind_matrices.assign(skin.joints.size(), Mat4::identity());
        }
        return skin;
    }

    // A skinned primitive's joint indices must name joints of its node's skin.
    void checkJoints() const {
        for (const GltfNode& node : out_->model.nodes) {
            // Without a skin there is no joint list to compare with, so the indices of such a node
            // pass unchecked.
            if (!node.has_skin) {
                continue;
            }
            const size_t jointCount = out_->model.skins[static_cast<size_t>(node.skin)].inverse_bind_matrices.size();
            for (const GltfPrimitive& p : node.primitives) {
                // Valid indices run from 0 to jointCount - 1: with 20 joints, 19 passes and 20
                // refuses the model. All stored indices are tested, whatever their weight.
                for (const i32 j : p.vertices.joints) {
                    if (j < 0 || static_cast<size_t>(j) >= jointCount) {
                        gltf_refuse("joint index beyond its skin");
                    }
                }
            }
        }
    }

    // Refers to the model inside doc_, as a shorthand for the many index lookups.
    const tg::Model& m_;
    const GltfDocument& doc_;
    // Either empty or a folder ending in its separator when the path comes from load_gltf_model.
    // External pictures are resolved against it.
    std::string dir_;
    std::string modelName_;
    // Owned by the caller and filled step by step, so it may be incomplete if build() throws.
    GltfLoadResult* out_;
    // Encoded picture bytes by image index, filled by imageBytes and shared with the texture
    // entries, which keep them alive after the builder is gone.
    std::unordered_map<size_t, std::shared_ptr<const std::vector<u8>>> images_;
    std::set<size_t> refusedImages_; // external images whose refusal was logged
};

// Images stay encoded: data URIs keep their decoded bytes for the texture
// factory, buffer-view images are read (bounds-checked) by the builder.
bool gltf_keep_image_bytes(tg::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                           int size, void*) {
    // Buffer-view pictures are left out so that their bytes are not held twice; readTexture takes
    // them from the view.
    if (image->bufferView < 0 && bytes != nullptr && size > 0) {
        image->image.assign(bytes, bytes + size);
    }
    // Success is reported even when nothing was kept, since a failure here would make the parser
    // reject the model over a picture.
    return true;
}

} // namespace

// Any mode other than mask and blend is named Opaque.
const char* gltf_alpha_mode_name(GltfAlphaMode mode) {
    switch (mode) {
    case GltfAlphaMode::mask: return "Mask";
    case GltfAlphaMode::blend: return "Blend";
    default: return "Opaque";
    }
}

// Parses a .gltf or GLB held in memory and builds the result. On false, out is empty and the
// reason has been logged. data must stay valid for the whole call, since the chunks are views into
// it; baseDir is the folder for external references, and name serves the messages.
bool load_gltf_model_from_memory(const u8* data, size_t size, const std::string& baseDir, const std::string& name,
                                 GltfLoadResult* out) {
    *out = GltfLoadResult{};
    // The parser takes the text length as a 32-bit number, so a larger size would be cut short by
    // the cast below.
    if (size > std::numeric_limits<u32>::max()) {
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": more than 4 GiB", name.c_str());
        return false;
    }
    GltfDocument doc;
    // The content decides the format, not the file name. The size test comes first, so that memcmp
    // never reads past a shorter input.
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    // A plain .gltf keeps this initial state, with all the data as JSON and no binary chunk; a GLB
    // has both replaced by gltf_split_glb.
    GltfGlbChunks chunks{{data, size}, {}};
    std::string json, err;
    std::vector<GltfBufferSource> sources;
    try {
        if (binary && !gltf_split_glb(data, size, &chunks, &err)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(chunks.json.data);
        // Long embedded payloads are taken out of the text before parsing. If there were none,
        // doc.embedded is empty and the original text is used in place of the returned string.
        const std::string aside = gltf_set_embedded_aside(text, static_cast<size_t>(chunks.json.size), &doc.embedded);
        if (!gltf_take_buffers(doc.embedded.empty() ? text : aside.data(),
                               doc.embedded.empty() ? static_cast<size_t>(chunks.json.size) : aside.size(), &json,
                               &sources, &err)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        tg::TinyGLTF loader;
        // Must be set before the parse, as the parser would otherwise use its own picture loader.
        loader.SetImageLoader(&gltf_keep_image_bytes, nullptr);
        std::string warn;
        if (!loader.LoadASCIIFromString(&doc.model, &err, &warn, json.data(), static_cast<u32>(json.size()), baseDir)) {
            KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", name.c_str(), err.c_str());
            return false;
        }
        // The text is no longer needed, and releasing it now keeps it from adding to the memory
        // the buffers take.
        json = std::string();
        // Buffers are matched to their entries by position, so the counts must agree before any is
        // loaded. In that case err may still be empty, and the log line then supplies its own
        // reason.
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
    // Checked before the builder runs; a file with only materials or images counts as a failure.
    if (doc.model.nodes.empty()) {
        KAVO_LOG_ERROR("GLTF file \"%s\" holds no nodes: nothing to show", name.c_str());
        return false;
    }
    // Refusals and exhausted memory can strike midway, when out is already partly filled, so both
    // handlers clear it before returning.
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

// The model's bytes, a block at a time: its JSON text (the whole of a .gltf
// file, a GLB's first chunk) is looked at as it comes, and a byte that JSON
// text never holds (a control character other than tab, line feed and
// carriage return, which JSON takes only escaped) ends the read there, so a
// file of zeros behind a valid opening costs a block, not its size. The
// buffer is reserved whole and grows a block at a time, so its pages are
// taken only as they are read into and a refused file's elements are made
// and unmade for the blocks read (an unoptimised build walks every element
// a resize makes: a 1 GiB file of zeros took a minute sanitized).
bool read_model_bytes(const NamedFile& file, LargeVec<u8>* out, std::string* why) {
    // Blocks of 4 MiB: a file of 10 MiB is read in three, of 4, 4 and 2 MiB.
    constexpr u64 kBlockBytes = u64{4} << 20;
    const u64 size = file.size();
    u64 jsonBegin = 0;
    u64 jsonEnd = size;
    u8 glb[20] = {};
    // A GLB opens with a 12-byte header and the 8-byte header of its first chunk, so the JSON
    // starts at byte 20. Shorter files are treated as text throughout.
    if (size >= sizeof glb && file.readAt(0, glb, sizeof glb) && std::memcmp(glb, "glTF", 4) == 0) {
        // The chunk length is little-endian in bytes 12 to 15: 34 12 00 00 in hexadecimal is 4660,
        // and the JSON then runs from byte 20 up to 4680. Widening to u64 before the shifts keeps
        // the top byte from reaching a sign bit.
        const u64 length = u64{glb[12]} | u64{glb[13]} << 8 | u64{glb[14]} << 16 | u64{glb[15]} << 24;
        jsonBegin = sizeof glb;
        // The stated length may exceed the file, so the end is held to the real size.
        jsonEnd = std::min(size, jsonBegin + length);
    }
    try {
        out->clear();
        out->reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return false;
    }
    for (u64 at = 0; at < size; at += kBlockBytes) {
        const u64 n = std::min(kBlockBytes, size - at);
        // Stays within the reserved capacity, so growing does not move the blocks already read.
        out->resize(static_cast<size_t>(at + n));
        if (!file.readAt(at, out->data() + at, static_cast<size_t>(n))) {
            *why = "not read";
            return false;
        }
        // Covers only the overlap of this block and the JSON. In a GLB the first block starts at
        // byte 20, and blocks beyond the JSON chunk run no iterations, since binary data may hold
        // any byte.
        for (u64 i = std::max(at, jsonBegin); i < std::min(at + n, jsonEnd); ++i) {
            const u8 c = (*out)[static_cast<size_t>(i)];
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                char text[96];
                std::snprintf(text, sizeof text, "a byte 0x%02x at byte %llu, which JSON text holds only escaped", c,
                              static_cast<unsigned long long>(i));
                *why = text;
                *out = LargeVec<u8>();
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Reads the file at path and passes it to load_gltf_model_from_memory. On every failure out is
// left empty and one reason is logged.
bool load_gltf_model(const std::string& path, GltfLoadResult* out) {
    // One read of the whole file (models run to hundreds of megabytes), once
    // its opening says it can be a model, its JSON text checked as it comes;
    // a GLB's binary chunk is then read where it lies.
    LargeVec<u8> bytes;
    FileRefusal refusal = FileRefusal::none;
    const NamedFile file = NamedFile::open(path, FileNaming{"file", kMaxGltfFileBytes, ""}, &refusal);
    std::string notModel;
    // The opening is judged before the whole file is read, and both steps report through notModel.
    // A file that is closed or empty skips this test and is named by the next one.
    if (file.isOpen() && file.size() > 0 &&
        (!gltf_opening_fits(file, &notModel) || !read_model_bytes(file, &bytes, &notModel))) {
        *out = GltfLoadResult{};
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", path.c_str(), notModel.c_str());
        return false;
    }
    if (!file.isOpen() || bytes.empty()) {
        *out = GltfLoadResult{};
        // A refusal of none means the file did open, so the only cause left is that it holds no
        // bytes.
        const char* why = refusal == FileRefusal::missing ? "not found"
                          : refusal == FileRefusal::none  ? "empty"
                                                          : "not read";
        KAVO_LOG_ERROR("Failed to parse GLTF file \"%s\": %s", path.c_str(), why);
        return false;
    }
    // The model's folder with its separator ("" for a bare file name).
    const size_t slash = path.rfind('/');
    // The slash is kept: "models/car/body.gltf" gives "models/car/", and "body.gltf" gives an
    // empty string.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // bytes lives until this call returns, which covers the views the loader takes into it.
    return load_gltf_model_from_memory(bytes.data(), bytes.size(), dir, path, out);
}

} // namespace Kavo
