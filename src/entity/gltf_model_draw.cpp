// Drawing of Kavo::GltfModel: lights, instances (the source and its clones),
// node matrices, skinning and one instanced draw per primitive.
#include <cmath>

#include "camera/camera.h"
#include "entity/gltf_model.h"
#include "entity/gltf_model_impl.h"
#include "entity/model_light_source.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_handle.h"
#include "math/matrix.h"
#include "scene/scene_host.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// The warning in gltf_scene_lights spells out the number 10, so it has to change together with
// this constant.
constexpr size_t kGltfMaxLights = 10;

// Parallel arrays in which one index describes one light across all of them. Fill them only
// through add, which keeps the lengths equal, because doDraw takes light_count from types alone.
struct GltfLights {
    std::vector<i32> types;
    std::vector<Vec3> positions, directions, colors;
    std::vector<r32> intensities, ranges, innerCos, outerCos;

    void add(i32 type, Vec3 position, Vec3 direction, Vec3 color, r32 intensity, r32 range, r32 inner, r32 outer) {
        types.push_back(type);
        positions.push_back(position);
        directions.push_back(direction);
        colors.push_back(color);
        intensities.push_back(intensity);
        ranges.push_back(range);
        innerCos.push_back(inner);
        outerCos.push_back(outer);
    }
};

// Visits an entity before its children, so lights are found in tree order. That order decides
// which ones stay when there are too many.
void gltf_collect_lights(Entity* entity, std::vector<ModelLight>* out) {
    if (const ModelLightSource* light = dynamic_cast<ModelLightSource*>(entity)) {
        out->push_back(light->getLight());
    }
    for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
        gltf_collect_lights(child.get(), out);
    }
}

// Searches from the root entity, so lights anywhere in the scene count, not just those below this
// model. The four defaults are used only when none is found; a single light replaces them all.
GltfLights gltf_scene_lights(Entity* self) {
    std::vector<ModelLight> found;
    gltf_collect_lights(get_root_entity(self), &found);
    GltfLights lights;
    if (found.empty()) {
        // (0, 0, -1) turned -45 degrees about x, then 0, 120 and -120 degrees about y; and straight up.
        lights.add(0, {0, 0, 0}, {0, -0.7071068f, -0.7071068f}, {1, 1, 1}, 4.0f, 25.0f, 0.25f, 0.5f);
        // The first direction turned by 120 degrees about y: x = -0.7071 * sin(120) = -0.6124 and
        // z = -0.7071 * cos(120) = 0.3536, with y unchanged.
        lights.add(0, {0, 0, 0}, {-0.6123724f, -0.7071068f, 0.3535534f}, {1, 1, 1}, 2.0f, 25.0f, 0.25f, 0.5f);
        lights.add(0, {0, 0, 0}, {0.6123724f, -0.7071068f, 0.3535534f}, {1, 1, 1}, 1.0f, 25.0f, 0.25f, 0.5f);
        lights.add(0, {0, 0, 0}, {0, 1, 0}, {1, 1, 1}, 0.3f, 25.0f, 0.25f, 0.5f);
        return lights;
    }
    if (found.size() > kGltfMaxLights) {
        KAVO_LOG_WARN("Can only handle 10 lights (%i lights available)", static_cast<int>(found.size()));
        // Keeps the first ten in tree order: with 12 lights found, the last two are dropped.
        found.resize(kGltfMaxLights);
    }
    for (const ModelLight& l : found) {
        lights.add(l.characteristic, l.position, l.direction, l.color, l.intensity, l.range, std::cos(l.spotInnerAngle),
                   std::cos(l.spotOuterAngle));
    }
    return lights;
}

// inverse(transpose) of M's 3 x 3 part with unit rows, as a 4 x 4 matrix.
Mat4 gltf_normal_matrix(const Mat4& m) {
    Mat4 n;
    // Matrices are stored by column, so row r is made of the elements r, 4 + r and 8 + r. Dividing
    // by the row length removes a uniform scale: rows of length 2 become rows of length 1. A row
    // of length 0 stays zero instead of being divided.
    for (int r = 0; r < 3; ++r) {
        const r32 len = std::sqrt(m.m[r] * m.m[r] + m.m[4 + r] * m.m[4 + r] + m.m[8 + r] * m.m[8 + r]);
        for (int c = 0; c < 3; ++c) {
            n.m[c * 4 + r] = len > 0.0f ? m.m[c * 4 + r] / len : 0.0f;
        }
    }
    const Mat4 inv = mat4_inverse(n);
    Mat4 t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t.m[c * 4 + r] = inv.m[r * 4 + c];
        }
    }
    return t;
}

