// BGR bytes uploaded as RGB texels: swap red and blue.
uniform sampler2D tex;
layout(location = 0) out vec4 color;
void main() {
    color = vec4(texelFetch(tex, ivec2(gl_FragCoord.xy), 0).bgr, 1.0);
}
