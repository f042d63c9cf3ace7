#pragma once
// Move-only owners of GL buffer objects and vertex arrays (direct state
// access): the pixel buffer Pbo (asynchronous upload/read-back), the shader
// storage buffer Ssbo, the vertex buffer Vbo and the vertex array Vao with
// its draw calls.

#include "utils/types.h"

namespace Kavo {

enum class PboKind : i32 { Pack = 0, Unpack = 1 };
enum class BufferAccess : i32 { Invalid = 0, Read = 1, Write = 2, ReadWrite = 3 };

class Pbo {
public:
    // size >= 1 bytes; Pack reads back (GL_DYNAMIC_READ), Unpack uploads (GL_STREAM_DRAW).
    Pbo(PboKind kind, i64 size);
    ~Pbo();
    Pbo(Pbo&& other) noexcept;
    Pbo& operator=(Pbo&& other) noexcept;
    Pbo(const Pbo&) = delete;
    Pbo& operator=(const Pbo&) = delete;

    void bind() const;
    void unbind() const;
    void* map(BufferAccess access);
    void unmap();
    u32 name() const { return glName; }
    i64 size() const { return byteSize; }
    PboKind kind() const { return pboKind; }

private:
    i64 byteSize = 0;
    PboKind pboKind = PboKind::Pack;
    u32 glName = 0;
};

class Ssbo {
public:
    Ssbo();
    explicit Ssbo(i64 size);
    ~Ssbo();
    Ssbo(Ssbo&& other) noexcept;
    Ssbo& operator=(Ssbo&& other) noexcept;
    Ssbo(const Ssbo&) = delete;
    Ssbo& operator=(const Ssbo&) = delete;

    void allocate(i64 size);
    // Immutable coherent storage mapped for the buffer's life (read and write).
    void* allocatePersistent(i64 size);
    void upload(const void* data, i32 byteCount);
    void uploadStatic(const void* data, i32 byteCount);
    // Copies the first byteCount bytes of the buffer into out (synchronous);
    // false, copying nothing, when the buffer holds fewer.
    bool download(void* out, i64 byteCount) const;
    void bind() const;
    void unbind() const;
    void bindBase(i32 index) const;
    i64 size() const { return byteSize; }
    u32 name() const { return glName; }

private:
    u32 glName = 0;
    i64 byteSize = 0;
};

class Vbo {
public:
    Vbo();
    ~Vbo();
    Vbo(Vbo&& other) noexcept;
    Vbo& operator=(Vbo&& other) noexcept;
    Vbo(const Vbo&) = delete;
    Vbo& operator=(const Vbo&) = delete;

    // count 32-bit elements (floats or integers); an empty slice uploads nothing.
    void uploadStatic(const void* data, i32 count);
    void uploadDynamic(const r32* data, i32 count);
    void update(const r32* data, i32 count);
    u32 name() const { return glName; }

private:
    u32 glName = 0;
};

class Vao {
public:
    Vao();
    ~Vao();
    Vao(Vao&& other) noexcept;
    Vao& operator=(Vao&& other) noexcept;
    Vao(const Vao&) = delete;
    Vao& operator=(const Vao&) = delete;

    void bind() const;
    void unbind() const;
    // Float attribute at binding point == attribute index.
    void setAttribute(u32 buffer, u32 index, i32 components, u32 relativeOffset, i32 stride);
    void setAttribute(const Vbo& buffer, u32 index, i32 components, u32 relativeOffset, i32 stride) {
        setAttribute(buffer.name(), index, components, relativeOffset, stride);
    }
    // Integer attribute (read as ivec in the shader).
    void setIntAttribute(u32 buffer, u32 index, i32 components, i32 stride);
    u32 name() const { return glName; }

    // Draw calls act on the bound vertex array.
    static void drawTriangles(i32 count);
    static void drawTrianglesInstanced(i32 count, i32 instances);
    static void drawTrianglesRange(i32 first, i32 end);
    static void drawTriangleStrip(i32 count);
    static void drawTriangleStripInstanced(i32 count, i32 instances);
    static void drawTriangleStripRange(i32 first, i32 end);
    // Lines leave line smoothing enabled (width 0.5, nicest hint).
    static void drawLines(i32 count);
    static void drawLinesInstanced(i32 count, i32 instances);
    static void drawPoints(i32 count);

private:
    u32 glName = 0;
};

} // namespace Kavo
