// One direction of a separable median: the per-channel median of nine taps
// by a fixed network of compare-exchanges (each step drops a minimum and a maximum).
in vec2 frag_uv;
layout(location = 0) out vec3 color;

uniform sampler2D tex;
uniform vec2 direction;

#define s2(a, b) { vec3 temp = a; a = min(a, b); b = max(temp, b); }
#define mn3(a, b, c) s2(a, b); s2(a, c);
#define mx3(a, b, c) s2(b, c); s2(a, c);
#define mnmx3(a, b, c) mx3(a, b, c); s2(a, b);
#define mnmx4(a, b, c, d) s2(a, b); s2(c, d); s2(a, c); s2(b, d);
#define mnmx5(a, b, c, d, e) s2(a, b); s2(c, d); mn3(a, c, e); mx3(b, d, e);
#define mnmx6(a, b, c, d, e, f) s2(a, d); s2(b, e); s2(c, f); mn3(a, b, c); mx3(d, e, f);

void main() {
    vec2 texel = direction * (1.0 / vec2(textureSize(tex, 0)));
    vec3 data[9];
    for (int i = -4; i <= 4; ++i) {
        data[i + 4] = texture(tex, frag_uv + texel * float(i)).rgb;
    }
    mnmx6(data[0], data[1], data[2], data[3], data[4], data[5]);
    mnmx5(data[1], data[2], data[3], data[4], data[6]);
    mnmx4(data[2], data[3], data[4], data[7]);
    mnmx3(data[3], data[4], data[8]);
    color = data[4];
}
