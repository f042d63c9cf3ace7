// Border around a flat picture: 0 over the picture rising to 1 at the outer
// edge; round or square corners; soft edge by antialiasing (0..100).
// Premultiplied output.
in vec2 frag_pos;

uniform vec2 imageSize;
uniform float border;
uniform vec4 border_color;
uniform float antialiasing;
uniform int round_corners;

layout(location = 0) out vec4 out_color;

void main() {
    float aspect = imageSize.y / imageSize.x;
    float x = max(0.0, (abs(frag_pos.x) - 1.0) / border);
    float y = max(0.0, (abs(frag_pos.y) - 1.0) / (border / aspect));
    float d = round_corners == 1 ? x * x + y * y : max(x, y);
    if (d >= 1.0) {
        discard;
    }
    float a = clamp((100.0 - 0.99 * antialiasing) * (0.99 - d), 0.0, 1.0) * border_color.a;
    out_color = vec4(border_color.rgb * a, a);
}
