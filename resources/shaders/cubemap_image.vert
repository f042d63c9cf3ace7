// The cubemap camera's flat image on a quad in the scene, as high as its
// aspect ratio asks.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;
uniform vec2 imageSize;

out vec2 uv;

void main() {
    uv = vertex_uv;
    gl_Position = mvp * vec4(vertex_pos.x, vertex_pos.y * imageSize.y / imageSize.x, vertex_pos.z, 1.0);
}
