// The particle system: its lookup textures and spawn colour against their
// formulas, and the GPU simulation read back from the storage buffer against
// the same recurrence run on the CPU for each particle's age; respawned
// particles within their spawn shell and lifetime; pausing; drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/particle_system.h"
#include "entity_gl_fixture.h"
#include "math/color.h"

namespace Kavo {
namespace {

TEST(ParticleLookups, FeatheredCircle) {
    struct Case {
        r32 feathering;
        i32 column; // row 63
        u8 expected;
    };
    const Case cases[] = {
        {1.0f, 63, 255}, {1.0f, 126, 0}, {1.0f, 0, 0},  // fades from the centre
        {0.0f, 63, 255}, {0.0f, 1, 255}, {0.0f, 0, 255}, // hard disc up to radius 1 (0/0 counts as 0)
        {0.5f, 63 + 31, 255}, {0.5f, 126, 0},           // opaque inside radius 0.5
    };
    for (const Case& c : cases) {
        const std::vector<u8> pixels = particle_feathered_circle(c.feathering);
        ASSERT_EQ(pixels.size(), 127u * 127u);
        EXPECT_EQ(pixels[63 * 127 + static_cast<size_t>(c.column)], c.expected)
            << "feathering " << c.feathering << " column " << c.column;
    }
    // Corners lie beyond radius 1: nothing there, whatever the feathering.
    EXPECT_EQ(particle_feathered_circle(0.0f)[0], 0);
    // Smoothstep between: half way through the feather the value is half.
    const std::vector<u8> soft = particle_feathered_circle(1.0f);
    EXPECT_NEAR(soft[63 * 127 + 63 + 31], 127, 3);
}

TEST(ParticleLookups, LifetimeColorsAndSizes) {
    const std::vector<u8> grey = particle_lifetime_colors({Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1}});
    ASSERT_EQ(grey.size(), 1024u);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[255 * 4 + 3], 255);
    EXPECT_NEAR(grey[128 * 4], 128, 1);
    // Keys equally spaced: the middle of three keys sits at texel 127.5.
    const std::vector<u8> three = particle_lifetime_colors({Vec4{1, 0, 0, 1}, Vec4{0, 1, 0, 1}, Vec4{0, 0, 1, 1}});
    EXPECT_NEAR(three[128 * 4 + 1], 254, 2);
    EXPECT_EQ(three[255 * 4 + 2], 255);
    // Files with fewer than two keys or components outside 0..1 are taken within range.
    struct Case {
        std::vector<Vec4> colors;
        u8 red;
    };
    const Case cases[] = {{{}, 255}, {{Vec4{0.5f, 0, 0, 1}}, 127}, {{Vec4{-1, 0, 0, 1}, Vec4{-1, 0, 0, 1}}, 0},
                          {{Vec4{3, 0, 0, 1}, Vec4{3, 0, 0, 1}}, 255}};
    for (const Case& c : cases) {
        const std::vector<u8> texels = particle_lifetime_colors(c.colors);
        EXPECT_EQ(texels[0], c.red);
        EXPECT_EQ(texels[200 * 4], c.red);
    }

    const std::vector<r32> sizes = particle_size_over_time({0.0f, 0.3f, 0.3f, 0.7f, 1.0f});
    ASSERT_EQ(sizes.size(), 999u);
    EXPECT_FLOAT_EQ(sizes[0], 0.0f);
    EXPECT_FLOAT_EQ(sizes[998], 1.0f);
    EXPECT_NEAR(sizes[499], 0.3f, 1e-5f);
    EXPECT_NEAR(sizes[124], 0.3f * 124.0f / 249.5f, 1e-3f);
    EXPECT_EQ(particle_size_over_time({}), std::vector<r32>(999, 1.0f));
    EXPECT_EQ(particle_size_over_time({0.25f}), std::vector<r32>(999, 0.25f));
}

TEST(ParticleLookups, SpawnColorCycleAndCounts) {
    const Vec4 a{1, 0, 0, 1};
    const Vec4 b{0, 0, 1, 1};
    struct Case {
        std::vector<Vec4> colors;
        r32 cycle;
        r32 now;
        Vec4 expected;
    };
    const Case cases[] = {
        {{a, b}, 2.0f, 0.0f, a},
        {{a, b}, 2.0f, 0.5f, Vec4{0.5f, 0, 0.5f, 1}},
        {{a, b}, 2.0f, 1.0f, b},
        {{a, b}, 2.0f, 1.5f, Vec4{0.5f, 0, 0.5f, 1}}, // wraps from the last colour back to the first
        {{a, b}, 2.0f, 4.0f, a},
        {{a, b}, 0.0f, 7.0f, a}, // no period: stays at the start
        {{b}, 2.0f, 1.3f, b},
        {{}, 2.0f, 1.3f, color_accent()},
    };
    for (const Case& c : cases) {
        const Vec4 got = particle_spawn_color(c.colors, c.cycle, c.now);
        EXPECT_NEAR(got.x, c.expected.x, 1e-5f) << c.now;
        EXPECT_NEAR(got.z, c.expected.z, 1e-5f) << c.now;
        EXPECT_NEAR(got.w, c.expected.w, 1e-5f) << c.now;
    }
    EXPECT_EQ(particle_count_of(-5), 10);
    EXPECT_EQ(particle_count_of(500), 500);
    EXPECT_EQ(particle_count_of(2000000000), 10000000);
    EXPECT_STREQ(blend_factor_name(0), "Zero");
    EXPECT_STREQ(blend_factor_name(10), "Src Alpha Saturate");
}

