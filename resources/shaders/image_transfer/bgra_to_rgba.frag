// BGRA bytes uploaded as RGBA texels.
uniform sampler2D tex;
layout(location = 0) out vec4 color;
void main() {
    color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0).bgra;
}
