/*
 * Uploads the vertex data of a fixed mesh to GPU buffers and draws it, with one class per set of
 * attributes. A constructor derives the vertex count from the positions and uploads its arrays,
 * but it does not touch a vertex array. attachBuffers must therefore run on a vertex array before
 * that array is drawn. draw and drawInstanced wrap the class's own draw call in the shader's bind
 * and unbind, and the triangle classes pass their primitive and count on to two shared static
 * helpers.
 */
#include "graphics/mesh/mesh_handle.h"

#include "graphics/shader/shader.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// The shader is bound first so that its program, textures and uniforms are in place when the
// virtual drawVertices issues the draw call. unbind has to follow, since it hands back the texture
// and image units that bind took.
void MeshHandleBase::draw(Shader& shader) {
    shader.bind();
    drawVertices(vertexArray);
    shader.unbind();
}

void MeshHandleBase::drawInstanced(Shader& shader, i32 instances) {
    shader.bind();
    drawVerticesInstanced(vertexArray, instances);
    shader.unbind();
}

// Vao's draw functions are static and are given no vertex array, so they act on the one bound
// here. The primitive decides how the same count is read: 6 vertices are 2 separate triangles as
// Triangles, but 4 connected ones as TriangleStrip.
static void draw_primitive(Vao& vao, MeshPrimitive primitive, i32 count) {
    vao.bind();
    switch (primitive) {
    case MeshPrimitive::Triangles:
        Vao::drawTriangles(count);
        break;
    case MeshPrimitive::TriangleStrip:
        Vao::drawTriangleStrip(count);
        break;
    default:
        if (static_cast<i32>(primitive) == 2) {
            dump_core_and_abort("Illegal enum value");
        }
        break; // larger values draw nothing
    }
    vao.unbind();
}

// Instanced twin of draw_primitive: count is still the vertices of one instance, not the total. A
// new primitive needs a case in both switches.
static void draw_primitive_instanced(Vao& vao, MeshPrimitive primitive, i32 count, i32 instances) {
    vao.bind();
    switch (primitive) {
    case MeshPrimitive::Triangles:
        Vao::drawTrianglesInstanced(count, instances);
        break;
    case MeshPrimitive::TriangleStrip:
        Vao::drawTriangleStripInstanced(count, instances);
        break;
    default:
        if (static_cast<i32>(primitive) == 2) {
            dump_core_and_abort("Illegal enum value");
        }
        break;
    }
    vao.unbind();
}

// --- Lines ---

MeshHandleLines::MeshHandleLines(Slice<const r32> positions) {
    // Three floats make a vertex, and the division rounds down: 24 floats give 8 vertices.
    vertexCount = positions.count / 3;
    positionBuffer.uploadStatic(positions.data, positions.count);
}

void MeshHandleLines::attachBuffers(Vao& vao) {
    // Attribute 0 has 3 components; 12 is the byte size of one position, 3 floats of 4 bytes.
    vao.setAttribute(positionBuffer, 0, 3, 0, 12);
}

void MeshHandleLines::drawVertices(Vao& vao) {
    vao.bind();
    Vao::drawLines(vertexCount);
    vao.unbind();
}

void MeshHandleLines::drawVerticesInstanced(Vao& vao, i32 instances) {
    vao.bind();
    Vao::drawLinesInstanced(vertexCount, instances);
    vao.unbind();
}

// --- Positions ---

MeshHandleVert::MeshHandleVert(Slice<const r32> positions, MeshPrimitive p) : primitive(p) {
    vertexCount = positions.count / 3;
    positionBuffer.uploadStatic(positions.data, positions.count);
}

void MeshHandleVert::attachBuffers(Vao& vao) {
    vao.setAttribute(positionBuffer, 0, 3, 0, 12);
}
void MeshHandleVert::drawVertices(Vao& vao) {
    draw_primitive(vao, primitive, vertexCount);
}
void MeshHandleVert::drawVerticesInstanced(Vao& vao, i32 n) {
    draw_primitive_instanced(vao, primitive, vertexCount, n);
}

// --- Positions + texture coordinates ---

MeshHandleVertTex::MeshHandleVertTex(Slice<const r32> positions, Slice<const r32> texCoords, MeshPrimitive p)
    : primitive(p) {
    // Both sides are vertex counts: 12 position floats and 8 texture coordinate floats each give
    // 4. Drawing takes its count from the positions alone, so a shorter second array would be read
    // past its end.
    KAVO_ASSERT(positions.count / 3 == texCoords.count / 2);
    vertexCount = positions.count / 3;
    positionBuffer.uploadStatic(positions.data, positions.count);
    texCoordBuffer.uploadStatic(texCoords.data, texCoords.count);
}

