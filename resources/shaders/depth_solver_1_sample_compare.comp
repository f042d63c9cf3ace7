// Depth solver, pass 1: for every depth-map direction and candidate distance,
// how well the cameras that see the point agree, as the mean Hamming distance
// of local binary patterns (32 samples on a spiral in each picture).
// Output layer i of the similarity volume (rows i H .. i H + H - 1):
// (1 - penalty, mean centre colour) or 0 where fewer than two cameras agree to look.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba8, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D textures[VIDEO_NO];
uniform mat4 video_view_projection_matrices[VIDEO_NO];
uniform vec2 offsets[VIDEO_NO];
uniform float max_theta[VIDEO_NO];
uniform float aspects[VIDEO_NO];
uniform float video_crop_left[VIDEO_NO];
uniform float video_crop_right[VIDEO_NO];
uniform float video_crop_up[VIDEO_NO];
uniform float video_crop_down[VIDEO_NO];
uniform float video_crop_circular[VIDEO_NO];
uniform float k[5 * VIDEO_NO];
uniform float depth_distances[DISTANCE_COUNT];
uniform float lbp_sample_point_rate;
uniform float lbp_sample_point_angle;
uniform float lbp_degres_per_pixel;
uniform float lbp_edge_avoid;

const float PI = 3.14159265359;
const int SAMPLES = 32; // the larger of 32 and DISTANCE_COUNT, which never exceeds 32

vec3 point_at(float azimuth, float inclination, float depth) {
    return depth * vec3(sin(inclination) * sin(azimuth), cos(inclination), sin(inclination) * cos(azimuth));
}

// Texture coordinate of point p in video v; false when the crop, the lens
// limit or the picture's edge leaves it out.
bool project(int v, vec3 p, out vec2 tc) {
    vec3 q = (video_view_projection_matrices[v] * vec4(p, 1.0)).xyz;
    float ql = length(q);
    float theta = acos(clamp(-q.z / max(ql, 1e-20), -1.0, 1.0));
    float r = 0.0;
    float tp = theta;
    for (int i = 0; i < 5; ++i) {
        r += k[5 * v + i] * tp;
        tp *= theta;
    }
    vec2 dir = length(q.xy) > 0.0 ? normalize(q.xy) : vec2(0.0);
    vec2 ip = r * dir + offsets[v];
    float aspect = aspects[v];
    float left = video_crop_left[v], right = video_crop_right[v];
    float up = video_crop_up[v], down = video_crop_down[v];
    vec2 e = vec2(2.0 * aspect * left - aspect, 2.0 * down - 1.0);
    vec2 h = vec2(aspect * (1.0 - left - right), 1.0 - down - up);
    bool ok = (length(h) - length(ip - (e + h))) / length(h) - video_crop_circular[v] >= 0.0;
    ip.x /= aspect;
    vec2 st = ip / 2.0 + 0.5;
    float edge = lbp_edge_avoid;
    if (st.x < edge + left || st.x > 1.0 - edge - right || st.y < edge + down || st.y > 1.0 - edge - up ||
        theta > max_theta[v] - edge) {
        ok = false;
    }
    tc = vec2(st.x, 1.0 - st.y);
    return ok;
}

bool sample_counts(int v, vec2 c) {
    float aspect = aspects[v];
    float edge = lbp_edge_avoid;
    if (c.x < edge + video_crop_left[v] || c.x > 1.0 - edge - video_crop_right[v] ||
        c.y < edge + video_crop_down[v] || c.y > 1.0 - edge - video_crop_up[v]) {
        return false;
    }
    vec2 ip = vec2((2.0 * c.x - 1.0) * aspect, 1.0 - 2.0 * c.y) - offsets[v];
    return length(ip) <= sqrt(aspect * aspect + 1.0) * (1.0 - video_crop_circular[v]);
}

void main() {
    ivec2 px = ivec2(gl_GlobalInvocationID.xy);
    int layer = int(gl_GlobalInvocationID.z);
    if (px.x >= DEPTH_MAP_WIDTH || px.y >= DEPTH_MAP_HEIGHT || layer >= DISTANCE_COUNT) {
        return;
    }
    vec2 quad = (vec2(px) + 0.5) / vec2(DEPTH_MAP_WIDTH, DEPTH_MAP_HEIGHT) * 2.0 - 1.0;
    float azimuth = PI - PI * quad.x;
    float inclination = PI / 2.0 - (PI / 2.0) * quad.y;
    float depth = depth_distances[layer];
    vec3 p = point_at(azimuth, inclination, depth);
    vec3 p_az = point_at(azimuth + lbp_degres_per_pixel, inclination, depth);
    vec3 p_inc = point_at(azimuth, inclination + lbp_degres_per_pixel, depth);

    uint patterns[VIDEO_NO];
    bool taking[VIDEO_NO];
    int taking_count = 0;
    vec3 colour_sum = vec3(0.0);
    for (int v = 0; v < VIDEO_NO; ++v) {
        taking[v] = false;
        patterns[v] = 0u;
        vec2 tc;
        if (!project(v, p, tc)) {
            continue;
        }
        vec2 tc_az, tc_inc;
        if (!project(v, p_az, tc_az)) {
            tc_az = vec2(0.0);
        }
        if (!project(v, p_inc, tc_inc)) {
            tc_inc = vec2(0.0);
        }
        vec2 step_az = tc_az - tc;
        vec2 step_inc = tc_inc - tc;
        vec3 centre = texture(textures[v], tc).rgb;
        colour_sum += centre;
        float centre_sum = centre.r + centre.g + centre.b;
        float angle = 0.0, dist = 1.0, growth = 1.0;
        int counted = 0;
        uint bits = 0u;
        for (int j = 0; j < SAMPLES; ++j) {
            vec2 s = tc + dist * (cos(angle) * step_az + sin(angle) * step_inc);
            if (sample_counts(v, s)) {
                ++counted;
                vec3 c = texture(textures[v], s).rgb;
                if (c.r + c.g + c.b >= centre_sum) {
                    bits |= 1u << uint(j);
                }
            }
            angle += lbp_sample_point_angle;
            growth *= lbp_sample_point_rate;
            dist += growth;
        }
        if (float(counted) > 0.8 * float(SAMPLES)) {
            taking[v] = true;
            patterns[v] = bits;
            ++taking_count;
        }
    }
    vec4 result = vec4(-999.0);
    if (taking_count >= 2) {
        float hamming = 0.0;
        float pairs = 0.0;
        for (int a = 0; a < VIDEO_NO; ++a) {
            for (int b = a + 1; b < VIDEO_NO; ++b) {
                if (taking[a] && taking[b]) {
                    hamming += float(bitCount(patterns[a] ^ patterns[b]));
                    pairs += 1.0;
                }
            }
        }
        float penalty = hamming / pairs / 33.0;
        result = vec4(1.0 - penalty, colour_sum / float(taking_count));
    }
    imageStore(output_image, ivec2(px.x, layer * DEPTH_MAP_HEIGHT + px.y), result);
}
