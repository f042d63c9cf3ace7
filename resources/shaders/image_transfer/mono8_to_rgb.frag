// 8-bit grey, as grey (color_mode 0) or through the heat ramp (1).
uniform sampler2D tex;
uniform int color_mode;
layout(location = 0) out vec4 color;
vec3 heat(float y) {
    const vec3 ramp[5] = vec3[5](vec3(0.0), vec3(141.0 / 255.0, 0.0, 159.0 / 255.0), vec3(1.0, 190.0 / 255.0, 0.0),
                                 vec3(1.0, 1.0, 0.5), vec3(1.0));
    float s = clamp(y, 0.0, 1.0) * 4.0;
    int i = min(int(floor(s)), 3);
    return mix(ramp[i], ramp[i + 1], s - float(i));
}
void main() {
    float y = texelFetch(tex, ivec2(gl_FragCoord.xy), 0).r;
    color = vec4(color_mode == 1 ? heat(y) : vec3(y), 1.0);
}
