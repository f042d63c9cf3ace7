// An equirectangular picture on the sphere: longitude from the direction
// (u 0.5 straight ahead, -z), latitude from its height (the picture's top row
// straight up). The picture is stored first row first, so v counts downwards.
in vec3 object_pos;

uniform sampler2D tex;

layout(location = 0) out vec4 color;

const float PI = 3.14159265359;

void main() {
    vec3 n = normalize(object_pos);
    float u = -atan(-n.x, -n.z) / (2.0 * PI) + 0.5;
    float v = acos(clamp(n.y, -1.0, 1.0)) / PI;
    vec4 c = texture(tex, vec2(u, v));
    color = vec4(c.rgb * c.a, c.a);
}
