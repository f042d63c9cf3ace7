/*
 * Builds a model entity's GPU data from a glTF file, advances its pose on each update and keeps
 * track of its clones. Loading goes through parse_gltf, which reads CPU records, shifts their
 * texture indices, uploads them and appends them to the entity's model. On update a clone only
 * signs up with its source, while a source advances its clock and poses its nodes. Sign-ups gather
 * in clonesThisFrame and replace clones, the set used for drawing, when a deferred call runs. Both
 * sets hold plain pointers, so a dying clone must withdraw itself.
 */
#include "entity/gltf_model.h"

#include <cmath>
#include <unordered_set>

#include "entity/entity_factory.h"
#include "entity/gltf_model_impl.h"
#include "graphics/gl/buffers.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture_factory.h"
#include "resources/resources.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "sync/image_transfer_host.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// Longest clone chain followed before giving up (a chain may loop).
constexpr i32 kGltfMaxCloneChain = 64;

TextureWrap gltf_wrap(GltfTextureWrap wrap) {
    return wrap == GltfTextureWrap::mirrored_repeat ? TextureWrap::MirroredRepeat : TextureWrap::Repeat;
}

} // namespace

// Works on the loaded records before parse_gltf moves them into the entity's model. Without a
// texture factory the meshes and joint buffers are still made, and the texture list is filled with
// empty entries.
void upload_gltf_model(const GltfModelServices& services, GltfLoadResult* loaded, GltfTextureList* textures) {
    for (GltfNode& node : loaded->model.nodes) {
        for (GltfPrimitive& p : node.primitives) {
            GltfVertexArrays& v = p.vertices;
            const size_t n = v.vertexCount();
            // Attributes the file lacks become zeros of the one mesh layout.
            const auto fill = [n](auto* a, size_t perVertex) {
                if (a->empty()) {
                    a->assign(n * perVertex, 0);
                }
            };
            // The counts are components per vertex and must match the mesh layout: for 3 vertices,
            // missing texcoords become 6 zeros and missing normals 9.
            fill(&v.texcoords, 2);
            fill(&v.normals, 3);
            fill(&v.tangents, 4);
            fill(&v.joints, 4);
            fill(&v.weights, 4);
            const auto floats = [](const LargeVec<r32>& a) {
                return Slice<const r32>{a.data(), static_cast<i32>(a.size())};
            };
            p.mesh = std::make_shared<MeshHandleVertTexNormTangJointsWeights>(
                floats(v.positions), floats(v.texcoords), floats(v.normals), floats(v.tangents),
                Slice<const i32>{v.joints.data(), static_cast<i32>(v.joints.size())}, floats(v.weights),
                MeshPrimitive::Triangles);
            p.mesh->attachBuffers(p.mesh->getVertexArray());
            // The slices above point into these arrays, so they can be released only once the mesh
            // has been built and its buffers attached.
            v = GltfVertexArrays{};
        }
    }
    for (GltfSkin& skin : loaded->model.skins) {
        skin.joint_buffer = std::make_shared<Ssbo>();
        // The size matches gltf_joint_matrices, which returns one matrix for each inverse bind
        // matrix, so the upload at draw time fits. A skin without any keeps an unallocated buffer,
        // and drawing then uploads nothing to it.
        if (!skin.inverse_bind_matrices.empty()) {
            skin.joint_buffer->allocate(static_cast<i64>(skin.inverse_bind_matrices.size() * sizeof(Mat4)));
        }
    }
    auto list = textures->lock();
    for (const GltfTextureSource& source : loaded->textures) {
        Texture texture;
        if (services.textures != nullptr && *services.textures) {
            if (source.kind == GltfTextureSource::Kind::bytes && source.bytes != nullptr) {
                texture = services.textures->instanceFromData(source.bytes, TextureDataType::Png,
                                                              TextureFilter::LinearMipmap, gltf_wrap(source.wrap_s),
                                                              gltf_wrap(source.wrap_t), true);
            } else if (source.kind == GltfTextureSource::Kind::path) {
                texture = services.textures->instanceFromFile(PictureFile{source.path, source.named_by, source.folder},
                                                              TextureFilter::LinearMipmap, gltf_wrap(source.wrap_s),
                                                              gltf_wrap(source.wrap_t), true);
            }
        }
        // Pushed even when no image could be made. Skipping an entry would shift the later ones
        // and make primitives pick the wrong texture; an invalid entry is replaced by the
        // placeholder at draw time.
        list->push_back(std::move(texture));
    }
}

