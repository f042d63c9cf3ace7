// Bakes one face of the background cube map: the full-face quad (corners at
// x, y = +-1) is placed on the face's plane by quad_to_cube_coord_mat; the
// fragment stage colours the direction it interpolates.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 quad_to_cube_coord_mat;

out vec3 cube_coord;

void main() {
    cube_coord = (quad_to_cube_coord_mat * vec4(vertex_pos, 1.0)).xyz;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
