// A full-render quad filling the viewport; texture coordinates 0..1 across it.
layout(location = 0) in vec3 vertex_pos;

out vec2 uv;

void main() {
    uv = vertex_pos.xy * 0.5 + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.0, 1.0);
}
