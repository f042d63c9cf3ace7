// Vertex stage of custom ImDraw shaders: also hands on the clip-space position.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;
layout(location = 2) in vec4 vertex_color;

uniform mat4 vp;
uniform mat4 m;

out vec4 fragment_pos;
out vec2 fragment_uv;
out vec4 fragment_color;

void main() {
    fragment_uv = vertex_uv;
    fragment_color = vertex_color;
    gl_Position = vp * m * vec4(vertex_pos, 1.0);
    fragment_pos = gl_Position;
}
