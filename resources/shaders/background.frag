// The neutral backdrop: dark grey, brighter upwards, a light band at the
// horizon and a faint noise against banding.
in vec3 cube_coord;

layout(location = 0) out vec4 color;

void main() {
    const float PI = 3.14159;
    const float E = 2.7182818284590452353602874713527;
    const float G = E + 100.0;
    vec3 n = normalize(cube_coord);
    float pitch = asin(n.y);
    float horizon = 0.4 * pow(1.0 - abs(pitch / PI), 20.0);
    vec2 r = G * sin(G * n.xy);
    float noise = fract(r.x * r.y * (1.0 + n.x));
    float c = 0.21 * clamp(0.3 * pitch / PI + 0.5 + horizon, 0.0, 1.0) + 0.005 * (noise - 0.5);
    color = vec4(0.12, 0.12, 0.12, 1.0) + vec4(1.02 * c, c, c / 1.02, 1.0);
}
