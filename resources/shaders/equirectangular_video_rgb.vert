// Equirectangular video on a sphere: the object-space position goes to the
// fragment stage, which turns it into the picture coordinate.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 mvp;

out vec3 object_pos;

void main() {
    object_pos = vertex_pos;
    gl_Position = mvp * vec4(vertex_pos, 1.0);
}
