// Read-back to UYVY: target texel j of a (mirrored) row holds source pixels
// 2j and 2j + 1 as the bytes U, Y0, V, Y1 (chroma averaged over the pair).
#include "rgb_to_ycbcr.glsl"
uniform sampler2D tex;
uniform int color_format;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(tex, 0);
    int y = size.y - 1 - p.y;
    vec3 a = rgb_to_ycbcr(texelFetch(tex, ivec2(min(2 * p.x, size.x - 1), y), 0).rgb, color_format);
    vec3 b = rgb_to_ycbcr(texelFetch(tex, ivec2(min(2 * p.x + 1, size.x - 1), y), 0).rgb, color_format);
    color = vec4((a.y + b.y) / 2.0, a.x, (a.z + b.z) / 2.0, b.x);
}
