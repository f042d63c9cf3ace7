// Full-screen pass over the output texture.
layout(location = 0) in vec3 vertex_pos;

out vec2 uv;

void main() {
    uv = 0.5 * vertex_pos.xy + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
