// Border around a flat picture: the quad reaches `border` beyond the picture
// on every side; frag_pos is the picture coordinate (picture -1..1 on both axes).
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;
uniform vec2 imageSize;
uniform float border;

out vec2 frag_pos;

void main() {
    float aspect = imageSize.y / imageSize.x;
    vec2 p = vertex_pos.xy * vec2(1.0 + border, aspect + border);
    frag_pos = (2.0 * vertex_uv - 1.0) * vec2(1.0 + border, 1.0 + border / aspect);
    gl_Position = mvp * vec4(p, 0.0, 1.0);
}
