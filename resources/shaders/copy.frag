// Samples the source texture at the interpolated coordinate.
in vec2 uv;

uniform sampler2D tex;

layout(location = 0) out vec4 color;

void main() {
    color = texture(tex, uv);
}
