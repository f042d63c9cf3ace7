// Diffuse irradiance: the environment over the hemisphere around the normal,
// weighted by cos(theta) sin(theta), 13 x 4 samples; the environment holds
// world direction d at cube coordinate (d.x, -d.y, -d.z).
#define PROBE_PI 3.14159

in vec3 cube_coord;

uniform samplerCube environment_cube_tex;

layout(location = 0) out vec4 out_color;

void main() {
    vec3 n = normalize(cube_coord);
    n = vec3(n.x, -n.y, -n.z);
    vec3 right = normalize(cross(vec3(0.0, 1.0, 0.0), n));
    vec3 up = cross(n, right);
    float delta = (PROBE_PI - 0.001) / 6.0;
    vec3 sum = vec3(0.0);
    float samples = 0.0;
    for (float phi = 0.0; phi <= 2.0 * PROBE_PI; phi += delta) {
        for (float theta = 0.0; theta <= 0.5 * PROBE_PI; theta += delta) {
            vec3 d = sin(theta) * cos(phi) * right + sin(theta) * sin(phi) * up + cos(theta) * n;
            sum += texture(environment_cube_tex, d).rgb * cos(theta) * sin(theta);
            samples += 1.0;
        }
    }
    out_color = vec4(PROBE_PI * sum / samples, 1.0);
}
