// glTF model: metallic-roughness shading with up to 10 lights, optional
// environment lighting, distance fog and world-space noise (both chosen by
// defines), premultiplied alpha out.
in vec3 frag_position;
in vec2 frag_uv;
in vec3 frag_normal;
in mat3 frag_tbn;

out vec4 out_color;

#define MAX_LIGHTS 10
#define M_PI 3.14159
#define GAMMA 2.2

uniform int light_count;
uniform int light_types[MAX_LIGHTS];
uniform vec3 light_positions[MAX_LIGHTS];
uniform vec3 light_directions[MAX_LIGHTS];
uniform vec3 light_colors[MAX_LIGHTS];
uniform float light_intensities[MAX_LIGHTS];
uniform float light_ranges[MAX_LIGHTS];
uniform float light_spot_inner_cos[MAX_LIGHTS];
uniform float light_spot_outer_cos[MAX_LIGHTS];
uniform vec3 camera_position;

uniform vec4 base_color_factor;
uniform float metallic_factor;
uniform float roughness_factor;
uniform int material_alpha_mode_mask;
uniform float material_alpha_cutoff;
uniform int material_alpha_mode_opaque;
uniform int material_unlit;
uniform int has_mesh_tangents;

uniform int has_normal_tex;
uniform sampler2D normal_tex;
uniform vec2 normal_tex_offset;
uniform vec2 normal_tex_scale;
uniform float normal_tex_rotation;
uniform int has_occlusion_tex;
uniform sampler2D occlusion_tex;
uniform float occlusion_strength;
uniform int has_emissive_tex;
uniform sampler2D emissive_tex;
uniform vec3 emissive_factor;
uniform int has_base_color_tex;
uniform sampler2D base_color_tex;
uniform vec2 base_color_tex_offset;
uniform vec2 base_color_tex_scale;
uniform float base_color_tex_rotation;
uniform int has_metallic_roughness_tex;
uniform sampler2D metallic_roughness_tex;
uniform vec2 metallic_roughness_tex_offset;
uniform vec2 metallic_roughness_tex_scale;
uniform float metallic_roughness_tex_rotation;
uniform int has_environment_lighting;
uniform samplerCube diffuse_irradiance_cube_tex;
uniform samplerCube environment_cube_tex;
uniform sampler2D brdf_lut;

#if USE_DISTANCE_FOG
uniform vec3 view_pos;
uniform vec4 fog_color;
uniform float fog_start;
uniform float fog_end;
#endif

#if USE_WORLD_SPACE_NOISE
uniform float world_space_noise_strength_0;
uniform float world_space_noise_strength_1;
uniform float world_space_noise_strength_2;
uniform float world_space_noise_scale_1;
uniform float world_space_noise_scale_2;

float wsn_hash(float n) { return fract(sin(n) * 10000.0); }
float wsn_noise(vec3 x) {
    const vec3 step = vec3(110.0, 241.0, 171.0);
    vec3 i = floor(x);
    vec3 f = fract(x);
    float n = dot(i, step);
    vec3 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(mix(wsn_hash(n + dot(step, vec3(0, 0, 0))), wsn_hash(n + dot(step, vec3(1, 0, 0))), u.x),
                   mix(wsn_hash(n + dot(step, vec3(0, 1, 0))), wsn_hash(n + dot(step, vec3(1, 1, 0))), u.x), u.y),
               mix(mix(wsn_hash(n + dot(step, vec3(0, 0, 1))), wsn_hash(n + dot(step, vec3(1, 0, 1))), u.x),
                   mix(wsn_hash(n + dot(step, vec3(0, 1, 1))), wsn_hash(n + dot(step, vec3(1, 1, 1))), u.x), u.y),
               u.z);
}
float wsn_fbm(vec3 p) {
    float sum = 0.0;
    float a = 0.5;
    for (int k = 0; k < 5; ++k) {
        sum += wsn_noise(p / a) * a;
        a *= 0.5;
    }
    return sum;
}
float wsn(vec3 s) { return wsn_fbm(s + 0.5 * vec3(wsn_noise(2.0 * s))) - 0.1 * wsn_fbm(40.0 * s); }
vec3 apply_world_space_noise(vec3 color, vec3 p) {
    float n = clamp(world_space_noise_strength_1 * wsn(world_space_noise_scale_1 * p) +
                        world_space_noise_strength_2 * wsn(world_space_noise_scale_2 * p),
                    0.0, 1.0);
    return color + world_space_noise_strength_0 * n - world_space_noise_strength_0 / 2.0;
}
#endif

