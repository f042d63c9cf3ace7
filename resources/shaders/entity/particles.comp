// One invocation per particle: respawn, age and move the particles of the
// storage buffer. Random numbers are a stateless hash of the particle index
// and a per-frame value, so nothing random is stored per particle.
layout(local_size_x = 16, local_size_y = 16) in;

struct Particle {
    vec4 position;   // xyz; w grows by dt, read by no stage
    vec4 velocity;   // xyz per second
    vec4 lifespan;   // x age (negative: not born yet), y lifetime
    vec4 base_color; // spawn colour
};

layout(std430, binding = 0) buffer Particles {
    Particle particles[];
};

uniform int do_init;
uniform vec3 spawn_point;
uniform float spawn_radius_min;
uniform float spawn_radius_max;
uniform vec3 initial_speed;
uniform float initial_speed_random_average;
uniform float initial_speed_random_variance;
uniform float lifetime_average;
uniform float lifetime_variance;
uniform float drag;
uniform float gravity;
uniform vec4 spawn_color;
uniform float dt;
uniform float random_zero_to_one;
uniform float one_over_num_particles;
uniform float attractor_gravity_factor;
uniform vec4 attractors[5];
uniform int attractor_count;

float hash2(float x, float y) {
    return fract(cos(23.14069263277926 * x + 2.665144142690225 * y) * 12345.6789);
}

float rnd(float a, float o) {
    return hash2(one_over_num_particles * a, random_zero_to_one + o);
}

vec3 unit_shell_sample(float s) {
    for (int k = 1; k < 30; ++k) {
        float x1 = 2.0 * hash2(one_over_num_particles * s, random_zero_to_one * float(k)) - 1.0;
        float x2 = 2.0 * hash2(one_over_num_particles * s, random_zero_to_one * float(k + 30)) - 1.0;
        float q = x1 * x1 + x2 * x2;
        if (q < 1.0) {
            float r = sqrt(1.0 - q);
            return vec3(2.0 * x1 * r, 2.0 * x2 * r, 1.0 - 2.0 * q);
        }
    }
    return vec3(0.0);
}

Particle random_particle(float a) {
    Particle p;
    p.velocity = vec4(1.0);
    p.lifespan = vec4(1.0);
    p.base_color = spawn_color;
    float radius = spawn_radius_min + rnd(a, 5000.0) * (spawn_radius_max - spawn_radius_min);
    p.position = vec4(radius * unit_shell_sample(a) + spawn_point, 1.0);
    float r = rnd(a, 500.0);
    float avg = initial_speed_random_average;
    float factor = avg + avg * initial_speed_random_variance * (2.0 * r - 1.0);
    float n = 1.0 / one_over_num_particles;
    p.velocity.xyz = initial_speed + factor * unit_shell_sample(n + a);
    r = rnd(a, 5.0);
    if (do_init == 1) {
        // First births spread evenly over one average lifetime.
        p.lifespan.x = -r * lifetime_average;
        p.lifespan.y = 0.0;
    } else {
        p.lifespan.x = 0.0;
        float l = lifetime_average;
        p.lifespan.y = l + l * lifetime_variance * (2.0 * r - 1.0);
    }
    return p;
}

void main() {
    uint i = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 16u;
    uint count = uint(particles.length());
    if (i >= count) {
        return;
    }
    float a = float(i);
    Particle p = particles[i];
    if (do_init == 1 || p.lifespan.x > p.lifespan.y) {
        p = random_particle(a);
    }
    p.lifespan.x += dt;
    if (p.lifespan.x > 0.0) {
        p.position += dt * p.velocity;
        for (int j = 0; j < attractor_count; ++j) {
            vec3 v = p.position.xyz - attractors[j].xyz;
            float dist = length(v);
            if (dist > 0.0) {
                p.velocity.xyz -= dt * normalize(v) * attractors[j].w / pow(dist, attractor_gravity_factor);
            }
        }
        p.velocity.xyz -= drag * dt * p.velocity.xyz;
        p.velocity.y -= gravity * dt;
    }
    particles[i] = p;
}
