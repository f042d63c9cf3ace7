// Depth solver, pass 2: one Gaussian blur of the similarity volume along x
// (wrapping round), y (clamped) or distance (step_unit_size). Values <= 0
// (no similarity) pass unchanged and are left out of their neighbours' means.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(r32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D input_texture; // W x (H DISTANCE_COUNT)
uniform ivec3 step_unit_size;
uniform float sigma;
uniform int kernel_size;
uniform ivec2 image_size;

const float PI = 3.14159265359;

float volume_at(ivec3 p) {
    int x = ((p.x % DEPTH_MAP_WIDTH) + DEPTH_MAP_WIDTH) % DEPTH_MAP_WIDTH;
    int y = clamp(p.y, 0, DEPTH_MAP_HEIGHT - 1);
    return texelFetch(input_texture, ivec2(x, p.z * DEPTH_MAP_HEIGHT + y), 0).r;
}

void main() {
    ivec3 p = ivec3(gl_GlobalInvocationID.xyz);
    if (p.x >= image_size.x || p.y >= image_size.y || p.z >= DISTANCE_COUNT) {
        return;
    }
    float centre = volume_at(p);
    float value = centre;
    if (centre > 0.0) {
        float sum = 0.0, weights = 0.0;
        for (int o = -kernel_size; o <= kernel_size; ++o) {
            ivec3 q = p + o * step_unit_size;
            if (q.z < 0 || q.z >= DISTANCE_COUNT) {
                continue;
            }
            float s = volume_at(q);
            if (s > 0.0) {
                float w = exp(-float(o * o) / (2.0 * sigma * sigma)) / (2.0 * PI * sigma * sigma);
                sum += w * s;
                weights += w;
            }
        }
        value = weights > 0.0 ? sum / weights : centre;
    }
    imageStore(output_image, ivec2(p.x, p.z * DEPTH_MAP_HEIGHT + p.y), vec4(value));
}
