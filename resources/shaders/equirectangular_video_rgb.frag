// Equirectangular video on a sphere: direction -> (u, v) (u = 0.5 looking
// along -z, v = 0 straight up); with is_180 the picture covers the half facing
// -z and the rest is discarded. Crop, pixel id, colour pipeline.
#include "video_color.glsl"
#include "video_pixel_id.glsl"

#define M_PI 3.1415927

in vec3 object_pos;

uniform sampler2D tex;
uniform int is_180;
uniform float crop_left;
uniform float crop_right;
uniform float crop_up;
uniform float crop_down;

layout(location = 0) out vec4 out_color;

void main() {
    vec3 n = normalize(object_pos);
    float u = -atan(-n.x, -n.z) / (2.0 * M_PI) + 0.5;
    float v = acos(clamp(n.y, -1.0, 1.0)) / M_PI;
    if (is_180 == 1) {
        u = 2.0 * (u - 0.5) + 0.5;
        if (u < 0.0 || u > 1.0) {
            discard;
        }
    }
    u = u * (1.0 - crop_right - crop_left) + crop_left;
    v = v * (1.0 - crop_up - crop_down) + crop_up;
    vec2 uv = vec2(u, v);
    pixel_id = video_pixel_id(uv, 0);
    vec4 texel = texture(tex, uv);
    out_color = video_grayscale(video_color_pipeline(texel.rgb, texel.a * alpha, uv));
}
