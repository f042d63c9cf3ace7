// Read-back conversion: the source pixel of the mirrored row, channels as they are.
uniform sampler2D tex;
layout(location = 0) out vec4 color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    color = texelFetch(tex, ivec2(p.x, textureSize(tex, 0).y - 1 - p.y), 0);
}
