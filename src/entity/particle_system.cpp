/*
 * Runs a particle cloud from its settings: doUpdate brings the GPU state in line with them and
 * dispatches the compute step, then doDraw renders from the same storage buffer. The GPU objects
 * live in state_, which stays null without settings or graphics, so the methods test it before
 * use. rebuildState replaces that state as a whole when the particle count or render mode differs,
 * while the two lookup textures are remade on their own when the panel edits their keys. Other
 * panel edits go into the settings and take effect at the next update or draw. A new buffer needs
 * an update before its first draw, because the first dispatch carries the initialise flag.
 */
#include "entity/particle_system.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "camera/camera.h"
#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "graphics/gl/buffers.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture_factory.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "renderer/renderer_env.h"
#include "resources/resources.h"
#include "scene/camera_control.h"
#include "scene/scene_host.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

constexpr const char* kParticleIcon = "\xee\x9b\x9d"; // U+E6DD
// Both the length of the attractor array sent to the compute program and the number at which the
// panel stops offering Add.
constexpr i32 kParticleAttractorSlots = 5;
// Bytes from one particle to the next, used alike for allocation, vertex attributes and read-back;
// the three must agree with ParticleRecord.
constexpr i32 kParticleStride = static_cast<i32>(sizeof(ParticleRecord));
// Smallest change of the feathering setting that makes doUpdate rebuild the disc texture.
constexpr r32 kParticleFeatherEpsilon = 0.00011920929f;

// Indexed by the blend factor stored in the settings. doDraw casts that same index to BlendFactor,
// so the order here must match the enum.
constexpr const char* kBlendFactorNames[] = {
    "Zero",      "One",      "Src Color",           "One Minus Src Color", "Src Alpha",         "One Minus Src Alpha",
    "Dst Alpha", "One Minus Dst Alpha", "Dst Color", "One Minus Dst Color", "Src Alpha Saturate",
};

// At least two keys: a missing key repeats the one there is, none gives `fill`.
template <typename T> std::vector<T> particle_two_keys(const std::vector<T>& keys, T fill) {
    if (keys.size() >= 2) {
        return keys;
    }
    const T only = keys.empty() ? fill : keys[0];
    return {only, only};
}

// Linear joins of equally spaced keys at t in 0..1.
template <typename T> T particle_key_at(const std::vector<T>& keys, r32 t) {
    // Keys must not be empty, or n - 1 wraps around; callers pass the result of particle_two_keys.
    // With 5 keys and t = 0.3, s is 1.2, so k is 1 and f is 0.05 * 4 = 0.2: a fifth of the way
    // from keys[1] to keys[2].
    const size_t n = keys.size();
    const r32 s = static_cast<r32>(n - 1) * t;
    const size_t k = std::min(static_cast<size_t>(s), n - 1);
    // At t = 1 the index lands on the last key, which has no successor; returning here keeps
    // keys[k + 1] inside the vector.
    if (k == n - 1) {
        return keys[n - 1];
    }
    const r32 f = std::fmod(t, 1.0f / static_cast<r32>(n - 1)) * static_cast<r32>(n - 1);
    return keys[k] + (keys[k + 1] - keys[k]) * f;
}

u8 particle_channel(r32 v) {
    // Clamping comes before the cast because converting an out-of-range float to u8 is undefined.
    // The cast truncates: 0.5 gives 127.5 and is stored as 127, while 1.2 gives 306 and is stored
    // as 255.
    const r32 scaled = v * 255.0f;
    return static_cast<u8>(std::clamp(scaled, 0.0f, 255.0f));
}

// Edge clamping matters for the lookup tables: with a repeating wrap, linear filtering at the ends
// would mix the first key with the last.
Texture particle_texture(Vec2i size, TextureFormat format, TextureFilter filter) {
    return Texture::create(size, TextureKind::Tex2d, format, filter, TextureWrap::ClampToEdge);
}

