// Edge-preserving blur: flat areas keep the blur, edges (differences of at
// least `cutoff`) are restored and strengthened by `amount`.
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D src_tex;
uniform sampler2D blur_tex;
uniform float amount;
uniform float cutoff;

void main() {
    vec3 src = texture(src_tex, frag_uv).rgb;
    vec3 blur = texture(blur_tex, frag_uv).rgb;
    vec3 diff = src - blur;
    if (length(diff) < cutoff) {
        diff = vec3(0.0);
    }
    color = blur + amount * diff;
}
