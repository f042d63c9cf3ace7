#pragma once
// glTF 2.0 models (JSON with its buffers and images, or GLB) as the model
// entity's own records: nodes with their transforms and drawable primitives,
// animations, skins and the material textures to make.
//
// Two steps. load_gltf_model / load_gltf_model_from_memory (this library,
// kavo_gltf_loader: CPU only, any thread) parse the file with tinygltf and copy
// what the model keeps into GltfModelData, converting every attribute, index
// and key frame into fixed layouts through our own bounds-checked accessor
// reads (strides, sparse values). Every index the model later follows (nodes,
// children, meshes, skins, joints, textures, vertex indices) is checked here:
// a file that breaks one is refused whole with an error naming it, and the
// model stays empty. Images are not decoded here: a texture source keeps the
// encoded bytes or the file path for the texture factory.
//
// The GL side (meshes, joint buffers, textures; gltf_model.h) turns the CPU
// vertex arrays into meshes and drops them.
//
// sample_animation_channel and the matrix helpers are the model's animation
// and skinning arithmetic, shared by the entity, its panel and the tests.

#include <memory>
#include <string>
#include <vector>

#include "math/vec.h"
#include "utils/large_buffer.h"
#include "utils/types.h"

namespace Kavo {

class MeshHandleVertTexNormTangJointsWeights;
class Ssbo;

enum class GltfAlphaMode : i32 { opaque = 0, mask = 1, blend = 2 };
enum class GltfAnimationType : i32 { translation = 0, rotation = 1, scale = 2, weights = 3 };
enum class GltfInterpolation : i32 { linear = 0, step = 1, cubic_spline = 2 };

const char* gltf_alpha_mode_name(GltfAlphaMode mode); // "Opaque", "Mask", "Blend"

// One vertex per triangle corner: position 3, texcoord 2, normal 3, tangent 4
// floats, joints 4 integers, weights 4 floats. An attribute the file lacks is
// empty here (normals never are: flat normals stand in); the mesh gets zeros.
// Large models make arrays of tens of megabytes: they live on huge pages.
struct GltfVertexArrays {
    LargeVec<r32> positions;
    LargeVec<r32> texcoords;
    LargeVec<r32> normals;
    LargeVec<r32> tangents;
    LargeVec<i32> joints;
    LargeVec<r32> weights;

    size_t vertexCount() const { return positions.size() / 3; }
};

struct GltfPrimitive {
    // Made from `vertices` by the GL side, which then empties `vertices`.
    std::shared_ptr<MeshHandleVertTexNormTangJointsWeights> mesh;
    GltfVertexArrays vertices;
    i32 vertex_count = 0;

    Vec4 base_color_factor{1, 1, 1, 1};
    r32 metallic_factor = 1.0f;
    r32 roughness_factor = 1.0f;
    GltfAlphaMode alpha_mode = GltfAlphaMode::opaque;
    r32 alpha_cutoff = 0.0f;
    bool double_sided = false;
    bool unlit = false;
    bool has_tangents = false;
    bool has_joints = false;
    bool has_weights = false;
    bool has_normal_tex = false;
    i32 normal_tex = 0;
    Vec2 normal_tex_offset{0, 0};
    Vec2 normal_tex_scale{1, 1};
    r32 normal_tex_rotation = 0.0f;
    bool has_occlusion_tex = false;
    i32 occlusion_tex = 0;
    r32 occlusion_strength = 0.0f;
    bool has_emissive_tex = false;
    i32 emissive_tex = 0;
    Vec3 emissive_factor{0, 0, 0};
    bool has_base_color_tex = false;
    i32 base_color_tex = 0;
    Vec2 base_color_tex_offset{0, 0};
    Vec2 base_color_tex_scale{1, 1};
    r32 base_color_tex_rotation = 0.0f;
    bool has_metallic_roughness_tex = false;
    i32 metallic_roughness_tex = 0;
    Vec2 metallic_roughness_tex_offset{0, 0};
    Vec2 metallic_roughness_tex_scale{1, 1};
    r32 metallic_roughness_tex_rotation = 0.0f;
};

struct GltfNode {
    i32 id = 0; // index in the file's node array
    std::string name;
    bool enabled = true;
    bool is_root = true;
    std::vector<GltfPrimitive> primitives;
    std::vector<i32> children;
    Vec3 translation{0, 0, 0};
    Vec3 scale{1, 1, 1};
    Quat rotation{1, 0, 0, 0};
    Mat4 matrix = Mat4::identity();
    bool has_skin = false;
    i32 skin = -1;
    Mat4 cached_matrix = Mat4::identity(); // written by every draw, read by skinning
};

struct GltfAnimationChannel {
    i32 node = 0;
    GltfAnimationType type = GltfAnimationType::translation;
    GltfInterpolation interpolation = GltfInterpolation::linear;
    std::vector<r32> times;
    std::vector<Vec3> translations, translation_in_tangents, translation_out_tangents;
    std::vector<Quat> rotations, rotation_in_tangents, rotation_out_tangents;
    std::vector<Vec3> scales, scale_in_tangents, scale_out_tangents;
    std::vector<r32> weights_0, weights_1;
};

struct GltfAnimation {
    std::string name;
    std::vector<GltfAnimationChannel> channels;
    r32 duration = -1e10f;
};

struct GltfSkin {
    i32 id = 0;
    std::string name;
    std::vector<i32> joints; // node ids
    std::vector<Mat4> inverse_bind_matrices;
    std::shared_ptr<Ssbo> joint_buffer; // one Mat4 per matrix; made by the GL side
};

enum class GltfTextureWrap : i32 { repeat = 2, mirrored_repeat = 3 };

// One entry of the model's texture list, in list order: what the texture
// factory makes the texture from. Kind none stands for a reference whose
// image was refused (an unsupported data URI); it is drawn as the placeholder.
struct GltfTextureSource {
    enum class Kind : i32 { none = 0, bytes = 1, path = 2 };
    Kind kind = Kind::none;
    std::shared_ptr<const std::vector<u8>> bytes; // encoded image (shared by references to one image)
    std::string path;     // read as it is (the uri decoded once), held to folder
    std::string folder;   // the model's folder
    std::string named_by; // "image 0 of /models/a.gltf", for a refusal
    GltfTextureWrap wrap_s = GltfTextureWrap::repeat;
    GltfTextureWrap wrap_t = GltfTextureWrap::repeat;
};

struct GltfModelData {
    std::vector<GltfNode> nodes;
    std::vector<GltfAnimation> animations;
    std::vector<GltfSkin> skins;

