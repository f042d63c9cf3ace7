// One workgroup per tile of 256 x 8 pixels. Each invocation sums four
// sampled pixels of its row (packUnorm4x8 of r, g, b, 0) for the current and
// the previous sample table; the tile's current sum becomes its signature,
// and the tile reports a change when the previous table's sum differs from
// the signature the previous dispatch stored.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Params { ivec2 size; };
layout(std430, binding = 1) readonly buffer CurrentTable { uint currentTable[256]; };
layout(std430, binding = 2) readonly buffer PreviousTable { uint previousTable[256]; };
layout(std430, binding = 3) writeonly buffer Result { uint result[]; };
layout(std430, binding = 4) readonly buffer PreviousSignatures { uint previousSignatures[]; };
layout(std430, binding = 5) writeonly buffer CurrentSignatures { uint currentSignatures[]; };

uniform sampler2D img;

shared uint sumCurrent;
shared uint sumPrevious;

uint sample_at(int column, int row) {
    if (column < size.x && row < size.y) {
        return packUnorm4x8(vec4(texelFetch(img, ivec2(column, row), 0).rgb, 0.0));
    }
    return 0u;
}

void main() {
    if (gl_LocalInvocationIndex == 0u) {
        sumCurrent = 0u;
        sumPrevious = 0u;
    }
    barrier();
    const int row = int(gl_GlobalInvocationID.y);
    const int tileStart = int(gl_WorkGroupID.x) * 256;
    uint localCurrent = 0u;
    uint localPrevious = 0u;
    for (uint i = 0u; i < 4u; ++i) {
        const uint slot = gl_LocalInvocationID.y * 32u + gl_LocalInvocationID.x * 4u + i;
        localCurrent += sample_at(tileStart + int(currentTable[slot]), row);
        localPrevious += sample_at(tileStart + int(previousTable[slot]), row);
    }
    atomicAdd(sumCurrent, localCurrent);
    atomicAdd(sumPrevious, localPrevious);
    barrier();
    if (gl_LocalInvocationIndex == 0u) {
        const uint idx = gl_WorkGroupID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x;
        currentSignatures[idx] = sumCurrent;
        result[idx] = sumPrevious != previousSignatures[idx] ? 1u : 0u;
    }
}
