// The source's colour unchanged.
in vec2 uv;

uniform sampler2D src_tex;

layout(location = 0) out vec4 color;

void main() {
    color = texture(src_tex, uv);
}