// Returns the placeholder for an index outside the list, such as -1 or 5 with five textures, and
// for an entry whose image could not be made.
Texture gltf_texture_at(const std::vector<Texture>& list, i32 index, const Texture& placeholder) {
    if (index < 0 || static_cast<size_t>(index) >= list.size() || !list[static_cast<size_t>(index)].isValid()) {
        return placeholder;
    }
    return list[static_cast<size_t>(index)];
}

} // namespace

// Sets what is common to the whole model, then walks the tree from each root. Clones return early
// because their source draws them, and a model whose own probe is rendering stays out of that
// picture. lastDrawCalls is reset first, so a skipped draw reports 0.
void GltfModel::doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) {
    Impl& s = *impl_;
    s.lastDrawCalls = 0;
    // Held until the function returns, because drawTextures points into the list while the nodes
    // are drawn.
    auto textures = s.textures->lock();
    if ((s.lightProbe != nullptr && s.lightProbe->isRendering()) || getSettings() == nullptr || isClone() ||
        s.shader == nullptr || !s.shader->isValid()) {
        return;
    }
    const Config::GltfModelSettings& gs = getSettings()->typeData.gltf_model;
    Shader& shader = *s.shader;
    // Without a camera the identity pose puts the camera position at the origin.
    const Mat4 pose = params != nullptr && params->camera != nullptr ? params->camera->getPose() : Mat4::identity();
    const Vec3 cameraPosition{pose.m[12], pose.m[13], pose.m[14]};

    const GltfLights lights = gltf_scene_lights(this);
    shader.setInt("light_count", static_cast<i32>(lights.types.size()));
    shader.setIntArray("light_types", lights.types);
    shader.setVec3Array("light_positions", lights.positions);
    shader.setVec3Array("light_directions", lights.directions);
    shader.setVec3Array("light_colors", lights.colors);
    shader.setFloatArray("light_intensities", lights.intensities);
    shader.setFloatArray("light_ranges", lights.ranges);
    shader.setFloatArray("light_spot_inner_cos", lights.innerCos);
    shader.setFloatArray("light_spot_outer_cos", lights.outerCos);
    shader.setVec3("camera_position", cameraPosition);
    if (gs.use_world_space_noise) {
        shader.setFloat("world_space_noise_strength_0", gs.world_space_noise_strength_0);
        shader.setFloat("world_space_noise_strength_1", gs.world_space_noise_strength_1);
        shader.setFloat("world_space_noise_strength_2", gs.world_space_noise_strength_2);
        shader.setFloat("world_space_noise_scale_1", gs.world_space_noise_scale_1);
        shader.setFloat("world_space_noise_scale_2", gs.world_space_noise_scale_2);
    }
    bool blendAll = false;
    if (getHost() != nullptr && getHost()->getProjectSettings().use_fog) {
        const Config::ProjectSettings& project = getHost()->getProjectSettings();
        shader.setVec3("view_pos", cameraPosition);
        shader.setVec4("fog_color", project.fog_color);
        shader.setFloat("fog_start", project.fog_start);
        shader.setFloat("fog_end", project.fog_end);
        // A fog colour with an alpha other than exactly 1, for example 0.5, makes all primitives
        // blend, whatever their own alpha mode.
        blendAll = !(project.fog_color.w == 1.0f);
    }
    shader.setTexture("brdf_lut", s.brdfLut.isValid() ? s.brdfLut : s.placeholder);

    // The entity's own matrix must stay first: drawNode uses entry 0 for the cached matrices, the
    // winding and the joints. The clones follow in no particular order.
    std::vector<Mat4> instances = {*model};
    for (GltfModel* clone : s.clones) {
        instances.push_back(clone->getWorldMatrix());
    }
    const bool environment = gs.use_environment_lighting && s.lightProbe != nullptr;
    // A cube sampler needs a cube texture, so the fallback here is placeholderCube and not the
    // flat placeholder. It is used when environment lighting is off, and also while the probe has
    // no valid texture.
    shader.setTexture("diffuse_irradiance_cube_tex",
                      environment && s.lightProbe->getIrradianceTexture().isValid() ? s.lightProbe->getIrradianceTexture()
                                                                                    : s.placeholderCube);
    shader.setTexture("environment_cube_tex", environment && s.lightProbe->getEnvironmentTexture().isValid()
                                                  ? s.lightProbe->getEnvironmentTexture()
                                                  : s.placeholderCube);
    s.drawTextures = &*textures;
    for (size_t i = 0; i < s.model->nodes.size(); ++i) {
        // Only roots start a walk. The other nodes are reached through their parents, and starting
        // at them too would draw them twice.
        if (s.model->nodes[i].is_root) {
            drawNode(static_cast<i32>(i), instances, *viewProjection, blendAll, 0);
        }
    }
    // The pointer is valid only while the list is locked, so it is cleared before the lock ends.
    s.drawTextures = nullptr;
}

