// Read-back to v210 (core GLSL): target texel x of a (mirrored) row is one
// little-endian 32-bit word of three 10-bit values for source pixels
// 6 (x / 4) .. + 5; pixels past the source width are black.
#include "rgb_to_ycbcr.glsl"
uniform sampler2D tex;
uniform int color_format;
uniform ivec2 output_size;
layout(location = 0) out uvec4 word_bytes;
vec3 ycc(int x, int y, ivec2 size) {
    if (x >= size.x) {
        return rgb_to_ycbcr(vec3(0.0), color_format);
    }
    return rgb_to_ycbcr(texelFetch(tex, ivec2(x, y), 0).rgb, color_format);
}
uint ten(float v) {
    return uint(clamp(floor(1023.0 * v), 0.0, 1023.0));
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(tex, 0);
    int y = size.y - 1 - p.y;
    int base = 6 * (p.x / 4);
    int k = p.x % 4;
    vec3 c0 = ycc(base, y, size), c1 = ycc(base + 1, y, size), c2 = ycc(base + 2, y, size);
    vec3 c3 = ycc(base + 3, y, size), c4 = ycc(base + 4, y, size), c5 = ycc(base + 5, y, size);
    vec2 ch01 = (c0.yz + c1.yz) / 2.0, ch23 = (c2.yz + c3.yz) / 2.0, ch45 = (c4.yz + c5.yz) / 2.0;
    uvec3 v;
    if (k == 0) v = uvec3(ten(ch01.x), ten(c0.x), ten(ch01.y));
    else if (k == 1) v = uvec3(ten(c1.x), ten(ch23.x), ten(c2.x));
    else if (k == 2) v = uvec3(ten(ch23.y), ten(c3.x), ten(ch45.x));
    else v = uvec3(ten(c4.x), ten(ch45.y), ten(c5.x));
    uint w = v.x | (v.y << 10u) | (v.z << 20u);
    word_bytes = uvec4(w & 255u, (w >> 8u) & 255u, (w >> 16u) & 255u, w >> 24u);
}
