// Encoder test, plasma generator: texture coordinates of the full-screen quad,
// scaled and offset across the picture (scale 1 spans a 1920 wide output).
layout(location = 0) in vec3 vertex_pos;

uniform vec2 offset;
uniform float scale;
uniform vec2 imageSize;
uniform vec2 screenSize;

out vec2 uv;

void main() {
    float y_scale = (screenSize.y / screenSize.x) * (imageSize.x / imageSize.y);
    vec2 pos = vec2(scale * vertex_pos.x - 2.0 * offset.x, scale * y_scale * vertex_pos.y + y_scale * 2.0 * offset.y);
    uv = pos * 0.5 + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
