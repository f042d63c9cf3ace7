// Lines fade out 15 m from the first-person position; alpha 0 with
// One/OneMinusSrcAlpha blending makes them add light.
in vec3 frag_pos;

uniform vec4 line_color;
uniform vec3 camera_pos;

layout(location = 0) out vec4 color;

void main() {
    float d = length(camera_pos.xz - frag_pos.xz);
    float blending = smoothstep(15.0, 0.0, d);
    color = blending * blending * line_color;
}
