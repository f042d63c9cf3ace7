// The property panel of Kavo::GltfModel: clone source or model file, lighting
// and noise, the in-memory model inspector and the collision shapes.
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "entity/gltf_model.h"
#include "entity/gltf_model_impl.h"
#include "gui/imgui_user.h"
#include "math/rotation.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "math/color.h"

namespace Kavo {

namespace {

// Shared by the inspector labels below, so that each flag reads the same way.
const char* gltf_yes_no(bool v) {
    return v ? "yes" : "no";
}

// Edits the primitive of the loaded model in place. Nothing here is written to the settings, so a
// change lasts only as long as that model does.
void gltf_primitive_inspector(GltfPrimitive& p) {
    // The four-float widget wants an array, so the factor is copied out each frame and written
    // back only when the widget reports an edit.
    float color[4] = {p.base_color_factor.x, p.base_color_factor.y, p.base_color_factor.z, p.base_color_factor.w};
    if (KavoDragFloat4("Base color", color, 0.01f, 0.0f, 0.0f, "%.3f")) {
        p.base_color_factor = {color[0], color[1], color[2], color[3]};
    }
    KavoDragFloat("Metallic", &p.metallic_factor, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoDragFloat("Roughness", &p.roughness_factor, 0.01f, 0.0f, 0.0f, "%.3f");
    // The combo's index is cast to the enum and back, so these labels must stay in the numeric
    // order of GltfAlphaMode. The range test keeps an index outside 0 to 2 from being cast.
    static const char* const kGltfAlphaModes[] = {"Opaque", "Mask", "Blend"};
    int mode = static_cast<int>(p.alpha_mode);
    if (KavoComboCStrings("Alpha mode", &mode, kGltfAlphaModes, 3) && mode >= 0 && mode <= 2) {
        p.alpha_mode = static_cast<GltfAlphaMode>(mode);
    }
    KavoDragFloat("Alpha cutoff", &p.alpha_cutoff, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoCheckbox("Double sided", &p.double_sided);
    KavoCheckbox("Unlit", &p.unlit);
    KavoLabel("Mesh tangents: %s", gltf_yes_no(p.has_tangents));
    KavoLabel("Joints: %s", gltf_yes_no(p.has_joints));
    KavoLabel("Weights: %s", gltf_yes_no(p.has_weights));
    KavoLabel("Normal textures: %s", gltf_yes_no(p.has_normal_tex));
    // A texture index has a meaning only while its flag is set. It is a position in the load
    // result's texture list, as returned by readTexture, not in the file's own texture array.
    if (p.has_normal_tex) {
        KavoLabel("Normal texture index: %d", p.normal_tex);
    }
    KavoLabel("Occlusion textures: %s", gltf_yes_no(p.has_occlusion_tex));
    if (p.has_occlusion_tex) {
        KavoLabel("Occlusion texture index: %d", p.occlusion_tex);
        KavoDragFloat("Occlusion strength", &p.occlusion_strength, 0.01f, 0.0f, 0.0f, "%.3f");
    }
    KavoLabel("Emissive textures: %s", gltf_yes_no(p.has_emissive_tex));
    if (p.has_emissive_tex) {
        KavoLabel("Emissive texture index: %d", p.emissive_tex);
        KavoDragVec3("Emissive factor", &p.emissive_factor, 0.01f, 0.0f, 0.0f, "%.3f");
    }
    KavoLabel("Base color texture: %s", gltf_yes_no(p.has_base_color_tex));
    KavoLabel("Metallic roughness texture: %s", gltf_yes_no(p.has_metallic_roughness_tex));
    if (p.has_metallic_roughness_tex) {
        KavoLabel("Metallic roughness texture index: %d", p.metallic_roughness_tex);
    }
}

// Draws one node and, while its tree entry is open, its primitives and then its children by
// recursion. index is a position in model.nodes and must be in range; depth is 0 for a root and
// grows by one per level.
void gltf_node_inspector(GltfModelData& model, i32 index, i32 depth) {
    // A chain without repeats holds at most nodes.size() nodes, so a greater depth can only come
    // from child links that run in a loop; returning here ends that recursion.
    if (static_cast<size_t>(depth) > model.nodes.size()) {
        return;
    }
    GltfNode& node = model.nodes[static_cast<size_t>(index)];
    // The label id is the same for all nodes, so the pushed index is what keeps their open states
    // apart.
    ImGui::PushID(index);
    if (ImGui::TreeNode("##node", "Node %d %s", node.id, node.name.c_str())) {
        KavoCheckbox("Enabled", &node.enabled);
        KavoDragVec3("Translation", &node.translation, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragVec3("Scale", &node.scale, 0.01f, 0.0f, 0.0f, "%.3f");
        // The array holds w first, and the edit is read back in that same order; both lines must
        // change together.
        float q[4] = {node.rotation.w, node.rotation.x, node.rotation.y, node.rotation.z};
        if (KavoRotationEdit("Rotation", q)) {
            node.rotation = {q[0], q[1], q[2], q[3]};
        }
        const Mat4 identity = Mat4::identity();
        for (int k = 0; k < 16; ++k) {
            // The tolerance lets rounding pass: an element of 1.0001 is about 0.0001 away from 1
            // and still counts as identity, while 1.001 brings up the label.
            if (std::fabs(node.matrix.m[k] - identity.m[k]) >= 1.1920929e-4f) {
                ImGui::TextUnformatted("Has custom matrix!");
                break;
            }
        }
        ImGui::TextUnformatted("Cached Matrix");
        for (int c = 0; c < 4; ++c) {
            KavoSetCursorX(KavoGuiScale(140.0f));
            // Each line of text shows four neighbouring elements, so the last one holds m[12] to
            // m[15].
            const r32* m = &node.cached_matrix.m[c * 4];
            ImGui::Text("[%.01f, %.01f, %.01f, %.01f]", m[0], m[1], m[2], m[3]);
        }
        for (size_t i = 0; i < node.primitives.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::TreeNode("##primitive", "Primitive %zu", i)) {
                gltf_primitive_inspector(node.primitives[i]);
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        // Children are stored as node ids, so each is looked up by id. The loader makes a node's
        // id equal to its position, which gives one match per child.
        for (const i32 child : node.children) {
            for (size_t n = 0; n < model.nodes.size(); ++n) {
                if (model.nodes[n].id == child) {
                    gltf_node_inspector(model, static_cast<i32>(n), depth + 1);
                }
            }
        }
        // TreePop belongs only to a TreeNode that returned true, while the PopID after it answers
        // the PushID made for open and closed nodes alike.
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// Shows what each channel yields at the current clock. The values are sampled for display only and
// are not written to the nodes.
void gltf_animations_view(GltfModelData& model, r64 clock) {
    // With no animations the test ends before TreeNode is called, so no empty heading appears. A
    // closed heading also leaves here, before the TreePop at the end.
    if (model.animations.empty() || !ImGui::TreeNode("Animations")) {
        return;
    }
    const ImVec4 text = im(color_text());
    for (const GltfAnimation& anim : model.animations) {
        // One clock serves the whole model; each animation gets its own time from it and from its
        // own duration.
        const r64 t = gltf_animation_time(clock, anim.duration);
        ImGui::TextColored(text, "Name: %s", anim.name.c_str());
        ImGui::TextColored(text, "Time: %.02fs (%.02fs)", t, static_cast<r64>(anim.duration));
        ImGui::TextColored(text, "Number of channels: %zu", anim.channels.size());
        for (const GltfAnimationChannel& ch : anim.channels) {
            const i32 n = gltf_find_node(model, ch.node);
            if (n < 0) {
                continue; // checked at load
            }
            ImGui::TextColored(text, "  Target Node Id: %d %s", ch.node, model.nodes[static_cast<size_t>(n)].name.c_str());
            const GltfSampledValue v = sample_animation_channel(ch, t);
            switch (ch.type) {
            case GltfAnimationType::translation:
                ImGui::TextColored(text, "Translation: [%.02f, %.02f, %.02f]", v.translation.x, v.translation.y,
                                   v.translation.z);
                break;
            case GltfAnimationType::rotation: {
                // The quaternion becomes Euler angles in degrees only to be readable.
                const Vec3 e = Rotation::fromQuat(v.rotation).toEulerDeg();
                ImGui::TextColored(text, "Rotation: [%.02f, %.02f, %.02f]", e.x, e.y, e.z);
                break;
            }
            case GltfAnimationType::scale:
                ImGui::TextColored(text, "Scale: [%.02f, %.02f, %.02f]", v.scale.x, v.scale.y, v.scale.z);
                break;
            // Two numbers are shown because the loader keeps at most two weights per key.
            case GltfAnimationType::weights:
                ImGui::TextColored(text, "(Weights: [%.02f, %.02f] - not supported!)", v.weights[0], v.weights[1]);
                break;
            }
        }
    }
    ImGui::TreePop();
}

const char* gltf_collider_type_name(Config::GltfModelColliderType type) {
    switch (type) {
    case Config::GltfModelColliderType::box: return "Box";
    case Config::GltfModelColliderType::cylinder: return "Cylinder";
    default: return "";
    }
}

// A new box measures 1 x 1 x 1 at a density of 1000, so its entry starts with a volume of 1.00 m3
// and a weight of 1000.0 kg. The id starts empty, and the title then shows the type name alone.
Config::GltfModelCollider gltf_default_collider(Config::GltfModelColliderType type) {
    Config::GltfModelCollider c;
    c.collider_type = type;
    c.id.clear();
    c.offset = {0, 0, 0};
    c.size = type == Config::GltfModelColliderType::cylinder ? Vec3{0.2f, 0.5f, 0.0f} : Vec3{1, 1, 1};
    c.color = {0.5f, 0.5f, 0.5f, 0.5f};
    c.density = 1000.0f;
    c.friction_coefficient = 0.5f;
    return c;
}

} // namespace

// ImGui takes the id from the part after ### and shows only the part before it, so typing a new
// collider id changes the title without closing the entry. A box with the id "lid" at index 2
// gives "Box: lid###_gtlf_collision_mesh_2". Since the index is the identity, the open state stays
// with the position when colliders move.
std::string gltf_collider_title(const Config::GltfModelCollider& collider, size_t index) {
    std::string title = gltf_collider_type_name(collider.collider_type);
    if (!collider.id.empty()) {
        title += ": " + collider.id;
    }
    return title + "###_gtlf_collision_mesh_" + std::to_string(index);
}

// Edits the caller's collider list directly; colliders must not be null. One Delete or Duplicate
// at most is carried out per frame, because either one ends the loop.
void gltf_colliders_panel(std::vector<Config::GltfModelCollider>* colliders, bool* dynamic, bool* showMeshes) {
    if (!ImGui::TreeNodeEx("Collision Meshes", ImGuiTreeNodeFlags_DefaultOpen)) {
        return;
    }
    KavoCheckbox("Dynamic", dynamic);
    KavoCheckbox("Show Collision Meshes", showMeshes);
    for (size_t i = 0; i < colliders->size(); ++i) {
        Config::GltfModelCollider& c = (*colliders)[i];
        const std::string title = gltf_collider_title(c, i);
        // A closed entry has pushed nothing yet, so the loop can go on without a pop.
        if (!ImGui::TreeNode(title.c_str())) {
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Button("Delete")) {
            // Erasing shifts the later colliders down and invalidates c, so the loop ends at once,
            // after popping the id and the tree level still open. The remaining entries are drawn
            // again on the next frame.
            colliders->erase(colliders->begin() + static_cast<std::ptrdiff_t>(i));
            ImGui::PopID();
            ImGui::TreePop();
            break;
        }
        ImGui::SameLine();
        if (ImGui::Button("Duplicate")) {
            // The copy goes in at position i, ahead of the original, which moves to i + 1.
            // Insertion may move the vector's storage, so c must not be used afterwards and the
            // loop is left as after a deletion.
            const Config::GltfModelCollider copy = c;
            colliders->insert(colliders->begin() + static_cast<std::ptrdiff_t>(i), copy);
            ImGui::PopID();
            ImGui::TreePop();
            break;
        }
        KavoInputText("Id", &c.id);
        KavoDragVec3("Position", &c.offset, 0.001f, 0.0f, 0.0f, "%.3f");
        float q[4] = {c.rotation.w, c.rotation.x, c.rotation.y, c.rotation.z};
        if (KavoRotationEdit("Rotation", q)) {
            c.rotation = {q[0], q[1], q[2], q[3]};
        }
        KavoDragVec3("Size", &c.size, 0.001f, 0.0f, 0.0f, "%.3f");
        // Position, Size and the extents are views of the same two vectors. Each axis's extent is
        // worked out anew from offset and size every frame, and an edit to it writes both back.
        r32* offsets[3] = {&c.offset.x, &c.offset.y, &c.offset.z};
        r32* sizes[3] = {&c.size.x, &c.size.y, &c.size.z};
        static const char* const kGltfExtentLabels[] = {"Extent X", "Extent Y", "Extent Z"};
        for (int axis = 0; axis < 3; ++axis) {
            Vec2 extent = gltf_collider_extent(*offsets[axis], *sizes[axis]);
            if (KavoDragVec2(kGltfExtentLabels[axis], &extent, 0.0001f, 0.0f, 0.0f, "%.3f")) {
                gltf_collider_set_extent(extent, offsets[axis], sizes[axis]);
            }
        }
        float color[4] = {c.color.x, c.color.y, c.color.z, c.color.w};
        if (KavoColorEdit4("Color", color, ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf)) {
            c.color = {color[0], color[1], color[2], color[3]};
        }
        KavoSliderFloat("Friction Coefficient", &c.friction_coefficient, 0.0f, 1.0f, "%.02f");
        KavoDragFloat("Density", &c.density, 0.1f, 0.0f, 0.0f, "%.01f kg/m3");
        const r32 volume = c.size.x * c.size.y * c.size.z;
        KavoLabel("Volume: %.02f m3", volume);
        KavoLabel("Weight: %.01f kg", volume * c.density);
        ImGui::PopID();
        ImGui::TreePop();
    }
    // Computed after the loop, so it already counts a deletion or a copy made in this frame.
    KavoLabel("Total Weight: %.02f kg", gltf_colliders_total_weight(*colliders));
    if (ImGui::Button("Add Box")) {
        colliders->push_back(gltf_default_collider(Config::GltfModelColliderType::box));
    }
    ImGui::SameLine();
    if (ImGui::Button("Add Cylinder")) {
        colliders->push_back(gltf_default_collider(Config::GltfModelColliderType::cylinder));
    }
    ImGui::TreePop();
}

// Shows one of two panels: a model with a clone source gets only the source selector and a jump
// button, and any other gets the file, lighting, inspector and collider controls.
void GltfModel::doDrawGuiProperties(GuiParameters* gui) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& s = *impl_;
    Config::GltfModelSettings& gs = settings->typeData.gltf_model;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    if (reg != nullptr) {
        const Uuid self = getUuid();
        // Leaves out clones and this model itself, so neither can be picked as a source here.
        const std::vector<EntityRegister::Item> items = reg->entitySelectorItems([self](Entity* e) {
            const GltfModel* m = dynamic_cast<GltfModel*>(e);
            return m != nullptr && !m->isClone() && e->getUuid() != self;
        });
        std::vector<std::string> names;
        for (const EntityRegister::Item& item : items) {
            names.push_back(item.first);
        }
        // The combo works on positions in names, which runs parallel to items, so the result can
        // index items once it has passed the range test.
        int selected = EntityRegister::selectedIndex(items, gs.clone_model);
        if (KavoComboStrings("Clone Model", &selected, names) && selected >= 0 &&
            static_cast<size_t>(selected) < items.size()) {
            gs.clone_model = items[static_cast<size_t>(selected)].second;
        }
    }
    // Tested after the combo, so a source chosen in this frame switches the panel at once.
    if (!gs.clone_model.isNil()) {
        if (ImGui::Button("Go To Source Model") && gui != nullptr) {
            if (GltfModel* source = findModel(gs.clone_model)) {
                gui->selected = source;
            }
        }
        return;
    }
    KavoPickedPath picked;
    if (KavoFilePicker("Open", "gltf,glb", s.fileDialog, &picked)) {
        // The relative path is preferred when the picker has one. The settings keep it in that
        // form, and fullPath resolves it for the load.
        gs.file = picked.relativePath.empty() ? picked.path : picked.relativePath;
        reload(s.fullPath(gs.file));
    }
    if (!gs.file.empty()) {
        ImGui::TextColored(im(color_text()), "%s", gs.file.c_str());
        if (ImGui::IsItemHovered()) {
            KavoTooltip("%s", gs.file.c_str());
        }
        // The probe is created at the moment the box is ticked, not on every frame it stays
        // ticked.
        if (KavoCheckbox("Env. Lighting", &gs.use_environment_lighting) && gs.use_environment_lighting) {
            s.createLightProbe();
        }
        KavoCheckbox("World Space Noise", &gs.use_world_space_noise);
        if (gs.use_world_space_noise) {
            KavoDragFloat("WSN Global Strength", &gs.world_space_noise_strength_0, 0.001f, 0.0f, 1.0f, "%.3f");
            KavoDragFloat("WSN Strength 1", &gs.world_space_noise_strength_1, 0.001f, 0.0f, 1.0f, "%.3f");
            KavoDragFloat("WSN Strength 2", &gs.world_space_noise_strength_2, 0.001f, 0.0f, 1.0f, "%.3f");
            KavoDragFloat("WSN Scale 1", &gs.world_space_noise_scale_1, 0.001f, 0.0f, 0.0f, "%.3f");
            KavoDragFloat("WSN Scale 2", &gs.world_space_noise_scale_2, 0.001f, 0.0f, 0.0f, "%.3f");
        }
        if (ImGui::IsItemHovered()) {
            KavoTooltipWithDocs("entities/model.html", "Warning, this is a very heavy operation.");
        }
        if (ImGui::TreeNodeEx("Inspect Model", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::TextColored(im(color_orange()), "Changes to models will not be saved");
            // The model sits behind a shared pointer, so an edit made below reaches every holder
            // of it.
            GltfModelData& model = *s.model;
            for (size_t i = 0; i < model.nodes.size(); ++i) {
                // Only roots start a walk. The loader allows a node one parent at most, so a node
                // found beneath its parent is not drawn a second time elsewhere.
                if (model.nodes[i].is_root) {
                    gltf_node_inspector(model, static_cast<i32>(i), 0);
                }
            }
            gltf_animations_view(model, s.clock);
            if (!model.skins.empty() && ImGui::TreeNode("Skins")) {
                for (const GltfSkin& skin : model.skins) {
                    if (!skin.name.empty()) {
                        ImGui::Text("Skin %d: %s, %zu joints", skin.id, skin.name.c_str(), skin.joints.size());
                    } else {
                        ImGui::Text("Skin %d: %zu joints", skin.id, skin.joints.size());
                    }
                }
                ImGui::TreePop();
            }
            ImGui::TreePop();
        }
    }
    // Reached with or without a model file, but not for a clone, which has returned above.
    gltf_colliders_panel(&gs.colliders, &gs.dynamic, &s.showCollisionMeshes);
}

} // namespace Kavo
