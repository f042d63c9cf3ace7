// 10-bit packed Bayer (four samples in five bytes, least significant bit
// first) to RGB with 14-bit integer demosaic, then a tone map: lookup row(s)
// in `lut` (curve, histogram; LUT_RGB: one row per channel), extended
// Reinhard (EXTENDED_REINHART) or a repeating range (RANGE_REPEAT).
#include "bayer_common.glsl"
uniform sampler2D tex;
uniform sampler2D lut;
uniform ivec2 out_size;
uniform float max_white_luminance_sqr;
uniform int range;
layout(location = 0) out vec4 color;
ivec2 bytes_;
int sample10(ivec2 p) {
    p = clamp(p, ivec2(0), out_size - 1);
    int i = 5 * (p.x >> 2) + (p.x & 3);
    int k = 2 * (p.x & 3);
    int b0 = int(texelFetch(tex, ivec2(min(i, bytes_.x - 1), p.y), 0).r * 255.0 + 0.5);
    int b1 = int(texelFetch(tex, ivec2(min(i + 1, bytes_.x - 1), p.y), 0).r * 255.0 + 0.5);
    return ((b0 >> k) | (b1 << (8 - k))) & 1023;
}
void main() {
    bytes_ = textureSize(tex, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    int C = sample10(p);
    int l = sample10(p + ivec2(-1, 0)), r = sample10(p + ivec2(1, 0));
    int a = sample10(p + ivec2(0, 1)), b = sample10(p + ivec2(0, -1));
    int d = sample10(p + ivec2(-1, -1)) + sample10(p + ivec2(1, -1)) + sample10(p + ivec2(-1, 1)) + sample10(p + ivec2(1, 1));
    int ol = sample10(p + ivec2(-2, 0)), orr = sample10(p + ivec2(2, 0));
    int oa = sample10(p + ivec2(0, 2)), ob = sample10(p + ivec2(0, -2));
    int np = l + r + a + b;
    int op = ol + orr + oa + ob;
    int site = bayer_site(p);
    ivec3 q;
#ifdef HQ_DEBAYERING
    int g = 8 * C + 4 * np - 2 * op;
    int x = 12 * C + 4 * d - 3 * op;
    int h = 10 * C + 8 * (l + r) - 2 * d + (oa + ob) - 2 * (ol + orr);
    int v = 10 * C + 8 * (a + b) - 2 * d - 2 * (oa + ob) + (ol + orr);
    if (site == 0) q = ivec3(16 * C, g, x);
    else if (site == 1) q = ivec3(x, g, 16 * C);
    else if (site == 2) q = ivec3(h, 16 * C, v);
    else q = ivec3(v, 16 * C, h);
    q = clamp(q, ivec3(0), ivec3(16383));
#else
    if (site == 0) q = ivec3(16 * C, 4 * np, 4 * d);
    else if (site == 1) q = ivec3(4 * d, 4 * np, 16 * C);
    else if (site == 2) q = ivec3(8 * (l + r), 16 * C, 8 * (a + b));
    else q = ivec3(8 * (a + b), 16 * C, 8 * (l + r));
#endif
    vec3 rgb;
#if defined(EXTENDED_REINHART)
    vec3 c = vec3(q) / 16384.0;
    float L = dot(c, vec3(0.2126, 0.7152, 0.0722));
    rgb = L > 0.0 ? c * ((L + L * L / max_white_luminance_sqr) / (1.0 + L)) / L : vec3(0.0);
#elif defined(RANGE_REPEAT)
    ivec3 n = q / range;
    ivec3 rem = q - n * range;
    rgb = vec3((n.x & 1) == 0 ? rem.x : range - rem.x, (n.y & 1) == 0 ? rem.y : range - rem.y,
               (n.z & 1) == 0 ? rem.z : range - rem.z) / float(range);
#elif defined(LUT_RGB)
    rgb = vec3(texelFetch(lut, ivec2(q.x, 0), 0).r, texelFetch(lut, ivec2(q.y, 1), 0).r, texelFetch(lut, ivec2(q.z, 2), 0).r);
#else
    rgb = vec3(texelFetch(lut, ivec2(q.x, 0), 0).r, texelFetch(lut, ivec2(q.y, 0), 0).r, texelFetch(lut, ivec2(q.z, 0), 0).r);
#endif
    color = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
