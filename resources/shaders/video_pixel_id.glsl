// Video pixel-id output (second colour attachment, RGBA16UI) for the auto
// packer. VIDEO_NO videos. x: bits 0-3 source viewport, 4-8 remote streamer,
// bit 15 valid sample; y, z: sample position in 1/65535; w: presence mask.
uniform int remote_zirodava_vp_id[VIDEO_NO];
uniform int remote_zirodava_id;
uniform usampler2D pixel_tex[VIDEO_NO];
uniform int pixel_tex_allocated[VIDEO_NO];

layout(location = 1) out uvec4 pixel_id;

uvec4 video_pixel_id(vec2 uv, int index) {
    uvec4 id = uvec4(0u);
    if (pixel_tex_allocated[index] == 1) {
        return texture(pixel_tex[index], uv);
    }
    int owner = int(floor(gl_FragCoord.x + gl_FragCoord.y)) % VIDEO_NO;
    for (int i = 0; i < VIDEO_NO; ++i) {
        int vp = remote_zirodava_vp_id[i];
        if (vp <= 0) {
            continue;
        }
        if (i == index && owner == i) {
            id.x = uint((vp - 1) & 0xF) | 0x8000u;
            id.y = uint(clamp(uv.x, 0.0, 1.0) * 65535.0);
            id.z = uint(clamp(uv.y, 0.0, 1.0) * 65535.0);
        }
        id.x |= uint(remote_zirodava_id) << 4;
        id.w |= 1u << uint(vp - 1);
    }
    return id;
}
