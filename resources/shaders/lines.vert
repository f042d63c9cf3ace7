// Line meshes under a model-view-projection transform.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 mvp;

void main() {
    gl_Position = mvp * vec4(vertex_pos, 1.0);
}