// Each entry of parents is the parent's matrix in one instance, the source first. The list keeps
// its length down the tree, so one instanced call per primitive covers the source and its clones.
void GltfModel::drawNode(i32 nodeIndex, const std::vector<Mat4>& parents, const Mat4& viewProjection, bool blendAll,
                         i32 depth) {
    Impl& s = *impl_;
    GltfModelData& data = *s.model;
    // Each node has at most one parent (checked at load), so depth stays below the node count.
    if (static_cast<size_t>(depth) > data.nodes.size()) {
        return;
    }
    GltfNode& node = data.nodes[static_cast<size_t>(nodeIndex)];
    if (!node.enabled) {
        return;
    }
    const Mat4 local = gltf_node_local_matrix(node);
    std::vector<Mat4> models, normals;
    models.reserve(parents.size());
    normals.reserve(parents.size());
    for (const Mat4& parent : parents) {
        const Mat4 m = parent * local;
        // A node scale of (1, 0, 1), for example, gives exactly 0. Such a matrix has no inverse,
        // and the normal matrix and joint matrices below both need one.
        if (mat4_determinant(m) == 0.0f) {
            return; // a collapsed node hides its subtree
        }
        models.push_back(m);
        normals.push_back(gltf_normal_matrix(m));
    }
    node.cached_matrix = models[0];
    Shader& shader = *s.shader;
    if (!node.primitives.empty()) {
        const i64 bytes = static_cast<i64>(models.size() * sizeof(Mat4));
        // Storage is allocated again only when the number of instances changes. Nodes drawn one
        // after another reuse the same two buffers, each overwriting the content of the last.
        if (s.instanceModels.size() != bytes || s.instanceNormals.size() != bytes) {
            s.instanceModels.allocate(bytes);
            s.instanceNormals.allocate(bytes);
        }
        s.instanceModels.upload(models.data(), static_cast<i32>(bytes));
        s.instanceNormals.upload(normals.data(), static_cast<i32>(bytes));
        // Slots 0 and 1 hold the instance matrices and slot 2 the joints; they have to agree with
        // the bindings in the shader program.
        shader.setStorageBuffer(s.instanceModels, 0);
        shader.setStorageBuffer(s.instanceNormals, 1);
        shader.setMat4("vp_mat", viewProjection);
    }
    // Mirroring reverses the winding of triangles, and a negative determinant reveals it. With a
    // view-projection determinant of -0.5, a model determinant of 24 gives -12 and false, while
    // its mirrored form with -24 gives 12 and true. Entry 0 decides for all instances.
    const bool counterClockwise = mat4_determinant(viewProjection) * mat4_determinant(models[0]) > 0.0f;
    for (GltfPrimitive& p : node.primitives) {
        // Skips primitives without a mesh or vertices; they do not count in lastDrawCalls either.
        if (p.mesh == nullptr || p.vertex_count == 0) {
            continue;
        }
        const bool blend = p.alpha_mode == GltfAlphaMode::blend || blendAll;
        if (blend) {
            // These factors expect colours already multiplied by alpha: the source is added in
            // full and the background is weakened by 1 - alpha.
            gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        }
        // Culling is switched on only for this primitive and off again after its draw, so a
        // double-sided one that follows finds it off.
        if (!p.double_sided) {
            gl_set_face_culling(true);
        }
        gl_set_front_face(counterClockwise);
        shader.setVec4("base_color_factor", p.base_color_factor);
        shader.setFloat("metallic_factor", p.metallic_factor);
        shader.setFloat("roughness_factor", p.roughness_factor);
        // Two flags carry three modes: mask sets this one, opaque sets material_alpha_mode_opaque,
        // and blend leaves both at 0.
        shader.setInt("material_alpha_mode_mask", p.alpha_mode == GltfAlphaMode::mask ? 1 : 0);
        shader.setFloat("material_alpha_cutoff", p.alpha_cutoff);
        shader.setInt("material_alpha_mode_opaque", p.alpha_mode == GltfAlphaMode::opaque ? 1 : 0);
        shader.setInt("material_unlit", p.unlit ? 1 : 0);
        shader.setInt("has_mesh_tangents", p.has_tangents ? 1 : 0);
        s.bindMaterialTextures(p);
        shader.setInt("has_environment_lighting",
                      getSettings()->typeData.gltf_model.use_environment_lighting && s.lightProbe != nullptr ? 1 : 0);
        shader.setInt("has_skin", node.has_skin ? 1 : 0);
        if (node.has_skin && node.skin >= 0 && static_cast<size_t>(node.skin) < data.skins.size()) {
            GltfSkin& skin = data.skins[static_cast<size_t>(node.skin)];
            // Joints and node both contain the source's placement, which cancels out through the
            // inverse of models[0]. What remains depends only on the pose, so one set of joint
            // matrices serves every clone.
            const std::vector<Mat4> joints = gltf_joint_matrices(data, skin, models[0]);
            if (!joints.empty() && skin.joint_buffer != nullptr) {
                skin.joint_buffer->upload(joints.data(), static_cast<i32>(joints.size() * sizeof(Mat4)));
                shader.setStorageBuffer(*skin.joint_buffer, 2);
            }
        }
        p.mesh->drawInstanced(shader, static_cast<i32>(models.size()));
        // Counts calls, not instances: a primitive drawn for a source and three clones adds 1.
        ++s.lastDrawCalls;
        if (!p.double_sided) {
            gl_set_face_culling(false);
        }
        if (blend) {
            gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
        }
    }
    // Runs also for a node without primitives, since such a node still passes its transform down.
    // Children are stored as ids and must be turned into positions first; unknown ids are skipped.
    for (const i32 child : node.children) {
        const i32 c = gltf_find_node(data, child);
        if (c >= 0) {
            drawNode(c, models, viewProjection, blendAll, depth + 1);
        }
    }
}

