// 16-bit grey stretched between low_cut and high_cut (normalised values).
uniform sampler2D tex;
uniform float low_cut;
uniform float high_cut;
layout(location = 0) out vec4 color;
void main() {
    float t = texelFetch(tex, ivec2(gl_FragCoord.xy), 0).r;
    float y = clamp((t - low_cut) / (high_cut - low_cut), 0.0, 1.0);
    color = vec4(vec3(y), 1.0);
}