void MeshHandleVertTex::attachBuffers(Vao& vao) {
    vao.setAttribute(positionBuffer, 0, 3, 0, 12);
    vao.setAttribute(texCoordBuffer, 1, 2, 0, 8);
}
void MeshHandleVertTex::drawVertices(Vao& vao) {
    draw_primitive(vao, primitive, vertexCount);
}
void MeshHandleVertTex::drawVerticesInstanced(Vao& vao, i32 n) {
    draw_primitive_instanced(vao, primitive, vertexCount, n);
}

// --- Positions, texture coordinates, normals, tangents ---

MeshHandleVertTexNormTang::MeshHandleVertTexNormTang(Slice<const r32> positions, Slice<const r32> texCoords,
                                                     Slice<const r32> normals, Slice<const r32> tangents,
                                                     MeshPrimitive p)
    : primitive(p) {
    KAVO_ASSERT(positions.count / 3 == texCoords.count / 2);
    // Normals have 3 floats like positions, so the raw counts can be compared directly.
    KAVO_ASSERT(positions.count == normals.count);
    KAVO_ASSERT(positions.count / 3 == tangents.count / 4);
    vertexCount = positions.count / 3;
    positionBuffer.uploadStatic(positions.data, positions.count);
    texCoordBuffer.uploadStatic(texCoords.data, texCoords.count);
    normalBuffer.uploadStatic(normals.data, normals.count);
    tangentBuffer.uploadStatic(tangents.data, tangents.count);
}

void MeshHandleVertTexNormTang::attachBuffers(Vao& vao) {
    vao.setAttribute(positionBuffer, 0, 3, 0, 12);
    vao.setAttribute(texCoordBuffer, 1, 2, 0, 8);
    vao.setAttribute(normalBuffer, 2, 3, 0, 12);
    vao.setAttribute(tangentBuffer, 3, 4, 0, 16);
}
void MeshHandleVertTexNormTang::drawVertices(Vao& vao) {
    draw_primitive(vao, primitive, vertexCount);
}
void MeshHandleVertTexNormTang::drawVerticesInstanced(Vao& vao, i32 n) {
    draw_primitive_instanced(vao, primitive, vertexCount, n);
}

// --- Skinned ---

MeshHandleVertTexNormTangJointsWeights::MeshHandleVertTexNormTangJointsWeights(
    Slice<const r32> positions, Slice<const r32> texCoords, Slice<const r32> normals,
    Slice<const r32> tangents, Slice<const i32> joints, Slice<const r32> weights, MeshPrimitive p)
    : primitive(p) {
    // All arrays have to describe the same vertices. For 2 vertices that is 6 elements each of
    // positions and normals, 4 of texture coordinates, and 8 each of tangents, joints and weights.
    KAVO_ASSERT(positions.count / 3 == texCoords.count / 2);
    KAVO_ASSERT(positions.count == normals.count);
    KAVO_ASSERT(positions.count / 3 == tangents.count / 4);
    KAVO_ASSERT(positions.count / 3 == joints.count / 4);
    KAVO_ASSERT(positions.count / 3 == weights.count / 4);
    vertexCount = positions.count / 3;
    positionBuffer.uploadStatic(positions.data, positions.count);
    texCoordBuffer.uploadStatic(texCoords.data, texCoords.count);
    normalBuffer.uploadStatic(normals.data, normals.count);
    tangentBuffer.uploadStatic(tangents.data, tangents.count);
    jointBuffer.uploadStatic(joints.data, joints.count);
    weightBuffer.uploadStatic(weights.data, weights.count);
}

// The vertex shader's inputs have to use these attribute numbers. The first four agree with
// MeshHandleVertTexNormTang.
void MeshHandleVertTexNormTangJointsWeights::attachBuffers(Vao& vao) {
    vao.setAttribute(positionBuffer, 0, 3, 0, 12);
    vao.setAttribute(texCoordBuffer, 1, 2, 0, 8);
    vao.setAttribute(normalBuffer, 2, 3, 0, 12);
    vao.setAttribute(tangentBuffer, 3, 4, 0, 16);
    // Joint indices stay integers (ivec4 in the skinning program).
    vao.setIntAttribute(jointBuffer.name(), 4, 4, 16);
    vao.setAttribute(weightBuffer, 5, 4, 0, 16);
}
void MeshHandleVertTexNormTangJointsWeights::drawVertices(Vao& vao) {
    draw_primitive(vao, primitive, vertexCount);
}
void MeshHandleVertTexNormTangJointsWeights::drawVerticesInstanced(Vao& vao, i32 n) {
    draw_primitive_instanced(vao, primitive, vertexCount, n);
}

} // namespace Kavo
