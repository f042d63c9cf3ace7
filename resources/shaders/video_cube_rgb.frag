// Stitched panorama, fragment stage: the point projected through each
// camera's lens polynomial and crop, cameras weighted by their distance to
// the picture edge (stitch adjustments, blend distance and curve), colours
// blended in linear light, then chroma and matte keys, stitch highlight, LUT,
// grayscale and space sharing. Output premultiplied; attachment 1 carries the
// video pixel id for the auto packer.
// Switches: VIDEO_NO, STITCH_ZONE_ADJUSTMENTS, USE_LUT,
// USE_BASIC_COLOR_ADJUSTMETS, USE_GAMMA_CORRECTION, USE_CHROMA_KEY, USE_CURVE,
// USE_MATTE, GRAYSCALE, USE_SPACE_SHARING, SPACE_SHARING_COUNT.
#include "video_color.glsl"

#define K_NO 5
#define GAMMA 2.2

in vec4 video_uvs[VIDEO_NO];
#if USE_MATTE
in vec2 cube_uv;
#endif
#if USE_SPACE_SHARING || STITCH_ZONE_ADJUSTMENTS > 0
in vec3 model_pos;
uniform mat4 world_matrix;
#endif

uniform int show_stitch;
uniform sampler2D textures[VIDEO_NO];
uniform vec2 offsets[VIDEO_NO];
uniform float max_theta[VIDEO_NO];
uniform float aspects[VIDEO_NO];
uniform float video_crop_left[VIDEO_NO];
uniform float video_crop_right[VIDEO_NO];
uniform float video_crop_up[VIDEO_NO];
uniform float video_crop_down[VIDEO_NO];
uniform float video_crop_circular[VIDEO_NO];
uniform float vignetting_compensation[VIDEO_NO];
uniform float vignetting_linearity[VIDEO_NO];
uniform float blend_distance;
uniform float blend_curve;
uniform float k[VIDEO_NO * K_NO];
#if USE_BASIC_COLOR_ADJUSTMETS
uniform vec3 color_gain[VIDEO_NO];
#endif
#if STITCH_ZONE_ADJUSTMENTS > 0
uniform int adjust_stitch_cam_id_1[STITCH_ZONE_ADJUSTMENTS];
uniform int adjust_stitch_cam_id_2[STITCH_ZONE_ADJUSTMENTS];
uniform float adjust_stitch_amount[STITCH_ZONE_ADJUSTMENTS];
uniform vec3 adjust_stitch_amount_asymmetric[STITCH_ZONE_ADJUSTMENTS];
uniform vec4 adjust_stitch_plane[STITCH_ZONE_ADJUSTMENTS];
uniform int adjust_stitch_highlight[STITCH_ZONE_ADJUSTMENTS];
#endif
#if USE_SPACE_SHARING
uniform vec3 space_sharing_pos[SPACE_SHARING_COUNT];
#endif
uniform int remote_zirodava_vp_id[VIDEO_NO];
uniform int remote_zirodava_id;
uniform usampler2D pixel_tex[VIDEO_NO];
uniform int pixel_tex_allocated[VIDEO_NO];

layout(location = 0) out vec4 color;
layout(location = 1) out uvec4 pixelcoord;

vec3 apply_color_gain(vec3 v, int i) {
#if USE_BASIC_COLOR_ADJUSTMETS
    v *= master_color_gains * color_gain[i];
#endif
#if USE_CURVE
    v = vec3(texture(curve_tex, vec2(v.r + 0.001953125, 0.5)).r, texture(curve_tex, vec2(v.g + 0.001953125, 0.5)).r,
             texture(curve_tex, vec2(v.b + 0.001953125, 0.5)).r);
#endif
#if USE_BASIC_COLOR_ADJUSTMETS
    vec3 hsv = video_rgb_to_hsv(v);
    hsv.x += hsv_adjustment.x;
    hsv.y *= 1.0 + hsv_adjustment.y;
    v = video_hsv_to_rgb(hsv);
    v = clamp(contrast * (v - 0.5) + brightness - 0.5, 0.0, 1.0);
#endif
    return v;
}

