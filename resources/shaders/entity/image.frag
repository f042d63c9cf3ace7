// Premultiplied output; fully transparent texels leave colour and depth alone.
in vec2 frag_uv;

uniform sampler2D tex;

out vec4 out_color;

void main() {
    vec4 c = texture(tex, frag_uv);
    if (c.a == 0.0) {
        discard;
    }
    out_color = vec4(c.rgb * c.a, c.a);
}
