// 8- or 16-bit Bayer mosaic to RGB: Malvar-He-Cutler (HQ_DEBAYERING) or
// bilinear demosaic, samples times `scale`, then the power 1 / camera_gamma.
#include "bayer_common.glsl"
uniform sampler2D tex;
uniform float camera_gamma;
uniform float scale;
layout(location = 0) out vec4 color;
ivec2 size_;
float s(ivec2 p) {
    return texelFetch(tex, clamp(p, ivec2(0), size_ - 1), 0).r * scale;
}
void main() {
    size_ = textureSize(tex, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    float C = s(p);
    float l = s(p + ivec2(-1, 0)), r = s(p + ivec2(1, 0)), a = s(p + ivec2(0, 1)), b = s(p + ivec2(0, -1));
    float d = s(p + ivec2(-1, -1)) + s(p + ivec2(1, -1)) + s(p + ivec2(-1, 1)) + s(p + ivec2(1, 1));
    float ol = s(p + ivec2(-2, 0)), orr = s(p + ivec2(2, 0)), oa = s(p + ivec2(0, 2)), ob = s(p + ivec2(0, -2));
    float np = l + r + a + b;
    float op = ol + orr + oa + ob;
    int site = bayer_site(p);
    vec3 rgb;
#ifdef HQ_DEBAYERING
    float g = (4.0 * C + 2.0 * np - op) / 8.0;
    float x = (6.0 * C + 2.0 * d - 1.5 * op) / 8.0;
    float h = (5.0 * C + 4.0 * (l + r) - d + 0.5 * (oa + ob) - (ol + orr)) / 8.0;
    float v = (5.0 * C + 4.0 * (a + b) - d - (oa + ob) + 0.5 * (ol + orr)) / 8.0;
    if (site == 0) rgb = vec3(C, g, x);
    else if (site == 1) rgb = vec3(x, g, C);
    else if (site == 2) rgb = vec3(h, C, v);
    else rgb = vec3(v, C, h);
#else
    if (site == 0) rgb = vec3(C, np / 4.0, d / 4.0);
    else if (site == 1) rgb = vec3(d / 4.0, np / 4.0, C);
    else if (site == 2) rgb = vec3((l + r) / 2.0, C, (a + b) / 2.0);
    else rgb = vec3((a + b) / 2.0, C, (l + r) / 2.0);
#endif
    color = vec4(pow(max(rgb, vec3(0.0)), vec3(1.0 / camera_gamma)), 1.0);
}
