// The background cube around the viewer; the cube map is looked up in the
// direction (x, -y, -z) of the vertex position.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;

out vec3 direction;

void main() {
    direction = vec3(vertex_pos.x, -vertex_pos.y, -vertex_pos.z);
    gl_Position = mvp * vec4(vertex_pos, 1.0);
}
