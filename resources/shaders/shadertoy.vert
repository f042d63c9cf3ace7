// Encoder test, Shadertoy generator: pixel coordinates for the fetched code,
// rows counted from the top edge of the texture (the service's convention
// seen through this texture's orientation).
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

uniform vec3 iResolution;

out vec2 fragCoord;

void main() {
    fragCoord = vec2(vertex_uv.x * iResolution.x, (1.0 - vertex_uv.y) * iResolution.y);
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
