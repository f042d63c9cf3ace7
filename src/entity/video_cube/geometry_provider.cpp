/*
 * Supplies the meshes, each with a transform, onto which a panorama video is put: a generated
 * sphere, triangles handed in by a caller, or a list of models and basic shapes from the settings.
 * Each provider is built by its create function and then asked through getMeshWithTransforms; the
 * sphere answers from state refreshed by update, whereas the model list is read from the settings
 * at each call. The panels edit the settings record, which is how a change reaches the geometry.
 * Model files are loaded once per path and shared by the entries that name it.
 */
#include "entity/video_cube/geometry_provider.h"

#include "entity/entity.h"
#include "math/rotation.h"
#include "renderer/matte_key.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"
#include "utils/uuid.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

Mat4 sphere_scale(r32 distance) {
    return Mat4::scale(Vec3{distance, distance, distance});
}

} // namespace

// --- Sphere ---

std::unique_ptr<Sphere> Sphere::create(RendererEnv env, const Config::PanoramaVideoSettings& settings) {
    // Without graphics the entry keeps a null mesh but still gets its transform, so the caller
    // receives an object either way.
    auto sphere = std::make_unique<Sphere>();
    if (env.graphics != nullptr) {
        sphere->entry_.mesh = env.graphics->getMeshFactory().instanceGenerated(MeshGenerator::equirectangularSphere(20, 40));
    }
    sphere->entry_.transform = sphere_scale(settings.typeData.panorama_video_config.stitch_distance);
    return sphere;
}

// Copies the stitch distance into the transform at each update. drawGui changes the setting alone,
// so a moved slider shows in the geometry after the next update.
void Sphere::update(UpdateParameters*, Config::PanoramaVideoSettings* settings, const Mat4&, std::vector<Texture>,
                    Entity*) {
    if (settings != nullptr) {
        entry_.transform = sphere_scale(settings->typeData.panorama_video_config.stitch_distance);
    }
}

// Returns the entry as create or the last update left it; the settings argument is not consulted.
std::vector<MeshWithTransform> Sphere::getMeshWithTransforms(Config::PanoramaVideoSettings*) {
    return {entry_};
}

void Sphere::drawGui(Config::PanoramaVideoSettings* settings) {
    if (settings != nullptr) {
        ImGui::SliderFloat("Radius", &settings->typeData.panorama_video_config.stitch_distance, 0.1f, 1000.0f,
                           "%.3f m", 0x60);
    }
}

// --- External ---

std::unique_ptr<ExternalGeometry> ExternalGeometry::create(RendererEnv env) {
    auto external = std::make_unique<ExternalGeometry>();
    external->env_ = env;
    // Validity depends on graphics being available, not on vertices having been set.
    external->valid_ = env.graphics != nullptr;
    return external;
}

// Returns one entry even before setVertices has succeeded; its mesh is then null.
std::vector<MeshWithTransform> ExternalGeometry::getMeshWithTransforms(Config::PanoramaVideoSettings*) {
    return {MeshWithTransform{mesh_, Mat4::identity()}};
}

// Takes bare positions, three vertices of three floats per triangle: 18 floats make two triangles,
// while 0 or 10 floats are refused. On any failure it returns false and the mesh set earlier stays
// in use.
bool ExternalGeometry::setVertices(Slice<const r32> vertices) {
    if (vertices.count <= 0 || vertices.count % 9 != 0 || env_.graphics == nullptr) {
        KAVO_LOG_ERROR("External geometry needs whole triangles (9 floats each), got %d floats", vertices.count);
        return false;
    }
    // Built into a local first, so that mesh_ is replaced only once the new mesh exists.
    std::shared_ptr<MeshHandleBase> mesh =
        env_.graphics->getMeshFactory().instanceVertFromData(vertices, MeshPrimitive::Triangles);
    if (mesh == nullptr) {
        return false;
    }
    mesh_ = std::move(mesh);
    return true;
}

// --- Model ---