    void clear() {
        nodes.clear();
        animations.clear();
        skins.clear();
    }
};

struct GltfLoadResult {
    GltfModelData model;
    std::vector<GltfTextureSource> textures;
};

// The largest glTF or GLB file read (its buffers may lie inside it).
inline constexpr u64 kMaxGltfFileBytes = u64{1} << 30;
// The most bytes a model's buffers hold together (the binary chunk, embedded
// data and buffer files, a file counted once however many buffers name it):
// each is held whole while the model is built.
inline constexpr u64 kMaxGltfBufferBytes = u64{1} << 30;

// The file at `path` (JSON or GLB, told apart by content, read through the
// opener of named files, a refusal naming the setting `file`); buffers and
// external images relative to its folder. False, with an error naming the
// file, when it does not parse, its buffers do not load or it breaks a check
// (out is then empty); false without a message for a file without nodes.
bool load_gltf_model(const std::string& path, GltfLoadResult* out);
// The same from bytes; `baseDir` (ending in '/', or empty) resolves external
// files and `name` names the model in messages.
bool load_gltf_model_from_memory(const u8* data, size_t size, const std::string& baseDir,
                                 const std::string& name, GltfLoadResult* out);

// --- Animation and skinning arithmetic ---

struct GltfSampledValue {
    GltfAnimationType type = GltfAnimationType::translation;
    Vec3 translation{0, 0, 0};
    Quat rotation{1, 0, 0, 0};
    Vec3 scale{1, 1, 1};
    r32 weights[2] = {0.0f, 0.0f};
};

// The channel's value at time t (seconds). Before the first key: the first
// key's value; after the last: the last key's. A t that is not a number (an
// animation of duration 0) samples at 0.
GltfSampledValue sample_animation_channel(const GltfAnimationChannel& channel, r64 t);
// fmod(clock, duration), or 0 when the duration is not positive.
r64 gltf_animation_time(r64 clock, r32 duration);
// Writes every animation's pose at `clock` into the nodes.
void apply_gltf_animations(GltfModelData* model, r64 clock);
// translate(translation) x rotate(rotation) x scale(scale) x matrix.
Mat4 gltf_node_local_matrix(const GltfNode& node);
// Position of the node with the id, or -1.
i32 gltf_find_node(const GltfModelData& model, i32 id);
// Writes cached_matrix of every enabled node reachable from the roots: parent x local.
void compute_gltf_world_matrices(GltfModelData* model, const Mat4& root);
// Joint matrices of a skinned node: inverse(nodeMatrix) x joint world x inverse bind.
std::vector<Mat4> gltf_joint_matrices(const GltfModelData& model, const GltfSkin& skin, const Mat4& nodeMatrix);
r32 mat4_determinant(const Mat4& m);

} // namespace Kavo
