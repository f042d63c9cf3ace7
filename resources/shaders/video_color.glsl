// Colour pipeline shared by the video programs. Switches (each defined 0 or 1
// before the source): USE_CHROMA_KEY, USE_MATTE, USE_BASIC_COLOR_ADJUSTMETS,
// USE_CURVE, USE_LUT, GRAYSCALE. Output is premultiplied.
#ifndef USE_MATTE
#define USE_MATTE 0
#endif

uniform float alpha;
#if USE_BASIC_COLOR_ADJUSTMETS
uniform float contrast;
uniform float brightness;
uniform vec3 master_color_gains;
uniform vec3 hsv_adjustment;
#endif
#if USE_CHROMA_KEY
uniform vec3 chroma_key_color;
uniform vec3 chroma_key_hsv_sensitivity;
uniform float chroma_key_threshold_cut;
uniform float chroma_key_threshold_blend;
uniform float chroma_key_threshold_color_subtract;
uniform float chroma_key_color_subtraction;
#endif
#if USE_LUT
uniform sampler3D lut;
uniform int lut_size;
uniform float lut_contribution;
#endif
#if USE_CURVE
uniform sampler2D curve_tex;
#endif
#if USE_MATTE
uniform sampler2D matte_tex;
uniform int matte_flip;
#endif

vec3 video_rgb_to_hsv(vec3 c) {
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 video_hsv_to_rgb(vec3 c) {
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}

// c: sampled colour, a: start opacity, matte_uv: the video coordinate.
vec4 video_color_pipeline(vec3 c, float a, vec2 matte_uv) {
#if USE_CHROMA_KEY
    {
        vec3 key = chroma_key_color;
        vec3 hc = video_rgb_to_hsv(c);
        vec3 hk = video_rgb_to_hsv(key);
        float h = abs(hc.x - hk.x);
        h = 2.0 * min(h, 1.0 - h);
        float s = abs(hc.y - hk.y);
        float v = abs(hc.z - hk.z);
        float meanValue = 0.5 * (hc.z + hk.z);
        if (meanValue < 0.2) {
            h *= meanValue / 0.2;
            s *= meanValue / 0.2;
        }
        float d = length(vec3(h, s, v) * chroma_key_hsv_sensitivity);
        float cut = chroma_key_threshold_cut;
        if (d < cut) {
            a = 0.0;
        } else if (d < chroma_key_threshold_blend) {
            a = (d - cut) / (chroma_key_threshold_blend - cut);
        }
        if (d < chroma_key_threshold_color_subtract) {
            float amount = chroma_key_color_subtraction * (1.0 - (d - cut) / (chroma_key_threshold_color_subtract - cut));
            c -= amount * (key - (key.r + key.g + key.b) / 3.0);
            c = clamp(c, 0.0, 1.0);
            vec3 hsv = video_rgb_to_hsv(c);
            hsv.xy += amount * (hsv.xy - hk.xy);
            hsv = clamp(hsv, 0.0, 1.0);
            c = clamp(video_hsv_to_rgb(hsv), 0.0, 1.0);
        }
    }
#endif
#if USE_MATTE
    {
        vec2 m = matte_uv;
        if (matte_flip == 1) {
            m.y = 1.0 - m.y;
        }
        a *= length(texture(matte_tex, m).rgb);
    }
#endif
#if USE_BASIC_COLOR_ADJUSTMETS
    c *= master_color_gains;
#endif
#if USE_CURVE
    c = vec3(texture(curve_tex, vec2(c.r + 0.001953125, 0.5)).r, texture(curve_tex, vec2(c.g + 0.001953125, 0.5)).r,
             texture(curve_tex, vec2(c.b + 0.001953125, 0.5)).r);
#endif
#if USE_BASIC_COLOR_ADJUSTMETS
    {
        vec3 hsv = video_rgb_to_hsv(c);
        hsv.x = mod(hsv.x + hsv_adjustment.x, 1.0);
        hsv.y *= 1.0 + hsv_adjustment.y;
        c = video_hsv_to_rgb(hsv);
        c = clamp(contrast * (c - 0.5) + (brightness - 0.5), 0.0, 1.0);
    }
#endif
#if USE_LUT
    {
        float size = float(lut_size);
        float scale = (size - 1.0) / size;
        float offset = 1.0 / (2.0 * size);
        c = mix(c, texture(lut, scale * c + offset).rgb, lut_contribution);
    }
#endif
    return vec4(c * a, a);
}

// Last step of every program: luminance only, premultiplied.
vec4 video_grayscale(vec4 color) {
#if GRAYSCALE
    float g = dot(color.rgb, vec3(0.2126, 0.7152, 0.0722));
    return vec4(g, g, g, color.a);
#else
    return color;
#endif
}
