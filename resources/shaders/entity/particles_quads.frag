in vec2 frag_uv;
in vec4 frag_color;
in float frag_age;

uniform sampler2D particle_tex;

out vec4 out_color;

void main() {
    if (!(frag_age > 0.0 && frag_age < 1.0)) {
        discard;
    }
    out_color = texture(particle_tex, frag_uv).r * frag_color;
}
