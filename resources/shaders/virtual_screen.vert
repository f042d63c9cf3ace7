// 2D video screen: the mesh (flat quad or arc, x -1..1) scaled to the cropped
// video's aspect ratio; the curvature's depth scales with the width.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform mat4 mvp;
uniform vec2 imageSize;
uniform vec2 screenSize;
uniform float crop_left;
uniform float crop_right;
uniform float crop_up;
uniform float crop_down;

out vec2 frag_uv;

void main() {
    float aw = (imageSize.x / imageSize.y) * (1.0 - crop_left - crop_right);
    float ah = 1.0 - crop_up - crop_down;
    vec3 p = vertex_pos * vec3(aw, ah * screenSize.x / screenSize.y, aw);
    gl_Position = mvp * vec4(p, 1.0);
    frag_uv = vertex_uv;
}
