// Fragment stage of custom ImDraw shaders. The caller's code replaces the
// marker line below and must define `vec4 frag(Params p)`; it may declare
// further functions and uniforms before it. The result is written premultiplied.
in vec4 fragment_pos;
in vec2 fragment_uv;
in vec4 fragment_color;

layout(location = 0) out vec4 color;

uniform sampler2D tex;
uniform int use_tex;
uniform sampler2D back_tex;
uniform int use_back_tex;
uniform vec4 tint;
uniform float time;

struct Params {
    vec4 tint;
    vec4 vertex_color;
    vec4 texture_color;
    vec4 back_color;
    vec3 pos;
    vec2 uv;
    float time;
};

%CODE%

void main() {
    vec3 pos = fragment_pos.xyz / fragment_pos.w;
    vec4 texture_color = use_tex == 1 ? texture(tex, fragment_uv) : vec4(1.0);
    vec4 back_color = use_back_tex == 1 ? texture(back_tex, 0.5 * pos.xy + 0.5) : vec4(1.0);
    Params params = Params(tint, fragment_color, texture_color, back_color, pos, fragment_uv, time);
    vec4 c = frag(params);
    color = vec4(c.rgb * c.a, c.a);
}
