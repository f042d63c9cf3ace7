// As im_draw.frag, plus the pixel-id output (colour attachment 1, four u16):
// x bits 0-3 video source id, bits 4-8 remote streamer id, bit 15 valid;
// y, z sample coordinates 0..65535; w bit mask of the video sources present.
in vec2 fragment_uv;
in vec4 fragment_color;

uniform sampler2D tex;
uniform int use_tex;
uniform vec4 tint;
uniform int remote_zirodava_vp_id;
uniform int remote_zirodava_id;
uniform usampler2D video_placement_tex;
uniform int use_video_placement_tex;

layout(location = 0) out vec4 color;
layout(location = 1) out uvec4 pixelcoord;

// Kept in step with write_to_pixel_coord of the video renderers.
void write_to_pixel_coord(vec2 uv) {
    if (use_video_placement_tex == 1) {
        pixelcoord = texture(video_placement_tex, uv);
    } else if (remote_zirodava_vp_id > 0) {
        uint source = uint(remote_zirodava_vp_id - 1);
        pixelcoord.x = (source & 0xFu) | (uint(remote_zirodava_id) << 4) | (1u << 15);
        pixelcoord.y = uint(uv.x * 65535.0);
        pixelcoord.z = uint(uv.y * 65535.0);
        pixelcoord.w = 1u << source;
    }
}

void main() {
    vec4 texel = texture(tex, fragment_uv);
    vec4 c = use_tex == 1 ? fragment_color * texel : fragment_color;
    c *= tint;
    color = vec4(c.rgb * c.a, c.a);
    pixelcoord = uvec4(0u);
    write_to_pixel_coord(fragment_uv);
}
