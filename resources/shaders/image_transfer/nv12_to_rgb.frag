// NV12 in one Red texture of w x (3h)/2: luma rows, then h/2 rows of
// interleaved Cb Cr pairs. Pixel x takes the pair starting at column 2 (x / 2).
#include "ycbcr_to_rgb.glsl"
uniform sampler2D tex;
uniform int color_format;
uniform ivec2 picture_size;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int w = picture_size.x;
    int h = picture_size.y;
    int cx = min((p.x / 2) * 2, max((w / 2) * 2 - 2, 0));
    int cy = h + min(p.y / 2, max(h / 2 - 1, 0));
    float y = texelFetch(tex, p, 0).r;
    float cb = texelFetch(tex, ivec2(cx, cy), 0).r;
    float cr = texelFetch(tex, ivec2(cx + 1, cy), 0).r;
    color = vec4(ycbcr_to_rgb(vec3(y, cb, cr), color_format), 1.0);
}
