// Diffuse irradiance of one cube face: the full-screen quad's corner mapped
// through the face's view-projection to the cube coordinate it covers.
layout(location = 0) in vec3 vertex_pos;

uniform mat4 vp_mat;

out vec3 cube_coord;

void main() {
    cube_coord = (vp_mat * vec4(vertex_pos.xy, 1.0, 1.0)).xyz;
    gl_Position = vec4(vertex_pos.xy, 0.0, 1.0);
}