std::unique_ptr<ModelGeometry> ModelGeometry::create(RendererEnv env, const Config::PanoramaVideoSettings& settings) {
    // The basic shapes are fetched up front, and files named in the settings are loaded right
    // away. A file that fails to load does not make the provider invalid; its entry is merely left
    // out later.
    auto model = std::make_unique<ModelGeometry>();
    model->env_ = env;
    if (env.graphics == nullptr) {
        return model;
    }
    MeshFactory& meshes = env.graphics->getMeshFactory();
    model->cube_ = meshes.instanceVert("cube");
    model->sphere_ = meshes.instanceVert("sphere");
    model->quad_ = meshes.instanceVert("quad");
    model->valid_ = true;
    model->loadMeshes(settings.typeData.panorama_video_config.model_geometry_settings.models);
    return model;
}

// May be called repeatedly with the whole list: paths already loaded are skipped, while a path
// that failed is not recorded and so is tried again. Deleting an entry in the panel does not drop
// its mesh from the maps.
void ModelGeometry::loadMeshes(const std::vector<Config::ModelGeometryModelSettings>& models) {
    for (const Config::ModelGeometryModelSettings& m : models) {
        if (m.type != Config::ModelGeometryType::model) {
            continue;
        }
        if (m.model_path.empty()) {
            KAVO_LOG_WARN("No model path specified");
            continue;
        }
        if (models_.count(m.model_path) != 0) {
            continue;
        }
        const std::string resolved = env_.resolvePath(m.model_path);
        std::shared_ptr<MeshHandleBase> mesh;
        std::vector<ObjTriangle> triangles;
        if (!instance_obj(resolved, "model_path", &mesh, &triangles) || mesh == nullptr) {
            KAVO_LOG_ERROR("Failed to load model \"%s\"", resolved.c_str());
            continue;
        }
        // Both maps use the path as written in the settings, not the resolved one, since
        // getMeshWithTransforms looks it up in that form. They are filled together, so a loaded
        // mesh has its triangles as well.
        models_[m.model_path] = std::move(mesh);
        triangles_[m.model_path] = std::move(triangles);
        // Counts files, not entries: two entries with the same path add 1.
        ++filesLoaded_;
    }
}

// Gives null for a path that has not been loaded. The pointer leads into the provider's own map,
// so it must not outlive the provider.
const std::vector<ObjTriangle>* ModelGeometry::getModelTriangles(const std::string& path) const {
    auto it = triangles_.find(path);
    return it != triangles_.end() ? &it->second : nullptr;
}

// The result can be shorter than the settings list, because entries without a usable mesh are
// skipped; an index into one is therefore not an index into the other.
std::vector<MeshWithTransform> ModelGeometry::getMeshWithTransforms(Config::PanoramaVideoSettings* settings) {
    std::vector<MeshWithTransform> out;
    if (settings == nullptr) {
        return out;
    }
    for (const Config::ModelGeometryModelSettings& m :
         settings->typeData.panorama_video_config.model_geometry_settings.models) {
        // Applied from right to left: scale, then rotation, then translation. With scale 2, no
        // rotation and position x = 5, a vertex at x = 1 lands at 1 * 2 + 5 = 7.
        Mat4 transform = Mat4::translation(m.position) * quat_to_mat4(m.rotation.toQuat(RotationOrder::z_y_x)) *
                         Mat4::scale(m.scale);
        if (m.use_entity_transform && env_.scene != nullptr && env_.scene->getEntityRegister() != nullptr) {
            Uuid id;
            if (parse_uuid(m.transform_entity_id.c_str(), &id)) {
                if (Entity* e = env_.scene->getEntityRegister()->getEntity(id)) {
                    // The entity's matrix replaces the entry's own transform and is not combined
                    // with it. If the id does not parse or names no entity, the entry's own
                    // transform remains.
                    transform = e->getWorldMatrix();
                }
            }
        }
        std::shared_ptr<MeshHandleBase> mesh;
        switch (m.type) {
        case Config::ModelGeometryType::model: {
            auto it = models_.find(m.model_path);
            if (it == models_.end()) {
                KAVO_LOG_WARN("Model mesh not found (%s)", m.model_path.c_str());
                // Inside the switch, continue acts on the enclosing for loop, so the entry is
                // dropped before the push_back below.
                continue;
            }
            mesh = it->second;
            break;
        }
        case Config::ModelGeometryType::box: mesh = cube_; break;
        case Config::ModelGeometryType::sphere: mesh = sphere_; break;
        case Config::ModelGeometryType::quad: mesh = quad_; break;
        default: continue;
        }
        out.push_back(MeshWithTransform{mesh, transform});
    }
    return out;
}

