// A 2D video at a fixed pixel rectangle of the view: the quad's corners
// placed in pixels (rows growing downward), rotated about the cropped
// rectangle's centre, mirrored by the texture coordinate.
layout(location = 0) in vec3 vertex_pos;

uniform ivec2 view_port_origin;
uniform ivec2 view_port_size;
uniform ivec2 top_left_corner;
uniform ivec2 size;
uniform float rotation;
uniform int flip;
uniform float crop_left;
uniform float crop_right;
uniform float crop_up;
uniform float crop_down;

out vec2 frag_uv;

void main() {
    vec2 xy = vertex_pos.xy;
    vec2 t = xy;
    if (flip == 1) {
        t.x = -t.x;
    }
    vec2 uv = 0.5 * t + 0.5;
    uv.x = uv.x * (1.0 - crop_right - crop_left) + crop_left;
    uv.y = uv.y * (1.0 - crop_up - crop_down) + crop_up;
    frag_uv = uv;
    vec2 fraction = vec2(1.0 - crop_left - crop_right, 1.0 - crop_up - crop_down);
    vec2 extent = vec2(size) * fraction;
    vec2 p = extent * 0.5 * (xy + 1.0);
    vec2 centre = 0.5 * extent;
    vec2 q = p - centre;
    float cr = cos(rotation);
    float sr = sin(rotation);
    p = vec2(q.x * cr - q.y * sr, q.x * sr + q.y * cr) + centre;
    vec2 viewSize = vec2(view_port_size);
    vec2 n = p / viewSize + vec2(top_left_corner - view_port_origin) / viewSize;
    n = n * 2.0 - 1.0;
    gl_Position = vec4(n.x, -n.y, 0.0, 1.0);
}
