// Vertex colour times texture times tint, written premultiplied.
in vec2 fragment_uv;
in vec4 fragment_color;

uniform sampler2D tex;
uniform int use_tex;
uniform vec4 tint;

layout(location = 0) out vec4 color;

void main() {
    vec4 texel = texture(tex, fragment_uv);
    vec4 c = use_tex == 1 ? fragment_color * texel : fragment_color;
    c *= tint;
    color = vec4(c.rgb * c.a, c.a);
}
