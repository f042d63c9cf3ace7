// A sphere around the viewer; the position picks the texel by direction.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 mvp;

out vec3 object_pos;

void main() {
    object_pos = vertex_pos;
    gl_Position = mvp * vec4(vertex_pos, 1.0);
}