Texture particle_feathered_texture(r32 feathering) {
    const std::vector<u8> pixels = particle_feathered_circle(feathering);
    Texture t = particle_texture({127, 127}, TextureFormat::Red, TextureFilter::LinearMipmap);
    t.uploadBytes({pixels.data(), static_cast<i32>(pixels.size())});
    // Mip levels are derived from the base level, so this has to follow the upload; the
    // LinearMipmap filter samples them when the disc is drawn small.
    t.generateMipmaps();
    return t;
}

} // namespace

const char* blend_factor_name(i32 index) {
    // The table has 11 entries, so 10 is the last valid index. The check must come before the
    // lookup.
    KAVO_ASSERT(index >= 0 && index <= 10);
    return kBlendFactorNames[index];
}

std::vector<u8> particle_feathered_circle(r32 feathering) {
    std::vector<u8> pixels(127 * 127);
    // Radius at which the fade starts, as a fraction of the disc radius: feathering 0.25 keeps the
    // inner 0.75 fully opaque.
    const r32 a = 1.0f - feathering;
    for (i32 r = 0; r < 127; ++r) {
        for (i32 j = 0; j < 127; ++j) {
            const r32 dx = static_cast<r32>(j - 63);
            const r32 dy = static_cast<r32>(r - 63);
            // Distance from the centre texel (63, 63) in units of the radius; 3969 is 63 squared.
            // The middle of an edge is exactly 1, and a corner is about 1.41, so the corners end
            // up 0.
            const r32 d = std::sqrt((dx * dx + dy * dy) / 3969.0f);
            r32 g = (d - a) / (1.0f - a);
            // With feathering 0 the divisor is 0. Texels inside the rim give minus infinity and
            // those outside plus infinity, which the clamp turns into a hard edge, but d = 1 gives
            // 0 / 0. NaN would pass through the clamp and make the cast to u8 undefined, so the
            // rim counts as opaque.
            if (std::isnan(g)) {
                g = 0.0f;
            }
            g = std::clamp(g, 0.0f, 1.0f);
            // Smoothstep falloff, flat at both ends so that no ring shows where the fade begins or
            // stops. For feathering 0.5 and d = 0.75, g is 0.5, the curve gives 0.5 and the texel
            // is 127.
            pixels[static_cast<size_t>(r) * 127 + static_cast<size_t>(j)] =
                static_cast<u8>((1.0f - (3.0f - 2.0f * g) * g * g) * 255.0f);
        }
    }
    return pixels;
}

std::vector<u8> particle_lifetime_colors(const std::vector<Vec4>& colors) {
    // An empty list yields opaque white throughout, and a single colour yields a constant table.
    const std::vector<Vec4> keys = particle_two_keys(colors, Vec4{1, 1, 1, 1});
    std::vector<u8> texels(256 * 4);
    for (i32 i = 0; i < 256; ++i) {
        // Dividing by 255 rather than 256 makes the last texel land on t = 1, so the final key is
        // reached exactly.
        const Vec4 c = particle_key_at(keys, static_cast<r32>(i) / 255.0f);
        u8* t = &texels[static_cast<size_t>(i) * 4];
        t[0] = particle_channel(c.x);
        t[1] = particle_channel(c.y);
        t[2] = particle_channel(c.z);
        t[3] = particle_channel(c.w);
    }
    return texels;
}

std::vector<r32> particle_size_over_time(const std::vector<r32>& values) {
    const std::vector<r32> keys = particle_two_keys(values, 1.0f);
    std::vector<r32> out(999);
    for (i32 i = 0; i < 999; ++i) {
        // The 999 samples span 0..1 inclusive: index 499 is t = 0.5 and index 998 is t = 1. No
        // keys at all gives a table of ones, which is a constant size.
        out[static_cast<size_t>(i)] = particle_key_at(keys, static_cast<r32>(i) / 998.0f);
    }
    return out;
}

