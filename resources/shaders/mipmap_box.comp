// Box-filtered mip levels: each invocation owns a 32 x 32 block of the source
// level and writes up to five levels below it (16 x 16 down to 1 x 1 of that
// block), each texel the average of the 2 x 2 texels above it rounded to 8
// bits, as the level above holds them. No shared memory and no barriers: the
// blocks are independent, which keeps the software renderer to one dispatch
// per five levels. Level sizes halve rounding down (never below 1), so a
// texel inside a level reads only texels inside the level above, except
// along a side that has come down to 1 texel (see weight()).
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D src_tex;
layout(rgba8, binding = 0) writeonly uniform image2D level1;
layout(rgba8, binding = 1) writeonly uniform image2D level2;
layout(rgba8, binding = 2) writeonly uniform image2D level3;
layout(rgba8, binding = 3) writeonly uniform image2D level4;
layout(rgba8, binding = 4) writeonly uniform image2D level5;

uniform ivec2 src_size; // size of src_tex
uniform int levels;     // levels written, 1..5

vec4 unorm8(vec4 v) {
    return round(v * 255.0) / 255.0;
}

// The source is level 0 of what is bound (a view of the chain's level for
// the later dispatches): a literal level keeps the software renderer's
// fetches several times faster than a level from a uniform.
vec4 fetch(ivec2 p) {
    return texelFetch(src_tex, min(p, src_size - 1), 0);
}

// The weight of the child d (0 or 1 per axis) of a texel of level k + 1 when
// the 2 x 2 of level k above it is summed. Where a side of level k has come
// down to 1 texel the child past it does not exist: the edge texel counts
// twice, as the reference box filter clamps. Elsewhere children past a
// level's edge come only from blocks at the edge of the picture, under
// parents past the edge too, whose stores the image unit drops.
float weight(ivec2 d, int k) {
    const ivec2 size = max(src_size >> k, ivec2(1));
    const float wx = size.x == 1 ? (d.x == 0 ? 2.0 : 0.0) : 1.0;
    const float wy = size.y == 1 ? (d.y == 0 ? 2.0 : 0.0) : 1.0;
    return wx * wy;
}

void main() {
    const ivec2 block = ivec2(gl_GlobalInvocationID.xy);
    vec4 sum5 = vec4(0.0);
    for (int i4 = 0; i4 < 4; ++i4) {
        const ivec2 d4 = ivec2(i4 & 1, i4 >> 1);
        const ivec2 p4 = block * 2 + d4;
        vec4 sum4 = vec4(0.0);
        for (int i3 = 0; i3 < 4; ++i3) {
            const ivec2 d3 = ivec2(i3 & 1, i3 >> 1);
            const ivec2 p3 = p4 * 2 + d3;
            vec4 sum3 = vec4(0.0);
            for (int i2 = 0; i2 < 4; ++i2) {
                const ivec2 d2 = ivec2(i2 & 1, i2 >> 1);
                const ivec2 p2 = p3 * 2 + d2;
                vec4 sum2 = vec4(0.0);
                for (int i1 = 0; i1 < 4; ++i1) {
                    const ivec2 d1 = ivec2(i1 & 1, i1 >> 1);
                    const ivec2 p1 = p2 * 2 + d1;
                    const ivec2 p0 = p1 * 2;
                    const vec4 v1 = unorm8(0.25 * (fetch(p0) + fetch(p0 + ivec2(1, 0)) + fetch(p0 + ivec2(0, 1)) +
                                                   fetch(p0 + ivec2(1, 1))));
                    imageStore(level1, p1, v1);
                    sum2 += weight(d1, 1) * v1;
                }
                const vec4 v2 = unorm8(0.25 * sum2);
                if (levels >= 2) {
                    imageStore(level2, p2, v2);
                }
                sum3 += weight(d2, 2) * v2;
            }
            const vec4 v3 = unorm8(0.25 * sum3);
            if (levels >= 3) {
                imageStore(level3, p3, v3);
            }
            sum4 += weight(d3, 3) * v3;
        }
        const vec4 v4 = unorm8(0.25 * sum4);
        if (levels >= 4) {
            imageStore(level4, p4, v4);
        }
        sum5 += weight(d4, 4) * v4;
    }
    if (levels >= 5) {
        imageStore(level5, block, unorm8(0.25 * sum5));
    }
}
