in vec4 frag_color;
in float frag_alive;

out vec4 out_color;

void main() {
    if (frag_alive < 0.5) {
        discard;
    }
    out_color = frag_color;
}
