// 2D video screen: crop, dewarping, eye selection, colour pipeline, border
// and edge anti-aliasing. Switches: see video_color.glsl and USE_DEWARPING,
// USE_BORDER, USE_AA.
#include "video_color.glsl"
#include "video_pixel_id.glsl"

in vec2 frag_uv;

uniform sampler2D tex;
uniform vec2 imageSize;
uniform vec2 uv_scale;
uniform vec2 uv_offset;
uniform float crop_left;
uniform float crop_right;
uniform float crop_up;
uniform float crop_down;
#if USE_DEWARPING
uniform vec2 dewarping_offset;
uniform float dewarping_k[5];
uniform float dewarping_fx;
uniform mat4 dewarp_rotation;
#endif
#if USE_BORDER
uniform float border_width;
uniform int border_round_corners;
uniform vec4 border_color;
#endif
#if USE_AA
uniform float antialiasing;
#endif

layout(location = 0) out vec4 out_color;

void main() {
    vec2 uv = vec2(frag_uv.x, 1.0 - frag_uv.y);
    uv.x = uv.x * (1.0 - crop_right - crop_left) + crop_left;
    uv.y = uv.y * (1.0 - crop_up - crop_down) + crop_up;
#if USE_DEWARPING
    {
        float aspect = imageSize.x / imageSize.y;
        vec2 n = 2.0 * uv - 1.0;
        vec3 d = normalize(vec3(n.x, n.y / aspect, dewarping_fx));
        d = (dewarp_rotation * vec4(d, 0.0)).xyz;
        float theta = acos(clamp(d.z, -1.0, 1.0));
        float rho = theta * (dewarping_k[0] + theta * (dewarping_k[1] + theta * (dewarping_k[2] +
                    theta * (dewarping_k[3] + theta * dewarping_k[4]))));
        vec2 dir = length(d.xy) > 0.0 ? normalize(d.xy) : vec2(0.0);
        vec2 p = rho * dir + vec2(dewarping_offset.x, -dewarping_offset.y);
        p.x /= aspect;
        uv = 0.5 * p + 0.5;
    }
#endif
    uv = uv * uv_scale + uv_offset;
    pixel_id = video_pixel_id(uv, 0);
    vec4 texel = texture(tex, uv);
#if USE_CHROMA_KEY
    float a = alpha;
#else
    float a = texel.a * alpha;
#endif
    vec4 color = video_color_pipeline(texel.rgb, a, uv);
#if USE_BORDER || USE_AA
    {
        vec2 f = frag_uv;
        float w = dFdx(f.x + f.y);
        float h = dFdy(f.x + f.y);
        vec2 c = 2.0 * f - 1.0;
        float ratio = imageSize.y / imageSize.x;
        c.y *= ratio;
        float x = 1.0 - abs(c.x);
        float y = ratio - abs(c.y);
#if USE_BORDER
#if USE_AA
        float aa = (antialiasing / 30.0) * length(vec2(w, h)) * 0.70710678118654757 / border_width;
#endif
        if (x < border_width || y < border_width) {
            float xb = 1.0 - min(1.0, x / border_width);
            float yb = 1.0 - min(1.0, y / border_width);
            float d = border_round_corners == 1 ? 1.0 - sqrt(xb * xb + yb * yb) : min(1.0 - xb, 1.0 - yb);
            vec4 border = vec4(border_color.rgb * border_color.a, border_color.a);
            if (d < 0.5) {
#if USE_AA
                d = smoothstep(0.0, 2.0 * aa, d);
#endif
                color = d * border;
            } else if (d < 1.0) {
#if USE_AA
                d = smoothstep(1.0 - 2.0 * aa, 1.0, d);
#endif
                color = (1.0 - d) * border + d * color;
            }
        }
#elif USE_AA
        float aa = (antialiasing / 30.0) * length(vec2(w, h)) * 0.70710678118654757;
        color *= smoothstep(0.0, 2.0 * aa, min(x, y));
#endif
    }
#endif
    out_color = video_grayscale(color);
}