// One frame of a born particle on the CPU, as the simulation runs it.
void cpu_step(ParticleRecord* p, const Config::ParticleSystemSettings& s, r32 dt) {
    p->lifespan.x += dt;
    if (p->lifespan.x <= 0.0f) {
        return;
    }
    p->position = p->position + p->velocity * dt;
    for (size_t j = 0; j < std::min<size_t>(s.attractors.size(), 5); ++j) {
        const Vec4& a = s.attractors[j];
        const Vec3 v{p->position.x - a.x, p->position.y - a.y, p->position.z - a.z};
        const r32 dist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        const r32 k = dt * a.w / std::pow(dist, s.attractor_gravity_factor) / dist;
        p->velocity.x -= v.x * k;
        p->velocity.y -= v.y * k;
        p->velocity.z -= v.z * k;
    }
    p->velocity.x -= s.drag * dt * p->velocity.x;
    p->velocity.y -= s.drag * dt * p->velocity.y;
    p->velocity.z -= s.drag * dt * p->velocity.z;
    p->velocity.y -= s.gravity * dt;
}

class ParticleSystemTest : public test::EntityGlTest {
protected:
    std::unique_ptr<ParticleSystem> make(Config::EntitySettings* record) {
        record->type = Config::EntityType::particle_system;
        return std::make_unique<ParticleSystem>(&scene, record);
    }
    static void step(ParticleSystem& p, r64 dt) {
        UpdateParameters params;
        params.dt = dt;
        p.update(&params, Mat4::identity());
    }
    static std::vector<ParticleRecord> read(const ParticleSystem& p) {
        std::vector<ParticleRecord> out;
        EXPECT_TRUE(p.readParticles(&out));
        return out;
    }
};

r32 distance(Vec4 p, Vec3 q) {
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}

TEST_F(ParticleSystemTest, SimulationMatchesTheCpuRecurrence) {
    Config::EntitySettings record;
    Config::ParticleSystemSettings& s = record.typeData.particle_system;
    s.max_particle_count = 700; // three work groups, the last one partly idle
    s.spawn_point = Vec3{0.5f, -1.0f, 2.0f};
    s.spawn_radius_min = 0.2f;
    s.spawn_radius_max = 0.4f;
    s.initial_speed = Vec3{0.1f, 0.2f, -0.3f};
    s.lifetime_average = 4.0f;
    s.lifetime_variance = 0.5f;
    s.drag = 0.3f;
    s.gravity = -0.1f;
    s.attractor_gravity_factor = 1.5f;
    // Six attractors in the file: only the first five act.
    s.attractors = {Vec4{3, 0, 0, 0.2f}, Vec4{0, 3, 0, -0.1f}, Vec4{0, 0, -3, 0.3f}, Vec4{-3, 1, 0, 0.05f},
                    Vec4{1, 1, 1, 0.1f}, Vec4{0.5f, -1, 2.1f, 1000.0f}};
    s.spawn_color = {Vec4{0.25f, 0.5f, 0.75f, 1.0f}};
    auto particles = make(&record);
    ASSERT_EQ(particles->getParticleCount(), 700);

    // First births are spread over one average lifetime, in the future.
    step(*particles, 0.0);
    for (const ParticleRecord& p : read(*particles)) {
        ASSERT_LE(p.lifespan.x, 0.0f);
        ASSERT_GE(p.lifespan.x, -s.lifetime_average);
    }
    // Everyone is born during a long frame, then respawned properly in the next.
    step(*particles, 4.5);
    const r32 dt = 1.0f / 60.0f;
    step(*particles, dt);
    std::vector<ParticleRecord> cpu = read(*particles);
    for (const ParticleRecord& p : cpu) {
        ASSERT_NEAR(p.lifespan.x, dt, 1e-6f) << "respawned particles start at age 0";
        ASSERT_GE(p.lifespan.y, 2.0f - 1e-4f);
        ASSERT_LE(p.lifespan.y, 6.0f + 1e-4f);
        // Spawned on the shell, then moved by one frame.
        const r32 d = distance(p.position, s.spawn_point);
        ASSERT_GE(d, 0.2f - 0.05f);
        ASSERT_LE(d, 0.4f + 0.05f);
        ASSERT_FLOAT_EQ(p.baseColor.y, 0.5f);
    }
    // Frames no particle outlives: the GPU and the CPU run the same recurrence.
    const r32 steps[] = {dt, dt, 0.05f, 0.1f, dt, 0.2f};
    for (r32 frame : steps) {
        step(*particles, frame);
        for (ParticleRecord& p : cpu) {
            cpu_step(&p, s, frame);
        }
    }
    const std::vector<ParticleRecord> gpu = read(*particles);
    for (size_t i = 0; i < gpu.size(); ++i) {
        const ParticleRecord& g = gpu[i];
        const ParticleRecord& c = cpu[i];
        ASSERT_NEAR(g.lifespan.x, c.lifespan.x, 1e-5f) << "particle " << i;
        ASSERT_NEAR(g.position.x, c.position.x, 1e-4f) << "particle " << i;
        ASSERT_NEAR(g.position.y, c.position.y, 1e-4f) << "particle " << i;
        ASSERT_NEAR(g.position.z, c.position.z, 1e-4f) << "particle " << i;
        ASSERT_NEAR(g.velocity.x, c.velocity.x, 1e-4f) << "particle " << i;
        ASSERT_NEAR(g.velocity.y, c.velocity.y, 1e-4f) << "particle " << i;
        ASSERT_NEAR(g.velocity.z, c.velocity.z, 1e-4f) << "particle " << i;
    }
}

