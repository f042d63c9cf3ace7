// Cylindrical panorama of the scene's cube capture inside the output
// rectangle: horizontal_angle_deg of yaw spread linearly over the width, a
// pinhole projection of vertical_angle_deg over the height. The direction is
// (0, 0, -1) turned about X by the vertical angle plus a half turn, then about
// Y by the horizontal angle, which is the cube's own storage convention
// (world direction d at (d.x, -d.y, -d.z)).
in vec2 frag_pos;

uniform samplerCube cube_tex;
uniform float vertical_angle_deg;
uniform float horizontal_angle_deg;
uniform vec2 output_tex_size;
uniform vec2 output_tex_offset;

layout(location = 0) out vec4 color;

const float PI = 3.14159;

vec4 euler_to_quaternion(vec3 angles) {
    float cy = cos(angles.z * 0.5);
    float sy = sin(angles.z * 0.5);
    float cp = cos(angles.y * 0.5);
    float sp = sin(angles.y * 0.5);
    float cr = cos(angles.x * 0.5);
    float sr = sin(angles.x * 0.5);
    return vec4(cy * cp * sr - sy * sp * cr, sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr,
                cy * cp * cr + sy * sp * sr);
}

vec3 rotate_vertex_position(vec3 v, vec3 angles) {
    vec4 q = euler_to_quaternion(angles);
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
}

void main() {
    vec2 t = vec2(ivec2(gl_FragCoord.xy - output_tex_offset));
    float h = (t.x / output_tex_size.x) * horizontal_angle_deg - 0.5 * horizontal_angle_deg;
    float h_rad = h * PI / 180.0;
    float b = 0.5 * output_tex_size.y / tan(0.5 * vertical_angle_deg * PI / 180.0);
    float c = t.y - 0.5 * output_tex_size.y;
    float v_rad = atan(c, b) + PI;
    vec3 p = rotate_vertex_position(vec3(0.0, 0.0, -1.0), vec3(v_rad, 0.0, 0.0));
    p = rotate_vertex_position(p, vec3(0.0, h_rad, 0.0));
    color = texture(cube_tex, p);
}