// Nothing reaches the model or the texture list until load_gltf_model has succeeded, so a refused
// file leaves both as they were.
bool parse_gltf(const GltfModelServices& services, const std::string& path, GltfModelData* model,
                const std::shared_ptr<GltfTextureList>& textures) {
    GltfLoadResult loaded;
    if (!load_gltf_model(path, &loaded)) {
        return false;
    }
    // Texture indices of the records count from the list's current end.
    const i32 base = static_cast<i32>(textures->lock()->size());
    // With 5 textures already in the list, a file's index 2 becomes 7. References that are not in
    // use are shifted too, which does no harm because drawing reads an index only when its has_
    // flag is set. After reload or loadModelFile has cleared the list, base is 0.
    for (GltfNode& node : loaded.model.nodes) {
        for (GltfPrimitive& p : node.primitives) {
            p.normal_tex += base;
            p.occlusion_tex += base;
            p.emissive_tex += base;
            p.base_color_tex += base;
            p.metallic_roughness_tex += base;
        }
    }
    // Must follow the shift above, since the upload adds this file's textures and so moves the end
    // of the list from which base was taken.
    upload_gltf_model(services, &loaded, textures.get());
    const auto append = [](auto& to, auto& from) {
        for (auto& item : from) {
            to.push_back(std::move(item));
        }
    };
    append(model->nodes, loaded.model.nodes);
    append(model->animations, loaded.model.animations);
    append(model->skins, loaded.model.skins);
    return true;
}

// The impl takes over services first, because buildShader and the texture calls read them from
// there; the parameter is moved from and must not be used afterwards. With null settings the
// entity still gets its shader and placeholders, but no probe and no file.
GltfModel::GltfModel(SceneHost* host, Config::EntitySettings* settings, GltfModelServices services)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.services = std::move(services);
    s.model = std::make_shared<GltfModelData>();
    s.textures = std::make_shared<GltfTextureList>("GltfModel::textures");
    s.placeholder = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::Repeat);
    s.placeholderCube = Texture::create({1, 1}, TextureKind::TexCube, TextureFormat::RGBA, TextureFilter::Nearest,
                                        TextureWrap::Repeat);
    const bool noise = settings != nullptr && settings->typeData.gltf_model.use_world_space_noise;
    const bool fog = host != nullptr && host->getProjectSettings().use_fog;
    s.buildShader(noise, fog);
    if (s.services.textures != nullptr && *s.services.textures) {
        const Slice<const u8> lut = get_resource("brdf_lut.png");
        s.brdfLut = s.services.textures->instanceFromData(lut, TextureDataType::Png, TextureFilter::Linear,
                                                          TextureWrap::ClampToEdge, TextureWrap::ClampToEdge, true);
    }
    if (settings == nullptr) {
        return;
    }
    const Config::GltfModelSettings& gs = settings->typeData.gltf_model;
    if (gs.use_environment_lighting) {
        s.createLightProbe();
    }
    // A clone shows its source's model, so its own file setting is left unread while clone_model
    // is set.
    if (!gs.file.empty() && gs.clone_model.isNil()) {
        reload(s.fullPath(gs.file));
    }
}

GltfModel::~GltfModel() {
    // The source keeps a plain pointer to this clone and would otherwise use it in its next draw.
    // A source that can no longer be found is skipped.
    if (getSettings() != nullptr && !getSettings()->typeData.gltf_model.clone_model.isNil()) {
        if (GltfModel* source = findModel(getSettings()->typeData.gltf_model.clone_model)) {
            source->removeClone(this);
        }
    }
    // Sources this entity drew still point at it only through their clone
    // sets; clones of this entity stop being drawn with it.
}

// An unset projectDirectory must not be called, as an empty std::function throws. The folder is
// given a closing slash when it lacks one, so "/work/demo" is joined as "/work/demo/".
std::string model_entity_path(const GltfModelServices& services, const std::string& file) {
    const std::string dir = services.projectDirectory ? services.projectDirectory() : std::string();
    if (dir.empty()) {
        return file;
    }
    return path_join(file, dir.back() == '/' ? dir : dir + "/");
}

std::string GltfModel::Impl::fullPath(const std::string& file) const {
    return model_entity_path(services, file);
}

// Remembers the two switches the program was built with, so that doUpdate can compare them with
// the current settings and rebuild only on a change.
void GltfModel::Impl::buildShader(bool noise, bool fog) {
    noiseDefine = noise;
    fogDefine = fog;
    // Without graphics services a default Shader stands in, so the pointer is not null; doDraw
    // leaves early when the shader is not valid.
    if (services.graphics == nullptr) {
        shader = std::make_unique<Shader>();
        return;
    }
    const std::vector<std::string> defines = {std::string("#define USE_WORLD_SPACE_NOISE ") + (noise ? "1" : "0"),
                                              std::string("#define USE_DISTANCE_FOG ") + (fog ? "1" : "0")};
    shader = std::make_unique<Shader>(services.graphics->getShaderFactory().instanceVertFrag("gltf_model", defines, defines));
}

