// Textured mesh under a model-view-projection transform.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;

out vec2 uv;

void main() {
    uv = vertex_uv;
    gl_Position = mvp * vec4(vertex_pos, 1.0);
}
