// Dome output: per window pixel, the dome direction that pixel lights (the
// calibration texture), the cube map sampled there, edge blending between
// neighbouring projectors, border cutoffs and the projectors' gamma.
// Defines: MONITOR_W, MONITOR_H, GUI_MONITOR_IDX, NR_BLEND_ZONES and the
// switches USE_TOP_BOTTOM_CUTOFF, USE_TOP_BOTTOM_EDGE_SMOOTHING, USE_LEFT_RIGHT_CUTOFF.
in vec2 frag_pos;

uniform samplerCube cube_tex;
uniform sampler2D calibration_tex;
uniform vec3 projector_gamma;
uniform int show_single_color;
uniform vec3 single_color;
uniform vec3 calibration_angle_adjustment; // x roll, y pitch, z yaw (radians)
#ifdef USE_TOP_BOTTOM_CUTOFF
uniform float cutoff_top;
uniform float cutoff_bottom;
uniform vec2 cutoff_top_bottom_tilt;
#endif
#ifdef USE_LEFT_RIGHT_CUTOFF
uniform ivec2 left_right_monitor_indices;
uniform ivec2 left_right_cutoffs;
uniform vec2 left_right_cutoffs_tilt;
#endif
#if NR_BLEND_ZONES > 0
uniform vec2 zone_descriptors[NR_BLEND_ZONES]; // angle, width (radians)
uniform vec2 zone_monitors[NR_BLEND_ZONES];    // left, right monitor
#endif

layout(location = 0) out vec4 color;

const float EPSILON = 0.0000001;
const float BLEND_EXPONENT = 2.0;
const float BLEND_KNEE = 0.5;

bool is_inside_projection(int m, ivec2 c) {
    return c.x >= MONITOR_W * m && c.x < MONITOR_W * m + MONITOR_W && c.y >= 0 && c.y < MONITOR_H;
}

float blending_function(float t) {
    if (t <= BLEND_KNEE) {
        return 0.5 * pow(2.0 * t, BLEND_EXPONENT);
    }
    return 1.0 - 0.5 * pow(2.0 * (1.0 - t), BLEND_EXPONENT);
}

vec3 adjust_direction(vec3 d, vec3 a) {
    float cy = cos(a.z * 0.5), sy = sin(a.z * 0.5);
    float cp = cos(a.y * 0.5), sp = sin(a.y * 0.5);
    float cr = cos(a.x * 0.5), sr = sin(a.x * 0.5);
    vec4 q = vec4(cy * cp * sr - sy * sp * cr, sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr,
                  cy * cp * cr + sy * sp * sr);
    return d + 2.0 * cross(q.xyz, cross(q.xyz, d) + q.w * d);
}

void main() {
    ivec2 size = textureSize(calibration_tex, 0);
    ivec2 c = ivec2(int(gl_FragCoord.x), size.y - int(gl_FragCoord.y) - 1);
    if (c.x < 0 || c.x >= size.x || c.y < 0 || c.y >= size.y) {
        color = vec4(0.0, 0.0, 0.0, 1.0); // no calibration for this pixel
        return;
    }
    bool discarded = is_inside_projection(GUI_MONITOR_IDX, c);
    vec3 d = adjust_direction(texelFetch(calibration_tex, c, 0).xyz, calibration_angle_adjustment);

    vec3 col = texture(cube_tex, vec3(d.x, -d.y, -d.z)).rgb;
    if (show_single_color == 1) {
        col = single_color;
    }

    float b = 1.0;
    float theta = length(d) > EPSILON ? atan(-d.x, -d.z) : 0.0;
#if NR_BLEND_ZONES > 0
    for (int i = 0; i < NR_BLEND_ZONES; ++i) {
        float a = zone_descriptors[i].x;
        float w = abs(zone_descriptors[i].y);
        float border_left = a + w / 2.0;
        float border_right = a - w / 2.0;
        bool in_l = is_inside_projection(int(zone_monitors[i].x), c);
        bool in_r = is_inside_projection(int(zone_monitors[i].y), c);
        if (!in_l && !in_r) {
            continue;
        }
        if (border_right < theta && theta < border_left) {
            float dist = in_l ? abs(border_right - theta) : abs(border_left - theta);
            b = blending_function(w > EPSILON ? dist / w : 0.0);
            break;
        } else if (theta > border_left && in_r) {
            b = 0.0;
            break;
        } else if (theta < border_right && in_l) {
            b = 0.0;
            break;
        }
    }
#endif

#ifdef USE_TOP_BOTTOM_CUTOFF
    float top = cutoff_top + d.x * cutoff_top_bottom_tilt.x;
    float bottom = cutoff_bottom + d.x * cutoff_top_bottom_tilt.y;
#ifdef USE_TOP_BOTTOM_EDGE_SMOOTHING
    float tb_dist = d.y > top ? d.y - top : (d.y < bottom ? bottom - d.y : 0.0);
    b -= tb_dist / 0.0012;
#else
    if (d.y > top || d.y < bottom) {
        discarded = true;
    }
#endif
#endif

#ifdef USE_LEFT_RIGHT_CUTOFF
    float h = (float(c.y) / float(MONITOR_H) - 0.5) * 2.0;
    float left = float(MONITOR_W * left_right_monitor_indices.x + left_right_cutoffs.x) + h * left_right_cutoffs_tilt.x;
    float right = float(MONITOR_W * left_right_monitor_indices.y + MONITOR_W - left_right_cutoffs.y) +
                  h * left_right_cutoffs_tilt.y;
    float x = float(c.x);
    float lr_dist = x < left ? left - x : (x > right ? x - right : 0.0);
    b -= lr_dist / 3.0;
#endif

    if (discarded) {
        color = vec4(0.0, 0.0, 0.0, 1.0);
    } else {
        color = vec4(pow(vec3(max(b, 0.0)), 1.0 / projector_gamma) * col, 1.0);
    }
}
