// Depth solver, pass 4 (and the row profile's blur): a Gaussian blur of r and
// g along x (wrapping) or y (clamped) over samples with r > 0. A centre with
// r > 0 becomes (mean r, own g, mean g); any other keeps (r, g) with b = 0.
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
    vec4 result = vec4(centre.r, centre.g, 0.0, 0.0);
    if (centre.r > 0.0) {
        vec2 sum = vec2(0.0);
        float weights = 0.0;
        for (int o = -kernel_size; o <= kernel_size; ++o) {
            vec4 s = at(p + o * step_unit_size.xy);
            if (s.r > 0.0) {
                float w = exp(-float(o * o) / (2.0 * sigma * sigma)) / (2.0 * PI * sigma * sigma);
                sum += w * s.rg;
                weights += w;
            }
        }
        vec2 mean = sum / weights;
        result = vec4(mean.x, centre.g, mean.y, 0.0);
    }
    imageStore(output_image, p, result);
}
