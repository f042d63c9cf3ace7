// Depth solver, pass 5: the temporal filter. The new distance follows the
// blurred selection by temporal_weight, at most temporal_max_move per frame;
// the confidence drops when the distance has to move. A memory with r < 0
// (after a reset) takes the selection as it is.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D blurred_texture;
uniform sampler2D temporal_smoothed_memory_texture;
uniform float temporal_weight;
uniform float temporal_max_move;
uniform float depth_distances[DISTANCE_COUNT];

float normalised(float d) {
    return (d - depth_distances[0]) / (depth_distances[DISTANCE_COUNT - 1] - depth_distances[0]);
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= DEPTH_MAP_WIDTH || p.y >= DEPTH_MAP_HEIGHT) {
        return;
    }
    vec4 m = texelFetch(temporal_smoothed_memory_texture, p, 0);
    vec4 c = texelFetch(blurred_texture, p, 0);
    vec4 result;
    if (m.r < 0.0) {
        result = vec4(c.r, 0.00001, c.r, 0.0);
    } else {
        float next = mix(c.r, m.r, temporal_weight);
        next = clamp(next, m.r - temporal_max_move, m.r + temporal_max_move);
        float goodness = max(c.b * (3.0 - 500.0 * abs(normalised(c.r) - normalised(next))), 0.00001);
        goodness = mix(goodness, m.g, temporal_weight);
        result = vec4(next, goodness, next, 0.0);
    }
    imageStore(output_image, p, result);
}