// A second call keeps the existing probe. Without graphics services lightProbe stays null, which
// is why its users test the pointer as well as the setting.
void GltfModel::Impl::createLightProbe() {
    if (lightProbe == nullptr && services.graphics != nullptr) {
        lightProbe = LightProbe::create(services.graphics);
    }
}

// Empties the shared model and list in place instead of replacing them, so holders of the pointer
// from getTextures see the new content. If the file is refused, both stay empty.
void GltfModel::reload(const std::string& fullPath) {
    Impl& s = *impl_;
    s.model->clear();
    s.textures->lock()->clear();
    parse_gltf(s.services, fullPath, s.model.get(), s.textures);
}

bool GltfModel::loadModelFile(const std::string& path) {
    const std::string full = impl_->fullPath(path);
    // Tested before anything is touched, so a missing file keeps the present model and setting. A
    // file that exists but is refused also returns false, by then with the model emptied and the
    // setting changed.
    if (!is_file(full)) {
        return false;
    }
    if (getSettings() != nullptr) {
        // Stores the path as given, not the joined one, because fullPath adds the project folder
        // again on the next load.
        getSettings()->typeData.gltf_model.file = path;
    }
    Impl& s = *impl_;
    s.model->clear();
    s.textures->lock()->clear();
    return parse_gltf(s.services, full, s.model.get(), s.textures);
}

GltfModel* GltfModel::findModel(const Uuid& uuid) {
    if (uuid.isNil() || getHost() == nullptr || getHost()->getEntityRegister() == nullptr) {
        return nullptr;
    }
    // Another kind named as source is ignored.
    return dynamic_cast<GltfModel*>(getHost()->getEntityRegister()->getEntity(uuid));
}

namespace {
// Follows clone_model from start until a model has no source, the source is not found or it names
// itself. A loop such as A to B to A runs for the full 64 steps and, started at A, ends at A
// again. The result is never null as long as start is not.
GltfModel* gltf_chain_end(GltfModel* start, const std::function<GltfModel*(GltfModel*, const Uuid&)>& find) {
    GltfModel* current = start;
    for (i32 step = 0; step < kGltfMaxCloneChain; ++step) {
        if (current->getSettings() == nullptr || current->getSettings()->typeData.gltf_model.clone_model.isNil()) {
            break;
        }
        GltfModel* next = find(current, current->getSettings()->typeData.gltf_model.clone_model);
        if (next == nullptr || next == current) {
            break;
        }
        current = next;
    }
    return current;
}
} // namespace

const std::vector<Config::GltfModelCollider>* GltfModel::sourceColliders() {
    // findModel is private. The lambda may call it because it is written inside a member function,
    // while the free function gltf_chain_end could not.
    GltfModel* end = gltf_chain_end(this, [](GltfModel* m, const Uuid& u) { return m->findModel(u); });
    return end->getSettings() != nullptr ? &end->getSettings()->typeData.gltf_model.colliders : nullptr;
}

bool GltfModel::sourceDynamic() {
    GltfModel* end = gltf_chain_end(this, [](GltfModel* m, const Uuid& u) { return m->findModel(u); });
    return end->getSettings() != nullptr && end->getSettings()->typeData.gltf_model.dynamic;
}

void GltfModel::addClone(GltfModel* clone) {
    impl_->clonesThisFrame.insert(clone);
}

// Clears both sets: the clone may be in the one being drawn, in the one being gathered, or in
// both.
void GltfModel::removeClone(GltfModel* clone) {
    impl_->clonesThisFrame.erase(clone);
    impl_->clones.erase(clone);
}

GltfModelData& GltfModel::getModel() {
    return *impl_->model;
}
std::shared_ptr<GltfTextureList> GltfModel::getTextures() {
    return impl_->textures;
}
r64 GltfModel::getAnimationClock() const {
    return impl_->clock;
}
bool GltfModel::isClone() const {
    return getSettings() != nullptr && !getSettings()->typeData.gltf_model.clone_model.isNil();
}
size_t GltfModel::drawnCloneCount() const {
    return impl_->clones.size();
}
void GltfModel::setShowCollisionMeshes(bool show) {
    impl_->showCollisionMeshes = show;
}
i32 GltfModel::lastDrawCalls() const {
    return impl_->lastDrawCalls;
}

