#pragma once
// Kavo::ParticleSystem: a cloud of particles emitted, simulated and drawn on
// the GPU. Each update dispatches the compute program "particles" over one
// storage buffer (64 bytes a particle: position, velocity, lifespan, base
// colour); each draw reads the same buffer as points ("particles_points") or
// as quads facing the eye ("particles_quads"). Colour and size over a
// particle's life come from two small lookup textures built from the settings.
// The CPU never touches single particles. Render thread only.
//
// Settings from hand-edited files are taken within the panel's ranges: the
// count 10..10,000,000, lifetime colours and size keys padded to two keys.
//
// Entry points: register_particle_system_entity_kind, Kavo::ParticleSystem,
// and the lookup builders below (CPU side, also what the tests compare with).

#include <memory>
#include <vector>

#include "entity/entity.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

// One element of the particle storage buffer (std430).
struct ParticleRecord {
    Vec4 position;  // xyz; w grows by dt, read by nothing
    Vec4 velocity;  // xyz per second
    Vec4 lifespan;  // x age in seconds (negative: not born), y lifetime
    Vec4 baseColor; // spawn colour
};
static_assert(sizeof(ParticleRecord) == 64);

inline constexpr i32 kParticleCountMin = 10;
inline constexpr i32 kParticleCountMax = 10000000;

// Display name of a blend factor index 0..10 ("Zero" .. "Src Alpha Saturate");
// another index aborts.
const char* blend_factor_name(i32 index);

// 127 x 127 single-channel soft disc: opaque inside 1 - feathering, 0 at radius 1.
std::vector<u8> particle_feathered_circle(r32 feathering);
// 256 RGBA texels: the colours as equally spaced keys joined linearly.
std::vector<u8> particle_lifetime_colors(const std::vector<Vec4>& colors);
// 999 values: the keys equally spaced, joined linearly.
std::vector<r32> particle_size_over_time(const std::vector<r32>& values);
// The spawn colour at `now` seconds: the accent colour without colours, the
// one colour, or a cycle through them with period `cycleSeconds`.
Vec4 particle_spawn_color(const std::vector<Vec4>& colors, r32 cycleSeconds, r32 now);
// The particle count the settings ask for, within 10..10,000,000.
i32 particle_count_of(i32 setting);

class ParticleSystem : public Entity {
public:
    ParticleSystem(SceneHost* host, Config::EntitySettings* settings);
    ~ParticleSystem() override;

    const char* getTypeName() override { return "Particle System"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // The next update spawns every particle anew.
    void reinitialise();
    void setPaused(bool paused);
    bool isPaused() const;
    // Number of particles of the current buffer (0 without GPU state).
    i64 getParticleCount() const;
    // Copies the buffer back (synchronous); false without GPU state.
    bool readParticles(std::vector<ParticleRecord>* out) const;
    Texture getLifetimeColorTexture() const;
    Texture getSizeOverTimeTexture() const;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    struct GpuState;
    void rebuildState();
    void rebuildLifetimeColors();
    void rebuildSizeOverTime();
    std::unique_ptr<GpuState> state_;
};

void register_particle_system_entity_kind();

} // namespace Kavo
