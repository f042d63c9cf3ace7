// Encoder test, warehouse generator: the full-screen quad as it is; the
// fragment stage works from gl_FragCoord.
layout(location = 0) in vec3 vertex_pos;

void main() {
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