Vec4 particle_spawn_color(const std::vector<Vec4>& colors, r32 cycleSeconds, r32 now) {
    if (colors.empty()) {
        return color_accent();
    }
    const size_t n = colors.size();
    if (n == 1) {
        return colors[0];
    }
    // A period of 0 (or less) has no phase: the cycle stays at its start.
    const r32 p = cycleSeconds > 0.0f ? std::fmod(now, cycleSeconds) / cycleSeconds : 0.0f;
    // The cycle has n segments, the last leading back to the first colour. With 3 colours, a 6 s
    // cycle and now = 11, p is 5/6 and n * p is 2.5, so k is 2, next is 0 and f is 0.5: halfway
    // from the last colour to the first. The min keeps k valid should the product round up to n.
    const size_t k = std::min(static_cast<size_t>(std::floor(static_cast<r32>(n) * p)), n - 1);
    const size_t next = (k + 1) % n;
    const r32 f = std::fmod(p, 1.0f / static_cast<r32>(n)) * static_cast<r32>(n);
    return colors[k] + (colors[next] - colors[k]) * f;
}

// rebuildState and doUpdate both go through this clamp. A setting of 5 therefore compares as 10
// against the stored count and does not trigger a rebuild on every update.
i32 particle_count_of(i32 setting) { return std::clamp(setting, kParticleCountMin, kParticleCountMax); }

// Everything that is replaced together when the count or the render mode changes. The settings
// stay outside, so dropping this object loses the simulated particles but no configuration.
struct ParticleSystem::GpuState {
    RendererEnv env;
    // False makes the next dispatch send do_init = 1. It starts false, so a freshly allocated
    // buffer is initialised by its first update.
    bool initialised = false;
    Ssbo buffer;
    Shader compute;
    Shader draw;
    Config::ParticleRenderMode mode = Config::ParticleRenderMode::quads;
    // Used in points mode; quads mode reads the buffer as shader storage instead.
    Vao vertexArray;
    std::shared_ptr<MeshHandleBase> quad;
    Texture fire;
    Texture feathered;
    // The setting value last applied, kept so that doUpdate can detect a change.
    r32 feathering = 1.0f;
    // Already clamped, and 64-bit so that byte sizes computed from it do not overflow.
    i64 count = 0;
    bool paused = false;
    Texture lifetimeColors;
    Texture sizeOverTime;
};

// Works without graphics too: state_ then stays null, and doUpdate tries again on later updates.
ParticleSystem::ParticleSystem(SceneHost* host, Config::EntitySettings* settings) : Entity(host, settings) {
    rebuildState();
}

// Defined here because unique_ptr needs the complete GpuState to delete it, and the header only
// declares that type.
ParticleSystem::~ParticleSystem() = default;

const char* ParticleSystem::getIcon() { return kParticleIcon; }

void ParticleSystem::rebuildState() {
    Config::EntitySettings* settings = getSettings();
    // The old state goes first, so an early return below leaves null rather than objects that no
    // longer match the settings.
    state_.reset();
    RendererEnv env = RendererEnv::from(getHost());
    if (settings == nullptr || env.graphics == nullptr) {
        return;
    }
    const Config::ParticleSystemSettings& ps = settings->typeData.particle_system;
    auto s = std::make_unique<GpuState>();
    s->env = env;
    s->compute = env.graphics->getShaderFactory().instanceCompute("particles", {});
    // Any value other than points counts as quads. doUpdate applies the same mapping before
    // comparing, otherwise an unknown value would force a rebuild at each update.
    s->mode = ps.render_mode == Config::ParticleRenderMode::points ? Config::ParticleRenderMode::points
                                                                   : Config::ParticleRenderMode::quads;
    s->quad = env.graphics->getMeshFactory().instanceVertTex("quad");
    s->feathering = ps.texture_feathering;
    s->count = particle_count_of(ps.max_particle_count);
    s->buffer.allocate(s->count * kParticleStride);
    // Has to happen before the two lookup rebuilds, which return at once while state_ is null.
    state_ = std::move(s);
    rebuildLifetimeColors();
    rebuildSizeOverTime();
    GpuState& g = *state_;
    if (g.mode == Config::ParticleRenderMode::points) {
        g.draw = env.graphics->getShaderFactory().instanceVertFrag("particles_points", {}, {});
        // Offsets follow ParticleRecord: position at 0, lifespan at 32, base colour at 48.
        // Velocity at 16 is skipped. Reordering the record means changing these numbers as well.
        g.vertexArray.setAttribute(g.buffer.name(), 0, 3, 0, kParticleStride);
        g.vertexArray.setAttribute(g.buffer.name(), 1, 4, 32, kParticleStride);
        g.vertexArray.setAttribute(g.buffer.name(), 2, 4, 48, kParticleStride);
    } else {
        g.draw = env.graphics->getShaderFactory().instanceVertFrag("particles_quads", {}, {});
        // Without a texture factory the fire texture stays unset, and doDraw falls back to the
        // feathered disc.
        if (TextureFactory* factory = entity_graphics(getHost())->getTextureFactory()) {
            const Slice<const u8> png = get_resource("fire_tex.png");
            g.fire = factory->instanceFromData(png, TextureDataType::Png, TextureFilter::LinearMipmap,
                                               TextureWrap::ClampToEdge, TextureWrap::ClampToEdge, true);
        }
        g.feathered = particle_feathered_texture(g.feathering);
    }
}

