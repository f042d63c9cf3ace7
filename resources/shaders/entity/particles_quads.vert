// Particles as quads turned to face the eye and stretched along their velocity.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

struct Particle {
    vec4 position;
    vec4 velocity;
    vec4 lifespan;
    vec4 base_color;
};

layout(std430, binding = 0) readonly buffer Particles {
    Particle particles[];
};

uniform mat4 m_mat;
uniform mat4 vp_mat;
uniform vec3 eye_pos;
uniform float point_size;
uniform sampler2D lifetime_color_tex;
uniform sampler2D size_over_time_tex;

out vec2 frag_uv;
out vec4 frag_color;
out float frag_age;

vec3 rotate_axis_angle(vec3 v, vec3 axis, float angle) {
    float c = cos(angle);
    float s = sin(angle);
    return v * c + cross(axis, v) * s + axis * dot(axis, v) * (1.0 - c);
}

void main() {
    Particle p = particles[gl_InstanceID];
    float age = p.lifespan.x / p.lifespan.y;
    frag_age = age;
    frag_uv = vertex_uv;
    if (!(age > 0.0 && age < 1.0)) {
        gl_Position = vec4(0.0);
        frag_color = vec4(0.0);
        return;
    }
    float sot = texture(size_over_time_tex, vec2(age, 0.5)).r;
    vec3 q = point_size * sot * vertex_pos;
    vec3 u = normalize(p.position.xyz - eye_pos);
    vec3 forward = vec3(0.0, 0.0, -1.0);
    // The rotation that carries forward onto u (axis forward x u), so the quad faces the eye.
    vec3 axis = cross(forward, u);
    float len = length(axis);
    if (len > 1e-6) {
        q = rotate_axis_angle(q, axis / len, acos(clamp(dot(forward, u), -1.0, 1.0)));
    } else if (dot(forward, u) < 0.0) {
        q = -q;
    }
    q += dot(q, p.velocity.xyz) * p.velocity.xyz * 1.5;
    gl_Position = vp_mat * m_mat * vec4(q + p.position.xyz, 1.0);
    frag_color = p.base_color * texture(lifetime_color_tex, vec2(age, 0.5));
}
