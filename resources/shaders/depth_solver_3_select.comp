// Depth solver, pass 3: per direction the candidate distance of the best
// similarity (the nearest of equal maxima) and a confidence, when more than
// three quarters of the distances have a similarity; else (-1, 0, 0).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D processed_slice_texture;
uniform float depth_distances[DISTANCE_COUNT];

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= DEPTH_MAP_WIDTH || p.y >= DEPTH_MAP_HEIGHT) {
        return;
    }
    float best = -1.0e30;
    int best_layer = 0;
    int count = 0;
    float sum = 0.0;
    for (int i = 0; i < DISTANCE_COUNT; ++i) {
        float s = texelFetch(processed_slice_texture, ivec2(p.x, i * DEPTH_MAP_HEIGHT + p.y), 0).r;
        if (s > best) {
            best = s;
            best_layer = i;
        }
        if (s > 0.0) {
            ++count;
            sum += s;
        }
    }
    vec4 result = vec4(-1.0, 0.0, 0.0, 0.0);
    if (count > DISTANCE_COUNT * 3 / 4) {
        float mean = sum / float(count);
        result = vec4(depth_distances[best_layer], 1.0 - mean / best, 0.0, 0.0);
    }
    imageStore(output_image, p, result);
}