// Called by rebuildState and by the panel after a colour edit. doUpdate does not watch these keys,
// so code that changes them elsewhere has to call this itself.
void ParticleSystem::rebuildLifetimeColors() {
    Config::EntitySettings* settings = getSettings();
    if (state_ == nullptr || settings == nullptr) {
        return;
    }
    const std::vector<u8> texels = particle_lifetime_colors(settings->typeData.particle_system.lifetime_color);
    state_->lifetimeColors = particle_texture({256, 1}, TextureFormat::RGBA, TextureFilter::Linear);
    state_->lifetimeColors.uploadBytes({texels.data(), static_cast<i32>(texels.size())});
    state_->lifetimeColors.generateMipmaps();
}

// Same contract as rebuildLifetimeColors, but with float texels, so sizes are not rounded to 8
// bits.
void ParticleSystem::rebuildSizeOverTime() {
    Config::EntitySettings* settings = getSettings();
    if (state_ == nullptr || settings == nullptr) {
        return;
    }
    const std::vector<r32> values = particle_size_over_time(settings->typeData.particle_system.size_over_time);
    state_->sizeOverTime = particle_texture({999, 1}, TextureFormat::R32, TextureFilter::Linear);
    state_->sizeOverTime.uploadFloats({values.data(), static_cast<i32>(values.size())});
    state_->sizeOverTime.generateMipmaps();
}

// Keeps the buffer and merely clears the flag, so the restart happens inside the next dispatch.
void ParticleSystem::reinitialise() {
    if (state_ != nullptr) {
        state_->initialised = false;
    }
}

void ParticleSystem::setPaused(bool paused) {
    if (state_ != nullptr) {
        state_->paused = paused;
    }
}

bool ParticleSystem::isPaused() const { return state_ != nullptr && state_->paused; }
i64 ParticleSystem::getParticleCount() const { return state_ != nullptr ? state_->count : 0; }
Texture ParticleSystem::getLifetimeColorTexture() const { return state_ ? state_->lifetimeColors : Texture(); }
Texture ParticleSystem::getSizeOverTimeTexture() const { return state_ ? state_->sizeOverTime : Texture(); }

bool ParticleSystem::readParticles(std::vector<ParticleRecord>* out) const {
    if (state_ == nullptr || out == nullptr) {
        return false;
    }
    // The vector is resized before the download, so its length changes even if the copy fails. At
    // the maximum count this is 10,000,000 * 64 = 640,000,000 bytes.
    out->resize(static_cast<size_t>(state_->count));
    return state_->buffer.download(out->data(), state_->count * kParticleStride);
}