void ModelGeometry::drawGui(Config::PanoramaVideoSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    Config::PanoramaVideoPanoramaVideoConfig& c = settings->typeData.panorama_video_config;
    std::vector<Config::ModelGeometryModelSettings>& models = c.model_geometry_settings.models;
    if (ImGui::TreeNode("Add...")) {
        // Shapes need no file and can be added by a button; a model needs a path and has its own
        // field below.
        const std::pair<const char*, Config::ModelGeometryType> kinds[] = {
            {"Box", Config::ModelGeometryType::box},
            {"Sphere", Config::ModelGeometryType::sphere},
            {"Quad", Config::ModelGeometryType::quad}};
        for (const auto& [label, type] : kinds) {
            if (ImGui::Button(label)) {
                Config::ModelGeometryModelSettings entry;
                entry.type = type;
                models.push_back(entry);
            }
        }
        if (draw_path_field("##model_path", "Model From File", "", &pathEdit_)) {
            Config::ModelGeometryModelSettings entry;
            entry.type = Config::ModelGeometryType::model;
            entry.model_path = pathEdit_;
            models.push_back(entry);
            // Loads the new file at once so that the next getMeshWithTransforms finds it; nothing
            // else in the panel triggers loading.
            loadMeshes(models);
        }
        ImGui::TreePop();
    }
    for (size_t i = 0; i < models.size(); ++i) {
        Config::ModelGeometryModelSettings& m = models[i];
        std::string label = m.type == Config::ModelGeometryType::box      ? "Box"
                            : m.type == Config::ModelGeometryType::sphere ? "Sphere"
                            : m.type == Config::ModelGeometryType::quad   ? "Quad"
                                                                          : "Model: " + m.model_path;
        if (!m.id.empty()) {
            label += ": " + m.id;
        }
        // The node id after "###" is the same for each entry, so the index is what tells them
        // apart. The open state thus belongs to the position in the list, and a changed label does
        // not close the node.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::TreeNode((label + "###model").c_str())) {
            if (ImGui::Button("Delete")) {
                models.erase(models.begin() + static_cast<std::ptrdiff_t>(i));
                // The reference m is no longer valid after the erase, so the rest of the body is
                // skipped; the node and the id must be popped here to keep ImGui's stacks
                // balanced.
                ImGui::TreePop();
                ImGui::PopID();
                // Cancels the loop's increment so that the entry which moved up is visited next.
                // For i = 0 the unsigned value wraps to its maximum and ++i brings it back to 0.
                --i;
                continue;
            }
            ImGui::DragFloat3("Position", &m.position.x, 0.001f, 0.0f, 0.0f, "%.3f");
            ImGui::DragFloat3("Scale", &m.scale.x, 0.001f, 0.0f, 0.0f, "%.3f");
            Vec3 euler = m.rotation.toEulerDeg();
            // The angles are derived anew in each frame and written back only after an edit, so
            // merely showing them does not alter the stored rotation.
            if (ImGui::DragFloat3("Rotation", &euler.x, 0.1f, 0.0f, 0.0f, "%.1f\xc2\xb0")) {
                m.rotation = Rotation::fromEulerDeg(euler);
            }
            if (m.type == Config::ModelGeometryType::quad) {
                // A distance of 0 stands for a rig whose floor has not been calibrated.
                const bool calibrated = c.camera_rig.distance_to_floor != 0.0f;
                ImGui::BeginDisabled(!calibrated);
                if (ImGui::Button("Set As Calibrated Floor") && calibrated) {
                    // Sets the height, orientation and size but keeps x and z: with a distance of
                    // 1.5, a quad at (2, 0, 3) moves to (2, 1.5, 3).
                    m.position.y = c.camera_rig.distance_to_floor;
                    m.rotation = Rotation::fromEulerDeg(Vec3{90, 0, 0});
                    m.scale = Vec3{100, 100, 100};
                }
                ImGui::EndDisabled();
                ImGui::TextWrapped("This button sets the quad to simulate a floor at the correct height. A horizon "
                                   "calibration needs to be made before this is available!");
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

} // namespace Kavo
