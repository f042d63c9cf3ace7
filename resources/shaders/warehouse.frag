// Encoder test, warehouse generator: a corridor of solid grid cells ray
// marched from each pixel (cell steps through a grid at twice the world
// scale), with wires along the walls, noise-textured walls, a floor and a
// ceiling lit at intervals, fog and a vignette; optionally the frame number in
// pure red at the top-right corner (3 by 5 cell digits, y upwards).
uniform vec3 iResolution;
uniform float iTime;
uniform vec3 look_dir;
uniform float noise_amount;
uniform vec3 position_in;
uniform float speed;
uniform float fov_factor;
uniform int iFrame;
uniform int show_frame_number;

layout(location = 0) out vec4 fragColor;

const int MAX_STEPS = 40;
const vec3 FOG = vec3(0.1);

float hash13(vec3 p) {
    p = fract(p * 0.1031);
    p += dot(p, p.yzx + 33.33);
    return fract((p.x + p.y) * p.z);
}

float value_noise(vec3 p) {
    vec3 i = floor(p);
    vec3 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(mix(hash13(i), hash13(i + vec3(1, 0, 0)), f.x),
                   mix(hash13(i + vec3(0, 1, 0)), hash13(i + vec3(1, 1, 0)), f.x), f.y),
               mix(mix(hash13(i + vec3(0, 0, 1)), hash13(i + vec3(1, 0, 1)), f.x),
                   mix(hash13(i + vec3(0, 1, 1)), hash13(i + vec3(1, 1, 1)), f.x), f.y),
               f.z);
}

// Grid cells (twice the world scale): walls beside the corridor, floor and
// ceiling, and a pillar every few cells along the walls.
bool solid(ivec3 c) {
    if (c.y <= -4 || c.y >= 3 || abs(c.x) >= 4) {
        return true;
    }
    return abs(c.x) == 3 && (abs(c.z) % 7) == 0;
}

vec3 shade(vec3 hit, vec3 normal) {
    float tex = 0.55 + 0.45 * value_noise(hit * 3.0) * value_noise(hit * 0.7 + 11.0);
    if (normal.y > 0.5) { // floor: pools of light under the lamps
        float lamp = pow(0.5 + 0.5 * cos(hit.z * 0.6), 4.0);
        return vec3(0.35, 0.33, 0.3) * tex + vec3(0.9, 0.8, 0.6) * lamp;
    }
    if (normal.y < -0.5) { // ceiling: light strips across the corridor
        float strip = step(0.8, fract(hit.z * 0.25));
        return vec3(0.25) * tex + vec3(1.0, 0.95, 0.8) * strip;
    }
    vec3 wall = vec3(0.45, 0.42, 0.4) * tex;
    float wire = smoothstep(0.06, 0.0, abs(fract(hit.y * 1.5) - 0.5)); // wires along the walls
    return mix(wall, vec3(0.05, 0.04, 0.03), wire);
}

bool digit_lit(vec2 fragCoord) {
    float scale = min(iResolution.x, iResolution.y) / 60.0;
    vec2 origin = vec2(iResolution.x - 33.0 * scale, iResolution.y - 7.0 * scale);
    ivec2 cell = ivec2(floor((fragCoord - origin) / scale));
    if (cell.y < 0 || cell.y > 4 || cell.x < 0 || cell.x > 30) {
        return false;
    }
    int masks[10] = int[10](31599, 9362, 29671, 29391, 23497, 31183, 31215, 29257, 31727, 31695);
    int number = max(iFrame, 0);
    for (int i = 0; i < 8; ++i) {
        if (i > 0 && number == 0) {
            break; // right-aligned: no leading zeros
        }
        int x = cell.x - (28 - 4 * i);
        if (x >= 0 && x <= 2) {
            int bit = (2 - x) + 3 * cell.y;
            return ((masks[number % 10] >> bit) & 1) == 1;
        }
        number /= 10;
    }
    return false;
}

void main() {
    vec2 fragCoord = gl_FragCoord.xy;
    vec2 uv = fragCoord / iResolution.xy;
    vec2 n = uv * 2.0 - 1.0;
    n.x *= iResolution.x / iResolution.y;
    float T = iTime + 100.0;

    vec3 pos = position_in + vec3(0.25, -0.743234 + pow(0.523, 0.37) * 0.01, T * speed);
    vec3 cw = look_dir;
    vec3 cu = normalize(cross(cw, vec3(0.0, 1.0, 0.0)));
    vec3 cv = normalize(cross(cu, cw));
    vec3 rd = normalize(mat3(cu, cv, cw) * vec3(n * 0.8 * (0.1 + fov_factor * 0.8), -0.6));

    vec3 ro = pos * 2.0;
    ivec3 cell = ivec3(floor(ro));
    vec3 delta = 1.0 / max(abs(rd), vec3(1e-6));
    ivec3 stepDir = ivec3(sign(rd));
    vec3 side = (sign(rd) * (vec3(cell) - ro) + sign(rd) * 0.5 + 0.5) * delta;
    vec3 mask = vec3(0.0);
    bool hit = false;
    for (int i = 0; i < MAX_STEPS; ++i) {
        if (solid(cell)) {
            hit = true;
            break;
        }
        mask = step(side.xyz, min(side.yzx, side.zxy));
        side += mask * delta;
        cell += ivec3(mask) * stepDir;
    }
    float tGrid = hit ? dot(side - delta, mask) : 1e4;
    float t = tGrid * 0.5;
    vec3 colour = FOG;
    if (hit) {
        vec3 hitPos = (ro + rd * tGrid) * 0.5;
        colour = shade(hitPos, -mask * vec3(stepDir));
    }
    float vignette = 1.0 - pow(distance(uv, vec2(0.5)), 2.0) * 0.5;
    vec3 k = vec3(0.011, 0.012, 0.015);
    vec3 c = 1.5 * mix(FOG, colour, exp(-t * t * k)) * vignette;
    c = c * 1.2 + 0.005 * hash13(vec3(fragCoord, T));
    c -= fract(sin(dot(n * T, vec2(12.9898, 78.233) * 2.0)) * 43758.5453) * noise_amount;
    fragColor = vec4(c, 1.0);

    if (show_frame_number != 0 && digit_lit(fragCoord)) {
        fragColor = vec4(1.0, 0.0, 0.0, 1.0);
    }
}
