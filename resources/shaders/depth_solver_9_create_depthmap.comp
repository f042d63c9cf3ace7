// Depth solver, pass 9: the depth map in metres; rows near the poles are
// pulled towards the row profile, everything clamped to MIN_DIST .. MAX_DIST.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(r32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D vertical_stripe_texture;
uniform sampler2D temporal_smoothed_texture;
uniform float polar_blur;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= DEPTH_MAP_WIDTH || p.y >= DEPTH_MAP_HEIGHT) {
        return;
    }
    float d = texelFetch(temporal_smoothed_texture, p, 0).r;
    if (polar_blur > 0.0) {
        float v = (float(p.y) + 0.5) / float(DEPTH_MAP_HEIGHT);
        float profile = texelFetch(vertical_stripe_texture, ivec2(0, p.y), 0).r;
        d = mix(d, profile, min(1.0, polar_blur * pow(2.5 * abs(v - 0.5), 10.0)));
    }
    imageStore(output_image, p, vec4(clamp(d, MIN_DIST, MAX_DIST)));
}
