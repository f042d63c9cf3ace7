// OBJ model: the texture plus faceted shading against a fixed direction in
// clip space (light-independent), opaque.
in vec3 frag_clip;
in vec2 frag_uv;

uniform sampler2D tex;

out vec4 out_color;

void main() {
    vec3 n = normalize(cross(dFdx(frag_clip), dFdy(frag_clip)));
    vec3 l = normalize(vec3(1.0, 0.0, 1.0) - frag_clip);
    float d = dot(n, l) / 2.0;
    vec3 c = texture(tex, frag_uv).rgb;
    out_color = vec4(c + d, 1.0);
}
