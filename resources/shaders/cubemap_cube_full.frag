// 3 x 2 cubemap video on the unit cube: cells +X -X +Y on the top row, -Y +Z
// -Z below; each face coordinate's angle is scaled by 45 / (45 + extra / 2)
// so that faces rendered wider than 90 degrees line up. Crop, pixel id,
// colour pipeline; the picture's alpha is not used.
#include "video_color.glsl"
#include "video_pixel_id.glsl"

uniform sampler2D tex;
uniform float cubemap_face_extra_angle;
uniform float crop_left;
uniform float crop_right;
uniform float crop_up;
uniform float crop_down;

in vec3 object_pos;

layout(location = 0) out vec4 out_color;

void main() {
    vec3 p = object_pos;
    vec2 f = vec2(0.0);
    vec2 cell = vec2(0.0);
    if (p.x > 0.9999) { f = vec2(p.z, -p.y); cell = vec2(0.0, 0.0); }
    if (p.x < -0.9999) { f = vec2(-p.z, -p.y); cell = vec2(1.0, 0.0); }
    if (p.y > 0.9999) { f = vec2(p.x, -p.z); cell = vec2(2.0, 0.0); }
    if (p.y < -0.9999) { f = vec2(p.x, p.z); cell = vec2(0.0, 1.0); }
    if (p.z > 0.9999) { f = vec2(-p.x, -p.y); cell = vec2(2.0, 1.0); }
    if (p.z < -0.9999) { f = vec2(p.x, -p.y); cell = vec2(1.0, 1.0); }
    float scale = 45.0 / (45.0 + 0.5 * cubemap_face_extra_angle);
    f = tan(atan(f) * scale);
    vec2 uv = (0.5 * f + 0.5 + cell) / vec2(3.0, 2.0);
    uv.x = uv.x * (1.0 - crop_right - crop_left) + crop_left;
    uv.y = uv.y * (1.0 - crop_up - crop_down) + crop_up;
    pixel_id = video_pixel_id(uv, 0);
    vec4 texel = texture(tex, uv);
    out_color = video_grayscale(video_color_pipeline(texel.rgb, alpha, uv));
}
