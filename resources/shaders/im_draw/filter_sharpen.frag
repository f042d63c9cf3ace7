// Unsharp mask: the source plus `amount` times its difference to the blur.
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D src_tex;
uniform sampler2D blur_tex;
uniform float amount;

void main() {
    vec3 src = texture(src_tex, frag_uv).rgb;
    vec3 blur = texture(blur_tex, frag_uv).rgb;
    vec3 diff = src - blur;
    color = src + amount * diff;
}
