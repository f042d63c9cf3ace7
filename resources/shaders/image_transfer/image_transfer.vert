// Pass-through stage of the image transfer conversions: the full-screen
// triangle of "full_render_quad"; fragments address texels by gl_FragCoord.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

out vec2 frag_uv;

void main() {
    frag_uv = vertex_uv;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
