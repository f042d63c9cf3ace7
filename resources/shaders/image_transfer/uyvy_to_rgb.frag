// UYVY: Cb Y0 Cr Y1 per pixel pair, read byte by byte from a Red texture of
// 2w x h; optional blend of the rows above and below where a row differs
// from both (comb artefacts).
#include "ycbcr_to_rgb.glsl"
uniform sampler2D tex;
uniform int color_format;
uniform int do_deinterlacing;
layout(location = 0) out vec4 color;
vec3 convert_at(ivec2 p) {
    int last = textureSize(tex, 0).x - 1;
    int pair = 4 * (p.x / 2);
    float y = texelFetch(tex, ivec2(2 * p.x + 1, p.y), 0).r;
    float cb = texelFetch(tex, ivec2(min(pair, last), p.y), 0).r;
    float cr = texelFetch(tex, ivec2(min(pair + 2, last), p.y), 0).r;
    return ycbcr_to_rgb(vec3(y, cb, cr), color_format);
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 r = convert_at(p);
    if (do_deinterlacing == 1) {
        int rows = textureSize(tex, 0).y;
        int above = p.y - 1;
        int below = p.y + 1;
        if (p.y <= 1) {
            above = below;
        }
        if (p.y >= rows - 1) {
            below = above;
        }
        above = clamp(above, 0, rows - 1);
        below = clamp(below, 0, rows - 1);
        vec3 r1 = convert_at(ivec2(p.x, above));
        vec3 r2 = convert_at(ivec2(p.x, below));
        vec3 d = 2.0 * r - r1 - r2;
        if (dot(d, d) > 0.01) {
            r = (r1 + 2.0 * r + r2) / 4.0;
        }
    }
    color = vec4(r, 1.0);
}