void ParticleSystem::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    const Config::ParticleSystemSettings& ps = settings->typeData.particle_system;
    // The disc is rebuilt in quads mode alone; points mode just records the value. A later switch
    // to quads goes through rebuildState, which builds the disc from the current setting.
    if (state_ != nullptr && std::fabs(ps.texture_feathering - state_->feathering) >= kParticleFeatherEpsilon) {
        state_->feathering = ps.texture_feathering;
        if (state_->mode == Config::ParticleRenderMode::quads) {
            state_->feathered = particle_feathered_texture(state_->feathering);
        }
    }
    const Config::ParticleRenderMode mode =
        ps.render_mode == Config::ParticleRenderMode::points ? ps.render_mode : Config::ParticleRenderMode::quads;
    // A new count or mode discards the buffer, so the cloud starts over. A null state is retried
    // here as well, which picks up graphics that become available later.
    if (state_ == nullptr || particle_count_of(ps.max_particle_count) != state_->count || mode != state_->mode) {
        rebuildState();
    }
    // rebuildState may have left state_ null, so it is tested again.
    if (state_ == nullptr || !state_->compute.isValid()) {
        return;
    }
    // Taken after the possible rebuild, since a reference obtained earlier would point into the
    // deleted state.
    GpuState& g = *state_;
    // Integer division drops the remainder and the extra group covers it: 1000 particles give 3 +
    // 1 = 4 groups. The maximum count gives 39063, below the 65535 groups per dimension that
    // OpenGL guarantees.
    const i32 groups = KAVO_CAST(i32, g.count / 256 + 1);
    Shader& c = g.compute;
    c.setStorageBuffer(g.buffer, 0);
    c.setInt("do_init", g.initialised ? 0 : 1);
    // Set after the uniform has been chosen, so exactly one dispatch sees do_init = 1 until
    // reinitialise or a rebuild clears the flag.
    g.initialised = true;
    c.setVec3("spawn_point", ps.spawn_point);
    c.setFloat("spawn_radius_min", ps.spawn_radius_min);
    c.setFloat("spawn_radius_max", ps.spawn_radius_max);
    c.setVec3("initial_speed", ps.initial_speed);
    c.setFloat("initial_speed_random_average", ps.initial_speed_random_average);
    c.setFloat("initial_speed_random_variance", ps.initial_speed_random_variance);
    c.setFloat("lifetime_average", ps.lifetime_average);
    c.setFloat("lifetime_variance", ps.lifetime_variance);
    c.setFloat("drag", ps.drag);
    c.setFloat("gravity", ps.gravity);
    c.setVec4("spawn_color", particle_spawn_color(ps.spawn_color, ps.spawn_color_cycle_time_s,
                                                  static_cast<r32>(time_now_seconds())));
    // Pausing sends a zero time step but still dispatches, so a re-init requested while paused
    // takes effect.
    c.setFloat("dt", g.paused || params == nullptr ? 0.0f : static_cast<r32>(params->dt));
    // Read as signed, the 64 random bits scale to -1..1, and the next line maps that to 0..1: an
    // integer of 0 becomes 0.5 and the most negative one becomes 0.
    const r64 random = static_cast<r64>(static_cast<i64>(rand_u64())) * std::ldexp(1.0, -63);
    c.setFloat("random_zero_to_one", static_cast<r32>(random) * 0.5f + 0.5f);
    c.setFloat("one_over_num_particles", 1.0f / static_cast<r32>(g.count));
    c.setFloat("attractor_gravity_factor", ps.attractor_gravity_factor);
    // The array goes out at full length with unused slots zero, which means zero force in w. A
    // longer list from the settings contributes its first five entries.
    std::vector<Vec4> attractors(kParticleAttractorSlots, Vec4{0, 0, 0, 0});
    std::copy_n(ps.attractors.begin(), std::min<size_t>(ps.attractors.size(), kParticleAttractorSlots),
                attractors.begin());
    c.setVec4Array("attractors", attractors);
    c.setInt("attractor_count", kParticleAttractorSlots);
    c.dispatchCompute(groups, 1, 1);
    // The draw of this frame reads what the dispatch wrote, as attributes or storage.
    gl_memory_barrier(kBarrierAll);
}

