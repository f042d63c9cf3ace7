// A virtual camera's picture on a screen 2 units wide that keeps the
// picture's aspect (before the entity's scale). The picture's first row is
// its top, so v runs downwards across the quad.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;
uniform vec2 imageSize;

out vec2 uv;

void main() {
    uv = vec2(vertex_uv.x, 1.0 - vertex_uv.y);
    gl_Position = mvp * vec4(vertex_pos.x, vertex_pos.y * imageSize.y / imageSize.x, vertex_pos.z, 1.0);
}
