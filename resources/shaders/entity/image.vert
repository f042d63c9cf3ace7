// A flat picture in the scene: the unit quad keeps its width (-1..1) and
// takes the picture's aspect as its half-height.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;
uniform vec2 imageSize;

out vec2 frag_uv;

void main() {
    frag_uv = vertex_uv;
    gl_Position = mvp * vec4(vertex_pos.x, vertex_pos.y * imageSize.y / imageSize.x, 0.0, 1.0);
}