namespace {
// Replaces the drawn set as a whole, so a clone that did not sign up since the last swap drops
// out. The clear is needed because a moved-from set is only guaranteed to be valid, not empty.
void gltf_swap_clone_sets(void* argument) {
    GltfModel::Impl* s = static_cast<GltfModel::Impl*>(argument);
    s->clones = std::move(s->clonesThisFrame);
    s->clonesThisFrame.clear();
}
} // namespace

void GltfModel::doUpdate(UpdateParameters* params, const Mat4* world) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& s = *impl_;
    const Config::GltfModelSettings& gs = settings->typeData.gltf_model;
    const bool fog = getHost() != nullptr && getHost()->getProjectSettings().use_fog;
    // Both switches are compiled into the program as defines, so changing either needs another
    // build, not just a new uniform.
    if (gs.use_world_space_noise != s.noiseDefine || fog != s.fogDefine) {
        s.buildShader(gs.use_world_space_noise, fog);
    }
    if (!gs.clone_model.isNil()) {
        // A clone naming itself is not added, and it still returns below without posing anything.
        // The clone keeps no clock of its own; it appears in the pose of its source.
        if (GltfModel* source = findModel(gs.clone_model); source != nullptr && source != this) {
            source->addClone(this);
        }
        return;
    }
    if (params->deferredCalls != nullptr) {
        // Queued instead of run here, because clones may update after their source. Swapping at
        // once would leave those out of this frame's set.
        params->deferredCalls->push_back(DeferredCall{&gltf_swap_clone_sets, &s, this});
    }
    // The clock runs on unwrapped, since the animations can differ in length and
    // gltf_animation_time wraps it for each one. Wrapping it here would make the others jump.
    s.clock += params->dt;
    apply_gltf_animations(s.model.get(), s.clock);
    // Joint matrices read the joints' world matrices: posed here, so a skin
    // drawn before its joints in node order follows this frame's pose.
    compute_gltf_world_matrices(s.model.get(), *world);
    // Elements 12 to 14 are the translation column, so the probe follows the entity's position but
    // not its rotation or scale.
    if (gs.use_environment_lighting && s.lightProbe != nullptr) {
        s.lightProbe->update(get_root_entity(this), Mat4::translation({world->m[12], world->m[13], world->m[14]}));
    }
    if (s.showCollisionMeshes && params->drawList != nullptr) {
        for (const Config::GltfModelCollider& c : gs.colliders) {
            if (c.collider_type != Config::GltfModelColliderType::box &&
                c.collider_type != Config::GltfModelColliderType::cylinder) {
                continue;
            }
            // Offset and rotation are relative to the entity, so world comes first in the product.
            // Each push needs the pop below, or the next collider would be placed relative to this
            // one.
            params->drawList->pushTransform(*world * Mat4::translation(c.offset) *
                                            quat_to_mat4(Quat{c.rotation.w, c.rotation.x, c.rotation.y, c.rotation.z}));
            params->drawList->drawBox({0, 0, 0}, c.size, c.color);
            params->drawList->popTransform();
        }
    }
}

// An offset of 1 and a size of 4 give the extent (-1, 3).
Vec2 gltf_collider_extent(r32 offset, r32 size) {
    return {offset - size / 2, offset + size / 2};
}

// Inverse of gltf_collider_extent: (-1, 3) gives size 4 and offset 1. The ends may come in either
// order, as (3, -1) gives the same result and the size is never negative.
void gltf_collider_set_extent(Vec2 extent, r32* offset, r32* size) {
    *size = std::fabs(extent.y - extent.x);
    *offset = (extent.x + extent.y) / 2;
}

// Sums size.x * size.y * size.z * density: a size of (2, 1, 1) with density 500 adds 1000. An
// empty list gives 0.
r32 gltf_colliders_total_weight(const std::vector<Config::GltfModelCollider>& colliders) {
    r32 total = 0.0f;
    for (const Config::GltfModelCollider& c : colliders) {
        total += c.size.x * c.size.y * c.size.z * c.density;
    }
    return total;
}

// The factory holds its own copy of services and hands a copy to each entity. The pointers inside
// are not owned, so what they point to must outlive the registration and the entities.
void register_gltf_model_entity_kind(GltfModelServices services) {
    register_entity_kind(Config::EntityType::gltf_model,
                         [services](SceneHost* host, Config::EntitySettings* record) -> std::unique_ptr<Entity> {
                             return std::make_unique<GltfModel>(host, record, services);
                         });
}

} // namespace Kavo
