// YCbCr (each 0..1) to RGB by colour format: 0 BT.601 limited, 1 BT.601 full,
// 2 BT.709 limited, 3 BT.709 full; any other value gives black.
vec3 ycbcr_to_rgb(vec3 ycbcr, int color_format) {
    const float o = 16.0 / 255.0;
    const float c = 128.0 / 255.0;
    vec3 rgb;
    if (color_format == 0) {
        vec3 v = ycbcr - vec3(o, c, c);
        rgb = vec3(1.164 * v.x + 1.596 * v.z, 1.164 * v.x - 0.392 * v.y - 0.813 * v.z, 1.164 * v.x + 2.017 * v.y);
    } else if (color_format == 1) {
        vec3 v = ycbcr - vec3(0.0, c, c);
        rgb = vec3(v.x + 1.400 * v.z, v.x - 0.343 * v.y - 0.711 * v.z, v.x + 1.765 * v.y);
    } else if (color_format == 2) {
        vec3 v = ycbcr - vec3(o, c, c);
        rgb = vec3(1.164 * v.x + 1.793 * v.z, 1.164 * v.x - 0.213 * v.y - 0.533 * v.z, 1.164 * v.x + 2.112 * v.y);
    } else if (color_format == 3) {
        vec3 v = ycbcr - vec3(0.0, c, c);
        rgb = vec3(v.x + 1.575 * v.z, v.x - 0.187 * v.y - 0.468 * v.z, v.x + 1.856 * v.y);
    } else {
        rgb = vec3(0.0);
    }
    return clamp(rgb, 0.0, 1.0);
}
