// Full-screen copy: positions from the "full_render_quad" model, texture
// coordinates passed through.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

out vec2 uv;

void main() {
    uv = vertex_uv;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
