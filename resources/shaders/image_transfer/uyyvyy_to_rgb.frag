// UYYVYY (4:1:1): Cb Y0 Y1 Cr Y2 Y3 per four pixels, bytes in a Red texture.
#include "ycbcr_to_rgb.glsl"
uniform sampler2D tex;
uniform int color_format;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int g = p.x / 4;
    int k = p.x - 4 * g;
    int b = 6 * g;
    int last = textureSize(tex, 0).x - 1;
    float cb = texelFetch(tex, ivec2(min(b, last), p.y), 0).r;
    float cr = texelFetch(tex, ivec2(min(b + 3, last), p.y), 0).r;
    float y = texelFetch(tex, ivec2(min(k < 2 ? b + 1 + k : b + 2 + k, last), p.y), 0).r;
    color = vec4(ycbcr_to_rgb(vec3(y, cb, cr), color_format), 1.0);
}
