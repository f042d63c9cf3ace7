// Particles as points, read straight from the storage buffer as attributes.
layout(location = 0) in vec3 particle_pos;
layout(location = 1) in vec4 particle_lifespan;
layout(location = 2) in vec4 particle_color;

uniform mat4 m_mat;
uniform mat4 vp_mat;
uniform vec3 eye_pos;
uniform float point_size;
uniform float fov;
uniform sampler2D lifetime_color_tex;
uniform sampler2D size_over_time_tex;

out vec4 frag_color;
out float frag_alive;

void main() {
    float age = particle_lifespan.x / particle_lifespan.y;
    if (!(age > 0.0 && age < 1.0)) {
        gl_Position = vec4(0.0);
        frag_color = vec4(0.0);
        frag_alive = 0.0;
        return;
    }
    vec4 w = m_mat * vec4(particle_pos, 1.0);
    gl_Position = vp_mat * w;
    float sot = texture(size_over_time_tex, vec2(age, 0.5)).r;
    vec4 color = particle_color * texture(lifetime_color_tex, vec2(age, 0.5));
    float dist = length(w.xyz - eye_pos);
    float size = sot * ((point_size / dist) / fov);
    gl_PointSize = size;
    frag_color = min(size, 1.0) * color;
    frag_alive = 1.0;
}
