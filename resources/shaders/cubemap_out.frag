// 3 x 2 atlas of the cube, each cell upright as seen from the centre:
// bottom row +x, -x, -y (down); top row +y (up), -z (ahead), +z (behind).
#include "cubemap_flat_sample.glsl"

in vec2 image_pos;

layout(location = 0) out vec4 color;

void main() {
    vec2 cell = floor(vec2(min(image_pos.x * 3.0, 2.0), min(image_pos.y * 2.0, 1.0)));
    vec2 t = (image_pos * vec2(3.0, 2.0) - cell) * 2.0 - 1.0;
    int index = int(cell.y) * 3 + int(cell.x);
    vec3 d;
    if (index == 0) {
        d = vec3(1.0, t.y, t.x);
    } else if (index == 1) {
        d = vec3(-1.0, t.y, -t.x);
    } else if (index == 2) {
        d = vec3(t.x, -1.0, -t.y);
    } else if (index == 3) {
        d = vec3(t.x, 1.0, t.y);
    } else if (index == 4) {
        d = vec3(t.x, t.y, -1.0);
    } else {
        d = vec3(-t.x, t.y, 1.0);
    }
    color = vec4(sample_direction(normalize(d)).rgb, 1.0);
}
