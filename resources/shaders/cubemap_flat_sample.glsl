// The cube texture holds world direction d at cube coordinate (d.x, -d.y, -d.z).
uniform samplerCube cube_tex;

vec4 sample_direction(vec3 d) {
    return texture(cube_tex, vec3(d.x, -d.y, -d.z));
}

// Straight ahead (-z) turned up by pitch about x, then by yaw about y.
vec3 direction_from_yaw_pitch(float yaw, float pitch) {
    vec3 p = vec3(0.0, sin(pitch), -cos(pitch));
    return vec3(p.x * cos(yaw) + p.z * sin(yaw), p.y, -p.x * sin(yaw) + p.z * cos(yaw));
}
