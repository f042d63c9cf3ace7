// Depth solver, pass 6: per row, the mean distance weighted by confidence
// over the directions that have one; 2.5 for a row without any.
layout(local_size_x = 1, local_size_y = 8, local_size_z = 1) in;
layout(rgba32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D input_texture;

void main() {
    int y = int(gl_GlobalInvocationID.y);
    if (gl_GlobalInvocationID.x > 0u || y >= DEPTH_MAP_HEIGHT) {
        return;
    }
    float sum = 0.0, weights = 0.0;
    for (int x = 0; x < DEPTH_MAP_WIDTH; ++x) {
        vec4 s = texelFetch(input_texture, ivec2(x, y), 0);
        if (s.r > 0.0) {
            sum += s.r * s.g;
            weights += s.g;
        }
    }
    float value = weights > 0.0 ? sum / weights : 2.5;
    imageStore(output_image, ivec2(0, y), vec4(value, 0.0, 0.0, 0.0));
}