vec4 srgb_to_linear(vec4 c) { return vec4(pow(c.rgb, vec3(GAMMA)), c.a); }
vec3 gamma_correct(vec3 c) { return pow(c, vec3(1.0 / GAMMA)); }

vec2 uv_transform(vec2 uv, vec2 offset, vec2 scale, float rotation) {
    mat3 t = mat3(1, 0, 0, 0, 1, 0, offset.x, offset.y, 1);
    mat3 r = mat3(cos(rotation), sin(rotation), 0, -sin(rotation), cos(rotation), 0, 0, 0, 1);
    mat3 s = mat3(scale.x, 0, 0, 0, scale.y, 0, 0, 0, 1);
    return (t * r * s * vec3(uv, 1.0)).xy;
}

float range_attenuation(float d, float r) {
    if (r < 0.0) {
        return 1.0;
    }
    return max(min(1.0 - pow(d / r, 4.0), 1.0), 0.0) / (d * d);
}

void main() {
    vec4 base = base_color_factor;
    if (has_base_color_tex == 1) {
        vec2 uv = uv_transform(frag_uv, base_color_tex_offset, base_color_tex_scale, base_color_tex_rotation);
        base *= srgb_to_linear(texture(base_color_tex, uv));
    }
    float roughness = roughness_factor;
    float metallic = metallic_factor;
    if (has_metallic_roughness_tex == 1) {
        vec2 uv = uv_transform(frag_uv, metallic_roughness_tex_offset, metallic_roughness_tex_scale,
                               metallic_roughness_tex_rotation);
        vec4 mr = texture(metallic_roughness_tex, uv);
        roughness *= mr.g;
        metallic *= mr.b;
    }
    float alpha = base.a;
    if (material_alpha_mode_mask == 1) {
        if (alpha < material_alpha_cutoff) {
            discard;
        }
        alpha = 1.0;
    }
    if (material_alpha_mode_opaque == 1) {
        alpha = 1.0;
    }
    if (material_unlit == 1) {
        out_color = vec4(gamma_correct(base.rgb) * alpha, alpha);
        return;
    }
    const float f0 = 0.04;
    vec3 diffuse_color = base.rgb * (1.0 - f0) * (1.0 - metallic);
    vec3 specular_color = mix(vec3(f0), base.rgb, metallic);
    roughness = clamp(roughness, 0.0, 1.0);
    metallic = clamp(metallic, 0.0, 1.0);
    float a = roughness * roughness;
    vec3 r0 = specular_color;
    vec3 r90 = vec3(clamp(50.0 * max(max(r0.r, r0.g), r0.b), 0.0, 1.0));

    vec3 n;
    vec2 normal_uv = uv_transform(frag_uv, normal_tex_offset, normal_tex_scale, normal_tex_rotation);
    if (has_mesh_tangents == 0) {
        if (has_normal_tex == 1) {
            vec3 q1 = dFdx(frag_position);
            vec3 q2 = dFdy(frag_position);
            vec2 st1 = dFdx(normal_uv);
            vec2 st2 = dFdy(normal_uv);
            vec3 t = normalize(q1 * st2.t - q2 * st1.t);
            vec3 b = normalize(-q1 * st2.s + q2 * st1.s);
            mat3 tbn = mat3(t, b, normalize(frag_normal));
            n = tbn * (2.0 * texture(normal_tex, normal_uv).rgb - 1.0);
        } else {
            n = normalize(frag_normal);
        }
    } else if (has_normal_tex == 1) {
        n = normalize(frag_tbn * (2.0 * texture(normal_tex, normal_uv).rgb - 1.0));
    } else {
        n = normalize(frag_tbn[2]);
    }

    vec3 v = normalize(camera_position - frag_position);
    vec3 color = vec3(0.0);
    for (int i = 0; i < light_count && i < MAX_LIGHTS; ++i) {
        vec3 l;
        float attenuation = 1.0;
        if (light_types[i] == 0) {
            l = -light_directions[i];
        } else {
            l = light_positions[i] - frag_position;
            attenuation = range_attenuation(length(l), light_ranges[i]);
            if (light_types[i] == 2) {
                float c = dot(normalize(light_directions[i]), normalize(-l));
                attenuation *= c <= light_spot_outer_cos[i] ? 0.0
                             : c >= light_spot_inner_cos[i] ? 1.0
                                                             : smoothstep(light_spot_outer_cos[i], light_spot_inner_cos[i], c);
            }
        }
        l = normalize(l);
        vec3 h = normalize(l + v);
        float n_dot_l = clamp(dot(n, l), 0.0, 1.0);
        float n_dot_v = clamp(dot(n, v), 0.0, 1.0);
        float n_dot_h = clamp(dot(n, h), 0.0, 1.0);
        float v_dot_h = clamp(dot(v, h), 0.0, 1.0);
        if (n_dot_l > 0.0 || n_dot_v > 0.0) {
            vec3 f = r0 + (r90 - r0) * pow(1.0 - v_dot_h, 5.0);
            float a2 = a * a;
            float sum = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2) + n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
            float visibility = sum > 0.0 ? 0.5 / sum : 0.0;
            float fd = (n_dot_h * a2 - n_dot_h) * n_dot_h + 1.0;
            float d = a2 / (M_PI * fd * fd);
            vec3 contribution = n_dot_l * ((1.0 - f) * diffuse_color / M_PI + f * visibility * d);
            color += contribution * light_intensities[i] * light_colors[i] * attenuation;
        }
    }
    if (has_environment_lighting == 1) {
        vec3 diffuse = srgb_to_linear(texture(diffuse_irradiance_cube_tex, vec3(n.x, -n.y, -n.z))).rgb * diffuse_color;
        float n_dot_v = clamp(dot(n, v), 0.0, 1.0);
        vec3 brdf = texture(brdf_lut, vec2(n_dot_v, -roughness)).rgb;
        vec3 r = normalize(reflect(-v, n));
        vec3 specular_sample = texture(environment_cube_tex, vec3(r.x, -r.y, -r.z)).rgb;
        specular_sample = pow(mix(specular_sample, diffuse, roughness), vec3(GAMMA));
        color += diffuse + specular_sample * (specular_color * brdf.r + brdf.g);
    }
    if (has_occlusion_tex == 1) {
        float ao = texture(occlusion_tex, frag_uv).r;
        color = mix(color, color * ao, 1.01 * occlusion_strength);
        color = mix(color, color * ao, occlusion_strength);
    }
    if (has_emissive_tex == 1) {
        color += srgb_to_linear(texture(emissive_tex, frag_uv)).rgb * emissive_factor;
    }
    vec3 out_rgb = gamma_correct(color);
#if USE_DISTANCE_FOG
    float fog = clamp((fog_end - length(frag_position - view_pos)) / (fog_end - fog_start), 0.0, 1.0);
    out_rgb = mix(fog_color.rgb, out_rgb, fog);
    alpha = mix(fog_color.a, alpha, fog);
#endif
    out_rgb *= alpha;
#if USE_WORLD_SPACE_NOISE
    out_rgb = apply_world_space_noise(out_rgb, frag_position);
#endif
    out_color = vec4(out_rgb, alpha);
}