TEST_F(ParticleSystemTest, PauseReinitAndRebuild) {
    Config::EntitySettings record;
    auto particles = make(&record);
    step(*particles, 0.0);
    step(*particles, 4.5);
    step(*particles, 0.1);
    const std::vector<ParticleRecord> before = read(*particles);
    particles->setPaused(true);
    step(*particles, 0.5);
    const std::vector<ParticleRecord> paused = read(*particles);
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].lifespan.x > before[i].lifespan.y) {
            continue; // past its lifetime: respawned even while paused
        }
        ASSERT_EQ(paused[i].position.x, before[i].position.x) << "a paused particle moved";
        ASSERT_EQ(paused[i].lifespan.x, before[i].lifespan.x) << "a paused particle aged";
    }
    // Re-init while paused: spawned again, none born while paused.
    particles->reinitialise();
    step(*particles, 0.5);
    for (const ParticleRecord& p : read(*particles)) {
        ASSERT_LE(p.lifespan.x, 0.0f);
    }
    // A count (clamped to the panel's range) or render mode change rebuilds and unpauses.
    record.typeData.particle_system.max_particle_count = -3;
    step(*particles, 0.0);
    EXPECT_EQ(particles->getParticleCount(), 10);
    EXPECT_FALSE(particles->isPaused());
    record.typeData.particle_system.render_mode = Config::ParticleRenderMode::points;
    particles->setPaused(true);
    step(*particles, 0.0);
    EXPECT_FALSE(particles->isPaused());
}

TEST_F(ParticleSystemTest, BothModesDrawAroundTheSpawnPoint) {
    for (Config::ParticleRenderMode mode : {Config::ParticleRenderMode::quads, Config::ParticleRenderMode::points}) {
        SCOPED_TRACE(static_cast<i32>(mode));
        Config::EntitySettings record;
        Config::ParticleSystemSettings& s = record.typeData.particle_system;
        s.render_mode = mode;
        s.quad_texture_type = Config::ParticleQuadTextureType::feathered_circle;
        s.spawn_point = Vec3{0, 0, -2};
        s.lifetime_average = 1.0f;
        s.lifetime_variance = 0.0f;
        s.lifetime_color = {Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1}};
        s.size_over_time = {1, 1, 1, 1, 1};
        s.spawn_color = {Vec4{1, 0.5f, 0.25f, 1}};
        s.point_rendering_point_size_enable = true;
        s.point_size = 10.0f;
        s.src_blend_factor = 1;
        s.dst_blend_factor = 1;
        auto particles = make(&record);
        step(*particles, 0.0);
        step(*particles, 1.5);
        step(*particles, 0.2); // all alive, at age 0.2 of 1

        test::OffscreenTarget target(64, 64);
        DrawParameters draw;
        draw.targetSize = Vec2i{64, 64};
        particles->draw(&draw, Mat4::identity(), test::perspective(1.0f, 1.0f));
        const test::Picture out = target.read();
        i32 lit = 0;
        i32 outside = 0;
        for (i32 y = 0; y < 64; ++y) {
            for (i32 x = 0; x < 64; ++x) {
                const bool on = out.at(x, y)[0] > 0;
                lit += on ? 1 : 0;
                outside += on && (std::abs(x - 32) > 20 || std::abs(y - 32) > 20) ? 1 : 0;
            }
        }
        EXPECT_GT(lit, 0) << "nothing was drawn";
        EXPECT_EQ(outside, 0) << "particles far from the spawn point";
    }
}

TEST_F(ParticleSystemTest, FactoryMakesTheKind) {
    register_particle_system_entity_kind();
    Config::EntitySettings record;
    record.type = Config::EntityType::particle_system;
    std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 2);
    ASSERT_NE(dynamic_cast<ParticleSystem*>(made.get()), nullptr);
    EXPECT_STREQ(made->getTypeName(), "Particle System");
    EXPECT_EQ(dynamic_cast<ParticleSystem*>(made.get())->getParticleCount(), 500);
    register_entity_kind(Config::EntityType::particle_system, {});
}

} // namespace
} // namespace Kavo
