// Cylindrical panorama of the cube: horizontal_angle_deg of yaw across the
// width, a flat vertical projection of vertical_angle_deg over the height.
#include "cubemap_flat_sample.glsl"

in vec2 image_pos;

uniform float horizontal_angle_deg;
uniform float vertical_angle_deg;

layout(location = 0) out vec4 color;

const float PI = 3.14159265359;

void main() {
    float yaw = -(image_pos.x - 0.5) * horizontal_angle_deg * PI / 180.0;
    float d = 0.5 / tan(0.5 * vertical_angle_deg * PI / 180.0);
    float pitch = atan(image_pos.y - 0.5, d);
    color = vec4(sample_direction(direction_from_yaw_pitch(yaw, pitch)).rgb, 1.0);
}
