// Depth solver, pass 8: a wide blur of every direction weighted by its
// confidence (Gaussian times clamp(5 g, 0.05, 1)).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D input_texture;
uniform ivec3 step_unit_size;
uniform float sigma;
uniform int kernel_size;
uniform ivec2 image_size;

const float PI = 3.14159265359;

vec4 at(ivec2 q) {
    q.x = ((q.x % image_size.x) + image_size.x) % image_size.x;
    q.y = clamp(q.y, 0, image_size.y - 1);
    return texelFetch(input_texture, q, 0);
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= image_size.x || p.y >= image_size.y) {
        return;
    }
    vec4 centre = at(p);
    float sum = 0.0, weights = 0.0;
    for (int o = -kernel_size; o <= kernel_size; ++o) {
        vec4 s = at(p + o * step_unit_size.xy);
        float w = exp(-float(o * o) / (2.0 * sigma * sigma)) / (2.0 * PI * sigma * sigma) *
                  clamp(5.0 * s.g, 0.05, 1.0);
        sum += w * s.r;
        weights += w;
    }
    imageStore(output_image, p, vec4(sum / weights, centre.g, centre.b, 0.0));
}
