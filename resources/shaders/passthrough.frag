// Texture colour times a tint.
in vec2 uv;

uniform sampler2D tex;
uniform vec4 tint;

layout(location = 0) out vec4 color;

void main() {
    color = texture(tex, uv) * tint;
}
