// One direction of a separable blur. The kernel comes as define lines:
// M weights from the centre outwards (2M - 1 taps) in `weights`.
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D tex;
uniform vec2 direction;

void main() {
    vec2 texel = direction * (1.0 / vec2(textureSize(tex, 0)));
    vec3 result = texture(tex, frag_uv).rgb * weights[0];
    for (int i = 1; i < M; ++i) {
        result += (texture(tex, frag_uv + texel * float(i)).rgb + texture(tex, frag_uv - texel * float(i)).rgb) *
                  weights[i];
    }
    color = result;
}
