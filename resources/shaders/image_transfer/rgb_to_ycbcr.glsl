// RGB (0..1) to YCbCr (0..1, offsets applied) by colour format: 0 BT.601
// limited, 1 BT.601 full, 2 BT.709 limited, 3 BT.709 full; others give 0.
vec3 rgb_to_ycbcr(vec3 c, int color_format) {
    const float o = 16.0 / 255.0;
    const float m = 128.0 / 255.0;
    if (color_format == 0) {
        vec3 v = vec3(0.257 * c.r + 0.504 * c.g + 0.098 * c.b, -0.148 * c.r - 0.291 * c.g + 0.439 * c.b,
                      0.439 * c.r - 0.368 * c.g - 0.071 * c.b) + vec3(o, m, m);
        return clamp(v, vec3(o), vec3(235.0 / 255.0, 240.0 / 255.0, 240.0 / 255.0));
    }
    if (color_format == 1) {
        vec3 v = vec3(0.299 * c.r + 0.587 * c.g + 0.114 * c.b, -0.169 * c.r - 0.331 * c.g + 0.500 * c.b,
                      0.500 * c.r - 0.419 * c.g - 0.081 * c.b) + vec3(0.0, m, m);
        return clamp(v, 0.0, 1.0);
    }
    if (color_format == 2) {
        vec3 v = vec3(0.183 * c.r + 0.614 * c.g + 0.062 * c.b, -0.101 * c.r - 0.339 * c.g + 0.439 * c.b,
                      0.439 * c.r - 0.399 * c.g - 0.040 * c.b) + vec3(o, m, m);
        return clamp(v, vec3(o), vec3(235.0 / 255.0, 240.0 / 255.0, 240.0 / 255.0));
    }
    if (color_format == 3) {
        vec3 v = vec3(0.213 * c.r + 0.715 * c.g + 0.072 * c.b, -0.115 * c.r - 0.385 * c.g + 0.500 * c.b,
                      0.500 * c.r - 0.454 * c.g - 0.046 * c.b) + vec3(0.0, m, m);
        return clamp(v, 0.0, 1.0);
    }
    return vec3(0.0);
}