// Each sampler is set for every primitive, with the placeholder where the material has no such
// texture. Otherwise the texture of the primitive drawn before would stay bound.
void GltfModel::Impl::bindMaterialTextures(const GltfPrimitive& p) {
    // doDraw holds the texture list's lock for the whole draw.
    static const std::vector<Texture> kGltfNoTextures;
    // Outside doDraw drawTextures is null, and the empty list then makes every lookup return the
    // placeholder.
    const std::vector<Texture>& list = drawTextures != nullptr ? *drawTextures : kGltfNoTextures;
    Shader& sh = *shader;
    sh.setInt("has_normal_tex", p.has_normal_tex ? 1 : 0);
    sh.setTexture("normal_tex", p.has_normal_tex ? gltf_texture_at(list, p.normal_tex, placeholder) : placeholder);
    // Offset, scale and rotation are sent only along with a texture. Without one the program keeps
    // the values of an earlier primitive, so they mean something only while the has_ flag is 1.
    if (p.has_normal_tex) {
        sh.setVec2("normal_tex_offset", p.normal_tex_offset);
        sh.setVec2("normal_tex_scale", p.normal_tex_scale);
        sh.setFloat("normal_tex_rotation", p.normal_tex_rotation);
    }
    sh.setInt("has_occlusion_tex", p.has_occlusion_tex ? 1 : 0);
    if (p.has_occlusion_tex) {
        sh.setFloat("occlusion_strength", p.occlusion_strength);
    }
    sh.setTexture("occlusion_tex", p.has_occlusion_tex ? gltf_texture_at(list, p.occlusion_tex, placeholder) : placeholder);
    sh.setInt("has_emissive_tex", p.has_emissive_tex ? 1 : 0);
    if (p.has_emissive_tex) {
        sh.setVec3("emissive_factor", p.emissive_factor);
    }
    sh.setTexture("emissive_tex", p.has_emissive_tex ? gltf_texture_at(list, p.emissive_tex, placeholder) : placeholder);
    sh.setInt("has_base_color_tex", p.has_base_color_tex ? 1 : 0);
    sh.setTexture("base_color_tex",
                  p.has_base_color_tex ? gltf_texture_at(list, p.base_color_tex, placeholder) : placeholder);
    if (p.has_base_color_tex) {
        sh.setVec2("base_color_tex_offset", p.base_color_tex_offset);
        sh.setVec2("base_color_tex_scale", p.base_color_tex_scale);
        sh.setFloat("base_color_tex_rotation", p.base_color_tex_rotation);
    }
    sh.setInt("has_metallic_roughness_tex", p.has_metallic_roughness_tex ? 1 : 0);
    sh.setTexture("metallic_roughness_tex", p.has_metallic_roughness_tex
                                                ? gltf_texture_at(list, p.metallic_roughness_tex, placeholder)
                                                : placeholder);
    if (p.has_metallic_roughness_tex) {
        sh.setVec2("metallic_roughness_tex_offset", p.metallic_roughness_tex_offset);
        sh.setVec2("metallic_roughness_tex_scale", p.metallic_roughness_tex_scale);
        sh.setFloat("metallic_roughness_tex_rotation", p.metallic_roughness_tex_rotation);
    }
}

} // namespace Kavo
