// Full-screen pass of the image filter.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

out vec2 frag_uv;

void main() {
    frag_uv = vertex_uv;
    gl_Position = vec4(vertex_pos.xyz, 1.0);
}
