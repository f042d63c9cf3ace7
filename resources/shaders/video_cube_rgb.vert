// Stitched panorama, vertex stage: the geometry's vertex (bent by the depth
// map and the manual adjustment) in space and in every camera's frame.
// Switches: VIDEO_NO, USE_MATTE, USE_SPACE_SHARING, STITCH_ZONE_ADJUSTMENTS.
#define M_PI 3.1415927

layout(location = 0) in vec3 vertex_pos;

uniform mat4 mvp;
uniform mat4 mesh_transform;
uniform int enable_depth;
uniform sampler2D depth_texture;
uniform int enable_manual_adjustment;
uniform sampler2D manual_adjustment_texture;
uniform mat4 video_view_projection_matrices[VIDEO_NO];

out vec4 video_uvs[VIDEO_NO];
#if USE_MATTE
out vec2 cube_uv;
#endif
#if USE_SPACE_SHARING || STITCH_ZONE_ADJUSTMENTS > 0
uniform mat4 world_matrix;
out vec3 model_pos;
#endif

vec2 equirect_uv(vec3 v) {
    vec3 d = normalize(v);
    return vec2(-atan(-d.x, -d.z) / (2.0 * M_PI) + 0.5, 1.0 - acos(clamp(d.y, -1.0, 1.0)) / M_PI);
}

void main() {
    vec2 uv0 = equirect_uv(vertex_pos);
#if USE_MATTE
    cube_uv = uv0;
#endif
    float depth = 1.0;
    if (enable_depth == 1) {
        depth = texture(depth_texture, uv0).r;
    }
    vec4 p = mesh_transform * vec4(vertex_pos * depth, 1.0);
    if (enable_manual_adjustment == 1) {
        vec4 a = texture(manual_adjustment_texture, uv0);
        p = mix(p, vec4(vertex_pos * a.r, 1.0), a.g);
    }
    for (int i = 0; i < VIDEO_NO; ++i) {
        video_uvs[i] = video_view_projection_matrices[i] * p;
    }
    gl_Position = mvp * p;
#if USE_SPACE_SHARING || STITCH_ZONE_ADJUSTMENTS > 0
    model_pos = (world_matrix * p).xyz;
#endif
}