// Draws the state left by the last update. params, model and viewProjection are dereferenced
// without a test, so callers must pass them; a missing camera is allowed and puts the eye at the
// origin.
void ParticleSystem::doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr || state_ == nullptr || !state_->draw.isValid()) {
        return;
    }
    const Config::ParticleSystemSettings& ps = settings->typeData.particle_system;
    GpuState& g = *state_;
    Shader& d = g.draw;
    Vec3 eye{0, 0, 0};
    if (params->camera != nullptr) {
        // Elements 12 to 14 of the pose hold its translation, which is the camera position.
        const Mat4& pose = params->camera->getPose();
        eye = Vec3{pose.m[12], pose.m[13], pose.m[14]};
    }
    d.setMat4("m_mat", *model);
    d.setMat4("vp_mat", *viewProjection);
    d.setVec3("eye_pos", eye);
    d.setTexture("lifetime_color_tex", g.lifetimeColors);
    d.setTexture("size_over_time_tex", g.sizeOverTime);
    // The clamp keeps a hand-edited factor within the 11 known values before it is cast to the
    // enum.
    gl_set_blend(true, static_cast<BlendFactor>(std::clamp(ps.src_blend_factor, 0, 10)),
                 static_cast<BlendFactor>(std::clamp(ps.dst_blend_factor, 0, 10)));
    // The particles are blended in buffer order, not sorted by depth. If they wrote depth, a near
    // one drawn early could hide those behind it that come later.
    gl_set_depth_write(false);
    const i32 count = KAVO_CAST(i32, g.count);
    if (g.mode == Config::ParticleRenderMode::points) {
        CameraControl* control = getHost() != nullptr ? getHost()->getCameraControl() : nullptr;
        const r32 fov = control != nullptr ? control->getFov() : 100.0f;
        // At least 1, because the width divides the field of view below. For a field of view of
        // 100 and a width of 1920, the uniform is 56.25.
        const r32 width = static_cast<r32>(std::max(1, params->targetSize.x));
        // The same setting is scaled differently per mode: a point size of 2 becomes 600 here and
        // 0.01 for quads.
        d.setFloat("point_size", ps.point_size * 300.0f);
        d.setFloat("fov", fov * 1080.0f / width);
        // OpenGL ignores the size written by the vertex shader unless this state is on. It is
        // switched off again after the draw so that it does not affect other point drawing.
        if (ps.point_rendering_point_size_enable) {
            gl_set_program_point_size(true);
        }
        d.bind();
        g.vertexArray.bind();
        Vao::drawPoints(count);
        g.vertexArray.unbind();
        d.unbind();
        if (ps.point_rendering_point_size_enable) {
            gl_set_program_point_size(false);
        }
    } else if (g.quad != nullptr) {
        d.setTexture("particle_tex",
                     ps.quad_texture_type == Config::ParticleQuadTextureType::feathered_circle || !g.fire.isValid()
                         ? g.feathered
                         : g.fire);
        d.setFloat("point_size", ps.point_size * 0.005f);
        d.setStorageBuffer(g.buffer, 0);
        // One quad instance per particle; the particle data comes from the storage buffer bound at
        // slot 0, not from vertex attributes.
        g.quad->drawInstanced(d, count);
    }
    // Depth writes and blending go back to fixed defaults, not to whatever was set before, so
    // callers cannot rely on their own blend state surviving this draw.
    gl_set_depth_write(true);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void ParticleSystem::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::ParticleSystemSettings& ps = settings->typeData.particle_system;
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    if (ImGui::Button("Re-Init Particles")) {
        reinitialise();
    }
    // Just changes the setting; the next doUpdate notices the different count and reallocates.
    KavoDragInt("Max Particles", &ps.max_particle_count, 10.0f, kParticleCountMin, kParticleCountMax, "%d", clamp);
    // Edits a colour list in place and reports whether anything changed. Deleting stops at `keep`
    // entries: 1 for spawn colours, 2 for lifetime colours. The repeated button labels do not
    // clash, because each use sits in its own tree node, which gives it a separate ImGui id scope.
    auto colorList = [&](std::vector<Vec4>* colors, size_t keep) {
        bool changed = false;
        if (ImGui::Button("Add")) {
            colors->push_back(Vec4{rand_f32(), rand_f32(), rand_f32(), rand_f32()});
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete First") && colors->size() > keep) {
            colors->erase(colors->begin());
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete Last") && colors->size() > keep) {
            colors->pop_back();
            changed = true;
        }
        for (size_t i = 0; i < colors->size(); ++i) {
            const std::string label = "C" + std::to_string(i + 1);
            // The |= evaluates the editor every time. A short-circuiting || would stop drawing the
            // remaining editors in the frame where one of them changes.
            changed |= KavoColorEdit4(label.c_str(), &(*colors)[i].x,
                                      ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
        }
        return changed;
    };
    if (ImGui::TreeNode("Spawn / Lifetime")) {
        KavoDragVec3("Position", &ps.spawn_point, 0.01f, 0.0f, 0.0f, "%.3f");
        // Each radius is the other's limit, so dragging cannot push the minimum above the maximum.
        KavoDragFloat("Radius Min", &ps.spawn_radius_min, 0.01f, 0.0f, ps.spawn_radius_max, "%.3f", clamp);
        KavoDragFloat("Radius Max", &ps.spawn_radius_max, 0.01f, ps.spawn_radius_min, 100.0f, "%.3f", clamp);
        KavoDragVec3("Initial Speed", &ps.initial_speed, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Speed Randomness", &ps.initial_speed_random_average, 0.001f, 0.0f, 1000.0f, "%.3f", clamp);
        KavoDragFloat("Speed Variance", &ps.initial_speed_random_variance, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
        KavoDragFloat("Lifetime Average", &ps.lifetime_average, 0.01f, 0.0f, 1000.0f, "%.3f", clamp);
        KavoDragFloat("Lifetime Variance", &ps.lifetime_variance, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
        if (ImGui::TreeNode("Spawn Color")) {
            KavoDragFloat("Cycle Time", &ps.spawn_color_cycle_time_s, 0.01f, 0.0f, 1000.0f, "%.02f s", clamp);
            // The result is ignored because doUpdate reads the spawn colours afresh; the lifetime
            // colours below are baked into a texture and need a rebuild.
            colorList(&ps.spawn_color, 1);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Lifetime Color Variability")) {
            if (colorList(&ps.lifetime_color, 2)) {
                rebuildLifetimeColors();
            }
            ImGui::TreePop();
        }
        // The widget edits five consecutive floats, so the vector must hold at least five. Missing
        // ones are added as 1, and keys beyond the fifth are kept but not shown.
        ps.size_over_time.resize(std::max<size_t>(ps.size_over_time.size(), 5), 1.0f);
        if (KavoDragFloat5("Size Over Time", ps.size_over_time.data(), 0.001f, 0.0f, 1.0f, "%.3f", clamp)) {
            rebuildSizeOverTime();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Update")) {
        bool paused = isPaused();
        if (KavoCheckbox("Pause", &paused)) {
            setPaused(paused);
        }
        KavoDragFloat("Drag", &ps.drag, 0.001f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Gravity", &ps.gravity, 0.001f, 0.0f, 0.0f, "%.3f");
        if (ImGui::TreeNode("Point Forces")) {
            KavoDragFloat("Gravity Factor", &ps.attractor_gravity_factor, 0.001f, 0.5f, 4.0f, "%.3f", clamp);
            // The index is remembered and erased after the loop, so the entries still to be drawn
            // are not shifted during iteration.
            i32 remove = -1;
            for (size_t k = 0; k < ps.attractors.size(); ++k) {
                const std::string base = "PF" + std::to_string(k + 1);
                if (ImGui::Button((base + " Delete").c_str())) {
                    remove = static_cast<i32>(k);
                }
                // Position is edited through a copy of x, y and z; w holds the force and has its
                // own control.
                Vec3 position{ps.attractors[k].x, ps.attractors[k].y, ps.attractors[k].z};
                if (KavoDragVec3((base + " Position").c_str(), &position, 0.01f, 0.0f, 0.0f, "%.3f")) {
                    ps.attractors[k].x = position.x;
                    ps.attractors[k].y = position.y;
                    ps.attractors[k].z = position.z;
                }
                KavoDragFloat((base + " Force").c_str(), &ps.attractors[k].w, 0.01f, 0.0f, 0.0f, "%.3f");
            }
            if (remove >= 0) {
                ps.attractors.erase(ps.attractors.begin() + remove);
            }
            if (ps.attractors.size() >= static_cast<size_t>(kParticleAttractorSlots)) {
                KavoInactiveButton("Add##attractor");
            } else if (ImGui::Button("Add##attractor")) {
                // The mapping 2v - 1 takes v in 0..1 to -1..1: v = 0.25 gives -0.5 for a
                // coordinate and, after the factor 0.1, -0.05 for the force.
                ps.attractors.push_back(Vec4{2.0f * rand_f32() - 1.0f, 2.0f * rand_f32() - 1.0f,
                                             2.0f * rand_f32() - 1.0f, (2.0f * rand_f32() - 1.0f) * 0.1f});
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Rendering")) {
        const char* const modes[] = {"Points", "Quads"};
        i32 mode = ps.render_mode == Config::ParticleRenderMode::points ? 0 : 1;
        if (KavoComboCStrings("Render Mode", &mode, modes, 2)) {
            // Takes effect in the next doUpdate, which sees the mode differ from the state and
            // rebuilds it.
            ps.render_mode = mode == 0 ? Config::ParticleRenderMode::points : Config::ParticleRenderMode::quads;
        }
        const bool points = ps.render_mode == Config::ParticleRenderMode::points;
        if (points) {
            KavoCheckbox("Enable Point Size", &ps.point_rendering_point_size_enable);
        } else {
            const char* const kinds[] = {"Feathered Circle", "Fire"};
            i32 kind = ps.quad_texture_type == Config::ParticleQuadTextureType::feathered_circle ? 0 : 1;
            if (KavoComboCStrings("Texture Type", &kind, kinds, 2)) {
                ps.quad_texture_type = kind == 0 ? Config::ParticleQuadTextureType::feathered_circle
                                                 : Config::ParticleQuadTextureType::fire;
            }
            if (kind == 0) {
                KavoDragFloat("Alpha Feather", &ps.texture_feathering, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
            }
        }
        // With program point size off, the size uniform has no effect on points, so the control is
        // hidden; quads always use it.
        if (!points || ps.point_rendering_point_size_enable) {
            KavoDragFloat("Point Size", &ps.point_size, 0.001f, 0.0f, 100.0f, "%.03f", clamp);
        }
        // A clamped copy is shown, and the setting itself is written only when the user picks an
        // entry.
        i32 src = std::clamp(ps.src_blend_factor, 0, 10);
        if (KavoComboCStrings("Blend Src Mode", &src, kBlendFactorNames, 11)) {
            ps.src_blend_factor = src;
        }
        i32 dst = std::clamp(ps.dst_blend_factor, 0, 10);
        if (KavoComboCStrings("Blend Dst Mode", &dst, kBlendFactorNames, 11)) {
            ps.dst_blend_factor = dst;
        }
        ImGui::TreePop();
    }
}

// Connects the particle_system settings type with a factory. The constructor builds whatever GPU
// state it can, so a created entity needs no separate setup call.
void register_particle_system_entity_kind() {
    register_entity_kind(Config::EntityType::particle_system,
                         [](SceneHost* host, Config::EntitySettings* settings) {
                             return std::make_unique<ParticleSystem>(host, settings);
                         });
}

} // namespace Kavo
