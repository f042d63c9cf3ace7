// Texels of alpha 0 leave nothing (no depth either); the rest premultiplied.
in vec2 uv;

uniform sampler2D tex;

layout(location = 0) out vec4 color;

void main() {
    vec4 c = texture(tex, uv);
    if (c.a == 0.0) {
        discard;
    }
    color = vec4(c.rgb * c.a, c.a);
}
