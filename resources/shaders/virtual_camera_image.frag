// The picture premultiplied, cut to the circular crop (distance from the
// centre in texture coordinates).
in vec2 uv;

uniform sampler2D tex;
uniform float circularCrop;

layout(location = 0) out vec4 color;

void main() {
    if (distance(uv, vec2(0.5)) > circularCrop) {
        discard;
    }
    vec4 c = texture(tex, uv);
    color = vec4(c.rgb * c.a, c.a);
}
