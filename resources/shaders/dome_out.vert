// Full-window quad of the dome output: the quad position is the clip
// position; frag_pos is it with y turned over.
layout(location = 0) in vec3 vertex_pos;

out vec2 frag_pos;

void main() {
    frag_pos = vec2(vertex_pos.x, -vertex_pos.y);
    gl_Position = vec4(vertex_pos.xy, 0.0, 1.0);
}
