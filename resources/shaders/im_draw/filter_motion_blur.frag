// Temporal motion blur: the sharpened input where the blurred image is
// steady, leaning towards the average of this and the previous frame's blur
// where it changed.
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D tex;
uniform sampler2D blur_tex;
uniform sampler2D old_blur_tex;
uniform float sharpen_amount;

void main() {
    vec3 t = texture(tex, frag_uv).rgb;
    vec3 b = texture(blur_tex, frag_uv).rgb;
    vec3 o = texture(old_blur_tex, frag_uv).rgb;
    t = t + sharpen_amount * (t - b);
    vec3 average = 0.5 * b + 0.5 * o;
    vec3 d = b - o;
    float diff = abs(d.r + d.g + d.b) / 3.0;
    color = mix(t, average, diff);
}
