// v210: six pixels in four little-endian 32-bit words, three 10-bit
// components per word; one RGBA8UI texel per word.
#include "ycbcr_to_rgb.glsl"
uniform usampler2D tex;
uniform int color_format;
layout(location = 0) out vec4 color;
uvec3 word(int x, int y) {
    uvec4 b = texelFetch(tex, ivec2(x, y), 0);
    uint v = b.r | (b.g << 8u) | (b.b << 16u) | (b.a << 24u);
    return uvec3(v & 1023u, (v >> 10u) & 1023u, (v >> 20u) & 1023u);
}
void main() {
    ivec2 s = ivec2(gl_FragCoord.xy);
    int x0 = (s.x / 6) * 4;
    uvec3 w0 = word(x0, s.y);
    uvec3 w1 = word(x0 + 1, s.y);
    uvec3 w2 = word(x0 + 2, s.y);
    uvec3 w3 = word(x0 + 3, s.y);
    int p = s.x % 6;
    uvec3 ycc;
    if (p == 0) ycc = uvec3(w0.y, w0.x, w0.z);
    else if (p == 1) ycc = uvec3(w1.x, w0.x, w0.z);
    else if (p == 2) ycc = uvec3(w1.z, w1.y, w2.x);
    else if (p == 3) ycc = uvec3(w2.y, w1.y, w2.x);
    else if (p == 4) ycc = uvec3(w3.x, w2.z, w3.y);
    else ycc = uvec3(w3.z, w2.z, w3.y);
    color = vec4(ycbcr_to_rgb(vec3(ycc) / 1023.0, color_format), 1.0);
}
