// Glyph-curve text coverage: for each pixel, a horizontal and a vertical ray
// are cast against the quadratic curves of the band the pixel falls in; the
// signed crossings, weighted by their distance in pixels, give an
// anti-aliased coverage that stays sharp at any scale and under perspective.
layout(location = 0) in vec2 renderCoord;
layout(location = 1) flat in ivec4 glyphData;
layout(location = 2) flat in vec4 bandTransform;
layout(location = 3) flat in vec4 textColor;

uniform sampler2D curveTexture; // RGBA32F: (p1, p2), (p3, -, -) per curve
uniform usampler2D bandTexture; // RGBA16UI: band headers and curve lists

layout(location = 0) out vec4 fragColor;

const int kLogBandTextureWidth = 12;

// Bit 0: the first root counts; bit 8: the second root counts.
uint CalcRootCode(float y1, float y2, float y3) {
    uint s1 = floatBitsToUint(y1) >> 31u;
    uint s2 = floatBitsToUint(y2) >> 31u;
    uint s3 = floatBitsToUint(y3) >> 31u;
    uint shift = s1 + 2u * s2 + 4u * s3;
    return (0x2E74u >> shift) & 0x0101u;
}

vec2 SolveHorizPoly(vec4 p12, vec2 p3) {
    vec2 a = p12.xy - p12.zw * 2.0 + p3;
    vec2 b = p12.xy - p12.zw;
    float d = sqrt(max(b.y * b.y - a.y * p12.y, 0.0));
    float t1;
    float t2;
    if (abs(a.y) < 1.0 / 65536.0) {
        t1 = p12.y * 0.5 / b.y;
        t2 = t1;
    } else {
        t1 = (b.y - d) / a.y;
        t2 = (b.y + d) / a.y;
    }
    return vec2((a.x * t1 - b.x * 2.0) * t1 + p12.x, (a.x * t2 - b.x * 2.0) * t2 + p12.x);
}

vec2 SolveVertPoly(vec4 p12, vec2 p3) {
    vec2 a = p12.xy - p12.zw * 2.0 + p3;
    vec2 b = p12.xy - p12.zw;
    float d = sqrt(max(b.x * b.x - a.x * p12.x, 0.0));
    float t1;
    float t2;
    if (abs(a.x) < 1.0 / 65536.0) {
        t1 = p12.x * 0.5 / b.x;
        t2 = t1;
    } else {
        t1 = (b.x - d) / a.x;
        t2 = (b.x + d) / a.x;
    }
    return vec2((a.y * t1 - b.y * 2.0) * t1 + p12.y, (a.y * t2 - b.y * 2.0) * t2 + p12.y);
}

ivec2 CalcBandLoc(ivec2 glyphLoc, uint offset) {
    ivec2 bandLoc = ivec2(glyphLoc.x + int(offset), glyphLoc.y);
    bandLoc.y += bandLoc.x >> kLogBandTextureWidth;
    bandLoc.x &= (1 << kLogBandTextureWidth) - 1;
    return bandLoc;
}

float CalcCoverage(float xcov, float ycov, float xwgt, float ywgt) {
    float coverage = max(abs(xcov * xwgt + ycov * ywgt) / max(xwgt + ywgt, 1.0 / 65536.0), min(abs(xcov), abs(ycov)));
    return clamp(coverage, 0.0, 1.0);
}

float SlugRender() {
    vec2 emsPerPixel = fwidth(renderCoord);
    vec2 pixelsPerEm = 1.0 / emsPerPixel;
    ivec2 bandMax = ivec2(glyphData.z, glyphData.w & 0xFF);
    ivec2 bandIndex = clamp(ivec2(renderCoord * bandTransform.xy + bandTransform.zw), ivec2(0, 0), bandMax);
    ivec2 glyphLoc = glyphData.xy;

    float xcov = 0.0;
    float xwgt = 0.0;
    uvec2 hband = texelFetch(bandTexture, ivec2(glyphLoc.x + bandIndex.y, glyphLoc.y), 0).xy;
    ivec2 hbandLoc = CalcBandLoc(glyphLoc, hband.y);
    for (int i = 0; i < int(hband.x); ++i) {
        ivec2 curveLoc = ivec2(texelFetch(bandTexture, ivec2(hbandLoc.x + i, hbandLoc.y), 0).xy);
        vec4 p12 = texelFetch(curveTexture, curveLoc, 0) - vec4(renderCoord, renderCoord);
        vec2 p3 = texelFetch(curveTexture, ivec2(curveLoc.x + 1, curveLoc.y), 0).xy - renderCoord;
        if (max(max(p12.x, p12.z), p3.x) * pixelsPerEm.x < -0.5) {
            break;
        }
        uint code = CalcRootCode(p12.y, p12.w, p3.y);
        if (code != 0u) {
            vec2 r = SolveHorizPoly(p12, p3) * pixelsPerEm.x;
            float low = float(code & 1u);
            float high = float((code >> 8u) & 1u);
            xcov += low * clamp(r.x + 0.5, 0.0, 1.0);
            xwgt = max(xwgt, low * clamp(1.0 - abs(r.x) * 2.0, 0.0, 1.0));
            xcov -= high * clamp(r.y + 0.5, 0.0, 1.0);
            xwgt = max(xwgt, high * clamp(1.0 - abs(r.y) * 2.0, 0.0, 1.0));
        }
    }

    float ycov = 0.0;
    float ywgt = 0.0;
    uvec2 vband = texelFetch(bandTexture, ivec2(glyphLoc.x + bandMax.y + 1 + bandIndex.x, glyphLoc.y), 0).xy;
    ivec2 vbandLoc = CalcBandLoc(glyphLoc, vband.y);
    for (int i = 0; i < int(vband.x); ++i) {
        ivec2 curveLoc = ivec2(texelFetch(bandTexture, ivec2(vbandLoc.x + i, vbandLoc.y), 0).xy);
        vec4 p12 = texelFetch(curveTexture, curveLoc, 0) - vec4(renderCoord, renderCoord);
        vec2 p3 = texelFetch(curveTexture, ivec2(curveLoc.x + 1, curveLoc.y), 0).xy - renderCoord;
        if (max(max(p12.y, p12.w), p3.y) * pixelsPerEm.y < -0.5) {
            break;
        }
        uint code = CalcRootCode(p12.x, p12.z, p3.x);
        if (code != 0u) {
            vec2 r = SolveVertPoly(p12, p3) * pixelsPerEm.y;
            float low = float(code & 1u);
            float high = float((code >> 8u) & 1u);
            ycov -= low * clamp(r.x + 0.5, 0.0, 1.0);
            ywgt = max(ywgt, low * clamp(1.0 - abs(r.x) * 2.0, 0.0, 1.0));
            ycov += high * clamp(r.y + 0.5, 0.0, 1.0);
            ywgt = max(ywgt, high * clamp(1.0 - abs(r.y) * 2.0, 0.0, 1.0));
        }
    }
    return CalcCoverage(xcov, ycov, xwgt, ywgt);
}

void main() {
    float coverage = SlugRender();
    if (coverage < 1.0 / 256.0) {
        discard;
    }
    // Premultiplied output: the colour's own alpha scales its rgb as well.
    fragColor = vec4(textColor.rgb * textColor.a, textColor.a) * coverage;
}
