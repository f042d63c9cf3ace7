// Depth solver, pass 7: a blur weighted by confidence (Gaussian times
// clamp(g, 0, 1), samples with r > 0); low-confidence directions lean on the
// row profile, directions without a selection take it.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba32f, binding = 0) uniform writeonly image2D output_image;

uniform sampler2D input_texture;
uniform sampler2D vertical_stripe_tex;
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
    float profile = texelFetch(vertical_stripe_tex, ivec2(0, p.y), 0).r;
    vec4 result = vec4(profile, centre.g, centre.b, 0.0);
    if (centre.b >= 0.0) {
        float sum = 0.0, weights = 0.0;
        for (int o = -kernel_size; o <= kernel_size; ++o) {
            vec4 s = at(p + o * step_unit_size.xy);
            if (s.r > 0.0) {
                float w = exp(-float(o * o) / (2.0 * sigma * sigma)) / (2.0 * PI * sigma * sigma) *
                          clamp(s.g, 0.0, 1.0);
                sum += w * s.r;
                weights += w;
            }
        }
        float mean = weights > 0.0 ? sum / weights : centre.r;
        float sc = clamp(centre.g, 0.0, 1.0);
        float value = mix(mean, centre.r, sc);
        if (sc < 0.2) {
            value = mix(profile, value, 5.0 * sc);
        }
        result = vec4(value, centre.g, centre.b, 0.0);
    }
    imageStore(output_image, p, result);
}
