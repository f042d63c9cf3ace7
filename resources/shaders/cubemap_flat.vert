// Full-screen pass of the cubemap camera's flat image: the quad position
// gives the image coordinate (0, 0) bottom left to (1, 1) top right.
layout(location = 0) in vec3 vertex_pos;

out vec2 image_pos;

void main() {
    image_pos = vertex_pos.xy * 0.5 + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.0, 1.0);
}
