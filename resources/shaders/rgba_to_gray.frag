// BT.709 luma, weighted by alpha, in all three colour channels.
in vec2 uv;

uniform sampler2D tex;

layout(location = 0) out vec4 color;

void main() {
    vec4 c = texture(tex, uv);
    float gray = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)) * c.a;
    color = vec4(gray, gray, gray, c.a);
}
