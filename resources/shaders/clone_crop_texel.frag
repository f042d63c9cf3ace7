// Remote streamer captures: one rectangle of the packed frame, sampled
// bilinearly without reading texels outside it. crop = (y0, y1, x0, x1) in
// texels (x1, y1 exclusive). With an edge width above 0 the picture fades out
// towards the rectangle's borders (premultiplied alpha).
in vec2 uv;

uniform sampler2D src_tex;
uniform ivec4 crop;
uniform int edge_blend_width;

layout(location = 0) out vec4 color;

vec3 fetch(ivec2 t) {
    t = clamp(t, ivec2(crop.z, crop.x), ivec2(crop.w - 1, crop.y - 1));
    return texelFetch(src_tex, t, 0).rgb;
}

void main() {
    vec2 p = vec2(uv.x * float(crop.w - crop.z) + float(crop.z) - 0.5,
                  uv.y * float(crop.y - crop.x) + float(crop.x) - 0.5);
    ivec2 t = ivec2(floor(p));
    vec2 f = p - vec2(t);
    vec3 top = mix(fetch(t), fetch(t + ivec2(1, 0)), f.x);
    vec3 bottom = mix(fetch(t + ivec2(0, 1)), fetch(t + ivec2(1, 1)), f.x);
    vec3 rgb = mix(top, bottom, f.y);
    float blend = 1.0;
    if (edge_blend_width > 0) {
        ivec2 c = clamp(t, ivec2(crop.z, crop.x), ivec2(crop.w - 1, crop.y - 1));
        int d = min(min(c.x - crop.z, crop.w - 1 - c.x), min(c.y - crop.x, crop.y - 1 - c.y));
        blend = clamp(float(d) / float(edge_blend_width), 0.0, 1.0);
    }
    color = vec4(rgb * blend, blend);
}
