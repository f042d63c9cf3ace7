// YUYV: Y0 Cb Y1 Cr per pixel pair, read byte by byte from a Red texture of
// 2w x h (so odd widths keep the slot's row length).
#include "ycbcr_to_rgb.glsl"
uniform sampler2D tex;
uniform int color_format;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int last = textureSize(tex, 0).x - 1;
    int pair = 4 * (p.x / 2);
    float y = texelFetch(tex, ivec2(2 * p.x, p.y), 0).r;
    float cb = texelFetch(tex, ivec2(min(pair + 1, last), p.y), 0).r;
    float cr = texelFetch(tex, ivec2(min(pair + 3, last), p.y), 0).r;
    color = vec4(ycbcr_to_rgb(vec3(y, cb, cr), color_format), 1.0);
}