void main() {
    vec2 samples[VIDEO_NO];
    float weights[VIDEO_NO];
    float margins[VIDEO_NO];
    uvec4 pc = uvec4(0u);
    int assigned = int(gl_FragCoord.x + gl_FragCoord.y) % VIDEO_NO;
    for (int i = 0; i < VIDEO_NO; ++i) {
        vec3 q = video_uvs[i].xyz;
        float d = max(length(q), 0.0000001);
        float theta = acos(clamp(-q.z / d, -1.0, 1.0));
        int o = i * K_NO;
        float r = theta * (k[o] + theta * (k[o + 1] + theta * (k[o + 2] + theta * (k[o + 3] + theta * k[o + 4]))));
        float rho = length(q.xy);
        vec2 pos = (rho > 0.0 ? q.xy / rho * r : vec2(0.0)) + offsets[i];
        float a = aspects[i];
        float left = video_crop_left[i];
        float right = video_crop_right[i];
        float up = video_crop_up[i];
        float down = video_crop_down[i];
        vec2 c = vec2(2.0 * a * left - a, 2.0 * down - 1.0);
        vec2 e = vec2(a * (1.0 - left - right), 1.0 - down - up);
        vec2 m = c + e;
        float g = (length(e) - length(pos - m)) / length(e) - video_crop_circular[i];
        pos.x /= a;
        vec2 u = pos * 0.5 + 0.5;
        float t = max_theta[i] - theta;
        samples[i] = vec2(0.0);
        weights[i] = 0.0;
        margins[i] = 0.0;
        if (!(t < 0.0 || u.x < left || u.x > 1.0 - right || u.y < down || u.y > 1.0 - up || g < 0.0)) {
            samples[i] = vec2(u.x, 1.0 - u.y);
            float edge = min(min(u.x - left, 1.0 - u.x - right),
                             min((u.y - down) / (a * a), (1.0 - u.y - up) / (a * a)));
            weights[i] = max(min(edge, 0.1 * min(t, g)), 0.0);
            margins[i] = min(t, g);
        }
        if (samples[i].x != 0.0 && samples[i].y != 0.0) {
            if (pixel_tex_allocated[i] == 1) {
                pc = texture(pixel_tex[i], samples[i]);
            } else {
                int v = remote_zirodava_vp_id[i];
                if (v > 0) {
                    if (i == assigned) {
                        pc.x = uint((v - 1) & 0xF) | 0x8000u;
                        pc.y = uint(u.x * 65535.0);
                        pc.z = uint((1.0 - u.y) * 65535.0);
                    }
                    pc.x |= uint(remote_zirodava_id) << 4;
                    pc.w |= 1u << uint(v - 1);
                }
            }
        }
    }
    pixelcoord = pc;

    int highlight = show_stitch;
#if STITCH_ZONE_ADJUSTMENTS > 0
    {
        float sum = 0.0;
        for (int i = 0; i < VIDEO_NO; ++i) {
            sum += weights[i];
        }
        if (sum > 0.0) {
            for (int i = 0; i < VIDEO_NO; ++i) {
                weights[i] /= sum;
            }
        }
        for (int j = 0; j < STITCH_ZONE_ADJUSTMENTS; ++j) {
            int c1 = adjust_stitch_cam_id_1[j];
            int c2 = adjust_stitch_cam_id_2[j];
            if (c1 < 0 || c2 < 0 || c1 >= VIDEO_NO || c2 >= VIDEO_NO || !(weights[c1] > 0.0 && weights[c2] > 0.0)) {
                continue;
            }
            highlight += adjust_stitch_highlight[j];
            vec4 plane = adjust_stitch_plane[j];
            if (plane.x > -9990.0) {
                float dist = dot(model_pos, normalize(plane.xyz)) - plane.w;
                float w = max(blend_distance * length(model_pos), 0.0000001);
                weights[c1] = smoothstep(-w, w, -dist);
                weights[c2] = smoothstep(-w, w, dist);
            } else {
                vec3 asym = adjust_stitch_amount_asymmetric[j];
                float amount = adjust_stitch_amount[j];
                float ax = mix(asym.x * 0.8 + 0.1, amount * 0.8 + 0.1, smoothstep(0.3, 0.7, samples[c1].x));
                float ay = mix(asym.y * 0.8 + 0.1, asym.z * 0.8 + 0.1, smoothstep(0.3, 0.7, samples[c1].y));
                float b = (ax + ay) / 2.0;
                float others = min(1.0, 3.0 * (1.0 - (weights[c1] + weights[c2])));
                b = mix(b, 0.5, others);
                weights[c1] *= 2.0 * b;
                weights[c2] *= 2.0 * (1.0 - b);
            }
        }
    }
#endif

    float exponent = 1.0 + 4.0 * pow(1.0 - blend_curve, 3.0);
    float largest = 0.0;
    for (int i = 0; i < VIDEO_NO; ++i) {
        largest = max(largest, weights[i]);
    }
    float cut = (0.9999999 - blend_distance) * largest;
    float total = 0.0;
    for (int i = 0; i < VIDEO_NO; ++i) {
        weights[i] = pow(max(weights[i] - cut, 0.0), exponent);
        total += weights[i];
    }
    vec3 s = vec3(0.0);
    int counted = 0;
    float strongest = 0.0;
    for (int i = 0; i < VIDEO_NO; ++i) {
        float w = total > 0.0 ? weights[i] / total : 0.0;
        strongest = max(strongest, w);
        if (w > 0.0019) {
            vec3 v = textureLod(textures[i], samples[i], 0.0).rgb;
#if USE_GAMMA_CORRECTION
            v = pow(max(v, vec3(0.0)), vec3(GAMMA));
#endif
            float vc = vignetting_compensation[i];
            float vl = vignetting_linearity[i];
            v *= 1.0 + vc * (1.0 + 5.0 * vl) * pow(1.0 - min(1.0, margins[i]), 5.0 + 10.0 * vl);
            s += apply_color_gain(v, i) * w;
            ++counted;
        }
    }
    if (counted == 0) {
        discard;
    }
    float a = alpha;
#if USE_CHROMA_KEY
    {
        vec3 key = chroma_key_color;
        vec3 hs = video_rgb_to_hsv(s);
        vec3 hk = video_rgb_to_hsv(key);
        float h = abs(hs.x - hk.x);
        h = 2.0 * min(h, 1.0 - h);
        float sat = abs(hs.y - hk.y);
        float val = abs(hs.z - hk.z);
        float meanValue = 0.5 * (hs.z + hk.z);
        if (meanValue / 0.2 < 1.0) {
            h *= meanValue / 0.2;
            sat *= meanValue / 0.2;
        }
        float diff = length(vec3(h, sat, val) * chroma_key_hsv_sensitivity);
        float cutoff = chroma_key_threshold_cut;
        if (diff < cutoff) {
            a = 0.0;
        } else if (diff < chroma_key_threshold_blend) {
            a *= (diff - cutoff) / (chroma_key_threshold_blend - cutoff);
        }
        if (diff < chroma_key_threshold_color_subtract) {
            float amount = chroma_key_color_subtraction * (1.0 - (diff - cutoff) / (chroma_key_threshold_color_subtract - cutoff));
            s = clamp(s - amount * (key - (key.r + key.g + key.b) / 3.0), 0.0, 1.0);
            vec3 hsv = video_rgb_to_hsv(s);
            hsv.xy += amount * (hsv.xy - hk.xy);
            s = clamp(video_hsv_to_rgb(clamp(hsv, 0.0, 1.0)), 0.0, 1.0);
        }
    }
#endif
#if USE_MATTE
    {
        vec2 mc = cube_uv;
        if (matte_flip != 1) {
            mc.y = 1.0 - mc.y;
        }
        a *= length(texture(matte_tex, mc).rgb);
    }
#endif
    if (highlight > 0 && counted > 1) {
        s = clamp(s + (1.0 - strongest) * vec3(0.2, 0.4, 0.6), 0.0, 1.0);
    }
#if USE_GAMMA_CORRECTION
    s = pow(max(s, vec3(0.0)), vec3(1.0 / GAMMA));
#endif
#if USE_LUT
    {
        float n = float(lut_size);
        s = clamp(mix(s, texture(lut, s * (n - 1.0) / n + 1.0 / (2.0 * n)).rgb, lut_contribution), 0.0, 1.0);
    }
#endif
    color = video_grayscale(vec4(a * s, a));
#if USE_SPACE_SHARING
    {
        vec3 origin = (world_matrix * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        float own = distance(model_pos, origin);
        for (int i = 0; i < SPACE_SHARING_COUNT; ++i) {
            if (distance(model_pos, space_sharing_pos[i]) < own) {
                discard;
            }
        }
    }
#endif
}
