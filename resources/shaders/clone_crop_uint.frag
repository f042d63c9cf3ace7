// Clone capture, integer pictures: the nearest source texel of the cropped area.
in vec2 uv;

uniform usampler2D src_tex;
uniform vec4 crop;

layout(location = 0) out uvec4 color;

void main() {
    vec2 p = vec2(uv.x * (1.0 - crop.z - crop.w) + crop.z, uv.y * (1.0 - crop.x - crop.y) + crop.x);
    ivec2 size = textureSize(src_tex, 0);
    ivec2 t = clamp(ivec2(p * vec2(size)), ivec2(0), size - 1);
    color = texelFetch(src_tex, t, 0);
}
