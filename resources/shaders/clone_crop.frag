// Clone capture: the source picture without the cropped margins.
// crop = (top, bottom, left, right) fractions of the source.
in vec2 uv;

uniform sampler2D src_tex;
uniform vec4 crop;

layout(location = 0) out vec4 color;

void main() {
    vec2 p = vec2(uv.x * (1.0 - crop.z - crop.w) + crop.z, uv.y * (1.0 - crop.x - crop.y) + crop.x);
    color = vec4(texture(src_tex, p).rgb, 1.0);
}
