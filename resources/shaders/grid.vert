// Ground grid: lines in the plane y = 0 lifted to y_offset.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 mvp;
uniform float y_offset;

out vec3 frag_pos;

void main() {
    vec3 pos = vertex_pos + vec3(0.0, y_offset, 0.0);
    frag_pos = pos;
    gl_Position = mvp * vec4(pos, 1.0);
}
