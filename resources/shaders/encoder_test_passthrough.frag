// Encoder test, plasma generator: animated coloured 2D simplex noise with an
// adjustable grain, a picture that is hard to compress.
in vec2 uv;

uniform float time;
uniform float speed;
uniform float noise_amount;
uniform float noise_frequency;

layout(location = 0) out vec4 color;

const float PI = 3.14159265358979;

vec2 hash(vec2 p) {
    p = vec2(dot(p, vec2(127.1, 311.7)), dot(p, vec2(269.5, 183.3)));
    return -1.0 + 2.0 * fract(sin(p) * 43758.5453123);
}

float simplex(vec2 p) {
    const float K1 = 0.366025404; // (sqrt(3) - 1) / 2
    const float K2 = 0.211324865; // (3 - sqrt(3)) / 6
    vec2 i = floor(p + (p.x + p.y) * K1);
    vec2 a = p - i + (i.x + i.y) * K2;
    vec2 o = (a.x > a.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec2 b = a - o + K2;
    vec2 c = a - 1.0 + 2.0 * K2;
    vec3 h = max(0.5 - vec3(dot(a, a), dot(b, b), dot(c, c)), 0.0);
    vec3 n = h * h * h * h * vec3(dot(a, hash(i)), dot(b, hash(i + o)), dot(c, hash(i + 1.0)));
    return dot(n, vec3(70.0));
}

vec3 hsv_to_rgb(vec3 c) {
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}

void main() {
    float t = speed * time;
    float n = simplex(vec2(2.0 * PI * uv.x + 0.1 * sin(0.1 * t), PI * uv.y + 0.1 * sin(0.1 * t)));
    n += simplex(vec2(5.0 * PI * uv.x + 4.0 * t, 2.0 * PI * uv.y + t));
    n += simplex(vec2(10.0 * PI * uv.x + 2.0 * t, 5.0 * PI * uv.y + 2.0 * t));
    vec3 rgb = hsv_to_rgb(vec3(clamp(n, 0.0, 1.0), 0.9, 0.7));
    vec2 r = hash(vec2(uv.x + t, uv.y + t));
    float grain = (cos(2.0 * PI * noise_frequency * time) * 0.5 + 0.5) * noise_amount * 0.004;
    color = vec4(rgb + grain * vec3(r.x, r.y, r.x), 1.0);
}
