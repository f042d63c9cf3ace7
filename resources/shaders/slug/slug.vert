// Glyph-curve text: one instance of a quad (positions -1..1, texture
// coordinates 0..1) per visible glyph, placed by its glyph record and the
// draw call record that the glyph names.
layout(location = 0) in vec3 vertex_pos;
layout(location = 1) in vec2 vertex_uv;

struct SlugGlyphData {
    vec4 localTransform; // half width, half height, centre x, centre y
    vec4 emBounds;       // minX, minY, maxX, maxY (em)
    ivec4 glyphData;     // band column, band row, max horizontal band, draw call << 8 | max vertical band
    vec4 bandTransform;  // em -> band coordinates
};

struct SlugDrawCall {
    mat4 vpModel;
    vec4 color;
};

layout(std430, binding = 0) readonly buffer GlyphBuffer {
    SlugGlyphData glyphs[];
};

layout(std430, binding = 1) readonly buffer DrawCallBuffer {
    SlugDrawCall drawCalls[];
};

layout(location = 0) out vec2 renderCoord;
layout(location = 1) flat out ivec4 glyphData;
layout(location = 2) flat out vec4 bandTransform;
layout(location = 3) flat out vec4 textColor;

void main() {
    SlugGlyphData g = glyphs[gl_InstanceID];
    uint drawCall = uint(g.glyphData.w) >> 8u;
    SlugDrawCall dc = drawCalls[drawCall];
    vec4 lt = g.localTransform;
    gl_Position = dc.vpModel * vec4(vertex_pos.x * lt.x + lt.z, vertex_pos.y * lt.y + lt.w, vertex_pos.z, 1.0);
    renderCoord = mix(g.emBounds.xy, g.emBounds.zw, vertex_uv);
    glyphData = ivec4(g.glyphData.xyz, g.glyphData.w & 0xFF);
    bandTransform = g.bandTransform;
    textColor = dc.color;
}
