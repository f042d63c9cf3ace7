// Bars in the project's background colour; the image premultiplied by its alpha.
in vec2 uv;

uniform sampler2D tex;
uniform vec4 background_color;

layout(location = 0) out vec4 color;

void main() {
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        color = background_color;
        return;
    }
    vec4 c = texture(tex, uv);
    color = vec4(c.rgb * c.a, c.a);
}
