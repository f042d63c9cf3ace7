#pragma once
// Mesh handles: the GPU side of one fixed mesh. Each owns a vertex array and
// one vertex buffer per attribute (attribute i at binding point i, tightly
// packed floats), uploaded once at construction; there is no index buffer.
// Made by the mesh factory, shared by reference counting, drawn with a bound
// Kavo::Shader. Render thread only.

#include <memory>

#include "graphics/gl/buffers.h"
#include "utils/types.h"

namespace Kavo {

class Shader;

enum class MeshPrimitive : i32 { Triangles = 0, TriangleStrip = 1 };

class MeshHandleBase {
public:
    MeshHandleBase() = default;
    virtual ~MeshHandleBase() = default;
    MeshHandleBase(const MeshHandleBase&) = delete;
    MeshHandleBase& operator=(const MeshHandleBase&) = delete;

    virtual void attachBuffers(Vao& vertexArray) = 0;
    virtual void drawVertices(Vao& vertexArray) = 0;
    virtual void drawVerticesInstanced(Vao& vertexArray, i32 instances) = 0;

    void draw(Shader& shader);
    void drawInstanced(Shader& shader, i32 instances);
    Vao& getVertexArray() { return vertexArray; }
    i32 getVertexCount() const { return vertexCount; }

protected:
    Vao vertexArray;
    i32 vertexCount = 0;
};

class MeshHandleLines : public MeshHandleBase {
public:
    explicit MeshHandleLines(Slice<const r32> positions);
    void attachBuffers(Vao& vertexArray) override;
    void drawVertices(Vao& vertexArray) override;
    void drawVerticesInstanced(Vao& vertexArray, i32 instances) override;

private:
    Vbo positionBuffer;
};

class MeshHandleVert : public MeshHandleBase {
public:
    MeshHandleVert(Slice<const r32> positions, MeshPrimitive primitive);
    void attachBuffers(Vao& vertexArray) override;
    void drawVertices(Vao& vertexArray) override;
    void drawVerticesInstanced(Vao& vertexArray, i32 instances) override;

private:
    Vbo positionBuffer;
    MeshPrimitive primitive;
};

class MeshHandleVertTex : public MeshHandleBase {
public:
    MeshHandleVertTex(Slice<const r32> positions, Slice<const r32> texCoords, MeshPrimitive primitive);
    void attachBuffers(Vao& vertexArray) override;
    void drawVertices(Vao& vertexArray) override;
    void drawVerticesInstanced(Vao& vertexArray, i32 instances) override;

private:
    Vbo positionBuffer;
    Vbo texCoordBuffer;
    MeshPrimitive primitive;
};

class MeshHandleVertTexNormTang : public MeshHandleBase {
public:
    MeshHandleVertTexNormTang(Slice<const r32> positions, Slice<const r32> texCoords,
                              Slice<const r32> normals, Slice<const r32> tangents, MeshPrimitive primitive);
    void attachBuffers(Vao& vertexArray) override;
    void drawVertices(Vao& vertexArray) override;
    void drawVerticesInstanced(Vao& vertexArray, i32 instances) override;

private:
    Vbo positionBuffer;
    Vbo texCoordBuffer;
    Vbo normalBuffer;
    Vbo tangentBuffer;
    MeshPrimitive primitive;
};

// Skinned mesh: joints are four 32-bit indices per vertex, read as ivec4 at location 4.
class MeshHandleVertTexNormTangJointsWeights : public MeshHandleBase {
public:
    MeshHandleVertTexNormTangJointsWeights(Slice<const r32> positions, Slice<const r32> texCoords,
                                           Slice<const r32> normals, Slice<const r32> tangents,
                                           Slice<const i32> joints, Slice<const r32> weights,
                                           MeshPrimitive primitive);
    void attachBuffers(Vao& vertexArray) override;
    void drawVertices(Vao& vertexArray) override;
    void drawVerticesInstanced(Vao& vertexArray, i32 instances) override;

private:
    Vbo positionBuffer;
    Vbo texCoordBuffer;
    Vbo normalBuffer;
    Vbo tangentBuffer;
    Vbo jointBuffer;
    Vbo weightBuffer;
    MeshPrimitive primitive;
};

} // namespace Kavo
