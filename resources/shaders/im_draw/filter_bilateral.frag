// One direction of a separable bilateral blur (9 taps, weights fall with the
// colour distance to the centre).
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D tex;
uniform vec2 direction;

const float weights[5] = float[5](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);

void main() {
    vec2 texel = direction * (1.0 / vec2(textureSize(tex, 0)));
    vec3 centre = texture(tex, frag_uv).rgb;
    vec3 sum = centre * weights[0];
    float wsum = weights[0];
    for (int i = 1; i <= 4; ++i) {
        for (int j = -1; j <= 1; j += 2) {
            vec3 c = texture(tex, frag_uv + float(i * j) * texel).rgb;
            float w = weights[i] * 1.0 / exp(length(centre - c) * 10.0);
            wsum += w;
            sum += c * w;
        }
    }
    color = sum / wsum;
}
