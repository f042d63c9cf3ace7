// Equirectangular panorama of the cube: the centre looks ahead (-z), x runs
// from behind on the left round to behind on the right, y from straight
// down to straight up.
#include "cubemap_flat_sample.glsl"

in vec2 image_pos;

layout(location = 0) out vec4 color;

const float PI = 3.14159265359;

void main() {
    float yaw = -(image_pos.x - 0.5) * 2.0 * PI;
    float pitch = (image_pos.y - 0.5) * PI;
    color = vec4(sample_direction(direction_from_yaw_pitch(yaw, pitch)).rgb, 1.0);
}
