// A moving, colourful noise pattern over the sphere (three octaves of simplex
// noise mapped to hue) with an optional flicker: random per-pixel noise whose
// amplitude follows a cosine of noise_frequency hertz in unscaled time.
in vec3 object_pos;

uniform float time;
uniform float speed;
uniform float noise_amount;    // percent
uniform float noise_frequency; // Hz

layout(location = 0) out vec4 color;

const float PI = 3.1415927;

vec2 gradient_hash(vec2 q) {
    q = vec2(dot(q, vec2(127.1, 311.7)), dot(q, vec2(269.5, 183.3)));
    return -1.0 + 2.0 * fract(sin(q) * 43758.5453123);
}

float simplex_noise(vec2 p) {
    const float K1 = 0.366025404;
    const float K2 = 0.211324865;
    vec2 i = floor(p + (p.x + p.y) * K1);
    vec2 a = p - i + (i.x + i.y) * K2;
    vec2 o = (a.x > a.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec2 b = a - o + K2;
    vec2 c = a - 1.0 + 2.0 * K2;
    vec3 h = max(0.5 - vec3(dot(a, a), dot(b, b), dot(c, c)), 0.0);
    vec3 n = h * h * h * h * vec3(dot(a, gradient_hash(i)), dot(b, gradient_hash(i + o)),
                                  dot(c, gradient_hash(i + 1.0)));
    return dot(n, vec3(70.0));
}

vec3 hsv_to_rgb(vec3 c) {
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

void main() {
    vec3 p = object_pos;
    float a = -atan(-p.x, -p.z) / (2.0 * PI) + 0.5;
    float e = 1.0 - acos(clamp(p.y, -1.0, 1.0)) / PI;
    float t = speed * time;
    float n = simplex_noise(vec2(2.0 * PI * a + 0.1 * sin(0.1 * t), PI * e + 0.1 * sin(0.1 * t))) +
              simplex_noise(vec2(5.0 * PI * a + 4.0 * t, 2.0 * PI * e + t)) +
              simplex_noise(vec2(10.0 * PI * a + 2.0 * t, 5.0 * PI * e + 2.0 * t));
    vec3 c = hsv_to_rgb(vec3(clamp(n, 0.0, 1.0), 0.9, 0.7));
    vec2 r = gradient_hash(vec2(a + t, e + t));
    float flicker = (cos(2.0 * PI * noise_frequency * time) * 0.5 + 0.5) * noise_amount * 0.004;
    color = vec4(c + flicker * vec3(r.x, r.y, r.x), 1.0);
}
