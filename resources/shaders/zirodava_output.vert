// The encoded image fitted whole and centred into the window area, its aspect
// kept: texture coordinates outside 0..1 are the bars beside or above it.
layout(location = 0) in vec3 vertex_pos;

uniform vec2 image_size;
uniform vec2 screen_size;

out vec2 uv;

void main() {
    vec2 base = 0.5 * vertex_pos.xy + 0.5;
    float screenAspect = screen_size.x / screen_size.y;
    float imageAspect = image_size.x / image_size.y;
    vec2 scale = vec2(1.0, 1.0);
    if (screenAspect > imageAspect) {
        scale.x = screenAspect / imageAspect;
    } else {
        scale.y = imageAspect / screenAspect;
    }
    uv = (base - 0.5) * scale + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
