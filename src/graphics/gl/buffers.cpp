/*
 * Wraps GL buffers and vertex arrays in owners that create the GL object in the constructor and
 * delete it in the destructor. Storage, mapping and attribute setup address objects by name, so
 * they need no binding and leave the current bindings alone. Binding matters for pixel transfers,
 * shader storage blocks and draws: the static draw calls of Vao use whichever vertex array is
 * bound at that moment. A moved-from owner holds name 0, which its destructor skips.
 */
#include "graphics/gl/buffers.h"

#include <utility>

#include "graphics/gl/gl_api.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// Write also invalidates the buffer: its old contents become undefined, which lets the driver hand
// out fresh memory instead of waiting for the GPU. A caller that writes only part of the range
// must not count on the rest. With 0 flags the mapping call fails and returns null.
static GLbitfield access_flags(BufferAccess access) {
    switch (access) {
    case BufferAccess::Read:
        return GL_MAP_READ_BIT;
    case BufferAccess::Write:
        return GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    case BufferAccess::ReadWrite:
        return GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    default:
        KAVO_LOG_ERROR("PBO access invalid");
        return 0;
    }
}

// --- Pbo ---

Pbo::Pbo(PboKind kind, i64 size) : byteSize(size), pboKind(kind) {
    // The size passes through i32 both here and in map, so it must fit that type.
    KAVO_ASSERT(size >= 1);
    glCreateBuffers(1, &glName);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate pixel buffer object");
    }
    GLenum usage = 0;
    if (kind == PboKind::Pack) {
        usage = GL_DYNAMIC_READ;
    } else if (kind == PboKind::Unpack) {
        usage = GL_STREAM_DRAW;
    } else {
        dump_core_and_abort("Invalid enum value");
    }
    glNamedBufferData(glName, KAVO_CAST(i32, size), nullptr, usage);
}

Pbo::~Pbo() {
    if (glName != 0) {
        glDeleteBuffers(1, &glName);
    }
}

Pbo::Pbo(Pbo&& o) noexcept
    : byteSize(std::exchange(o.byteSize, 0)), pboKind(o.pboKind), glName(std::exchange(o.glName, 0u)) {}

Pbo& Pbo::operator=(Pbo&& o) noexcept {
    // Without this test a self-assignment would delete the buffer and then keep its dead name.
    if (this != &o) {
        if (glName != 0) {
            glDeleteBuffers(1, &glName);
        }
        byteSize = std::exchange(o.byteSize, 0);
        pboKind = o.pboKind;
        glName = std::exchange(o.glName, 0u);
    }
    return *this;
}

static GLenum pbo_target(PboKind kind) {
    return kind == PboKind::Pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER;
}

void Pbo::bind() const {
    glBindBuffer(pbo_target(pboKind), glName);
}
// While a buffer is bound to a pixel target, GL reads the pointer argument of pixel transfers as a
// byte offset into it. Unbind before transferring to or from client memory.
void Pbo::unbind() const {
    glBindBuffer(pbo_target(pboKind), 0);
}

// Maps the whole buffer. The pointer is valid until unmap, which must come before GL uses the
// buffer again. For a read-back the map waits until the GPU has finished the transfer.
void* Pbo::map(BufferAccess access) {
    const GLbitfield flags = access_flags(access);
    return glMapNamedBufferRange(glName, 0, KAVO_CAST(i32, byteSize), flags);
}

void Pbo::unmap() {
    glUnmapNamedBuffer(glName);
}

// --- Ssbo ---

Ssbo::Ssbo() {
    glCreateBuffers(1, &glName);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate shader storage buffer object");
    }
}

Ssbo::Ssbo(i64 size) : Ssbo() {
    allocate(size);
}

Ssbo::~Ssbo() {
    if (glName != 0) {
        glDeleteBuffers(1, &glName);
    }
}

Ssbo::Ssbo(Ssbo&& o) noexcept : glName(std::exchange(o.glName, 0u)), byteSize(std::exchange(o.byteSize, 0)) {}

Ssbo& Ssbo::operator=(Ssbo&& o) noexcept {
    if (this != &o) {
        if (glName != 0) {
            glDeleteBuffers(1, &glName);
        }
        glName = std::exchange(o.glName, 0u);
        byteSize = std::exchange(o.byteSize, 0);
    }
    return *this;
}

// Replaces the storage and drops the old contents; the new bytes are undefined until written.
// byteSize is kept in step because download checks against it.
void Ssbo::allocate(i64 size) {
    byteSize = size;
    glNamedBufferData(glName, size, nullptr, GL_STREAM_DRAW);
}

void* Ssbo::allocatePersistent(i64 size) {
    byteSize = size;
    // Storage and mapping take the same flags, since a persistent or coherent mapping is only
    // allowed on storage created with those bits. Coherent spares explicit flushes, but the caller
    // still has to synchronise with the GPU, for example with a fence.
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    // Immutable storage cannot be respecified: after this, allocate, upload, uploadStatic or a
    // second allocatePersistent on the same object is a GL error.
    glNamedBufferStorage(glName, KAVO_CAST(i32, size), nullptr, flags);
    return glMapNamedBufferRange(glName, 0, KAVO_CAST(i32, size), flags);
}

// Reallocates to exactly byteCount, so the buffer can shrink as well as grow: after uploading 64
// bytes and then 16, size() is 16.
void Ssbo::upload(const void* data, i32 byteCount) {
    byteSize = byteCount;
    glNamedBufferData(glName, byteCount, data, GL_STREAM_DRAW);
}

void Ssbo::uploadStatic(const void* data, i32 byteCount) {
    byteSize = byteCount;
    glNamedBufferData(glName, byteCount, data, GL_STATIC_DRAW);
}

bool Ssbo::download(void* out, i64 byteCount) const {
    // With a 16-byte buffer, a request for 20 bytes fails and one for 16 succeeds; 0 bytes
    // succeeds and copies nothing. To read what a shader wrote, the caller must issue the matching
    // glMemoryBarrier first.
    if (out == nullptr || byteCount < 0 || byteCount > byteSize) {
        return false;
    }
    glGetNamedBufferSubData(glName, 0, static_cast<GLsizeiptr>(byteCount), out);
    return true;
}

void Ssbo::bind() const {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, glName);
}
void Ssbo::unbind() const {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}
// The index is the binding number of the shader's storage block. GL sets the general storage
// binding as well, so a later unbind clears that one but not the indexed one.
void Ssbo::bindBase(i32 index) const {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, KAVO_CAST(u32, index), glName);
}

// --- Vbo ---

Vbo::Vbo() {
    glCreateBuffers(1, &glName);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate vertex buffer object");
    }
}

Vbo::~Vbo() {
    if (glName != 0) {
        glDeleteBuffers(1, &glName);
    }
}

Vbo::Vbo(Vbo&& o) noexcept : glName(std::exchange(o.glName, 0u)) {}

Vbo& Vbo::operator=(Vbo&& o) noexcept {
    if (this != &o) {
        if (glName != 0) {
            glDeleteBuffers(1, &glName);
        }
        glName = std::exchange(o.glName, 0u);
    }
    return *this;
}

void Vbo::uploadStatic(const void* data, i32 count) {
    // An earlier upload stays in place when count is 0.
    if (count != 0) {
        // Widened before the multiplication, so a large count does not overflow i32. Nine floats
        // make 36 bytes.
        glNamedBufferData(glName, static_cast<GLsizeiptr>(count) * 4, data, GL_STATIC_DRAW);
    }
}

void Vbo::uploadDynamic(const r32* data, i32 count) {
    glNamedBufferData(glName, static_cast<GLsizeiptr>(count) * 4, data, GL_STREAM_DRAW);
}

// Overwrites from the start without reallocating. An earlier upload must have reserved at least
// count elements; otherwise GL reports an error and changes nothing.
void Vbo::update(const r32* data, i32 count) {
    glNamedBufferSubData(glName, 0, static_cast<GLsizeiptr>(count) * 4, data);
}

// --- Vao ---

Vao::Vao() {
    glCreateVertexArrays(1, &glName);
    if (glName == 0) {
        dump_core_and_abort("Unable to generate vertex array object");
    }
}

Vao::~Vao() {
    if (glName != 0) {
        glDeleteVertexArrays(1, &glName);
    }
}

Vao::Vao(Vao&& o) noexcept : glName(std::exchange(o.glName, 0u)) {}

Vao& Vao::operator=(Vao&& o) noexcept {
    if (this != &o) {
        if (glName != 0) {
            glDeleteVertexArrays(1, &glName);
        }
        glName = std::exchange(o.glName, 0u);
    }
    return *this;
}

void Vao::bind() const {
    glBindVertexArray(glName);
}
void Vao::unbind() const {
    glBindVertexArray(0);
}

// Giving each attribute its own binding point lets attributes come from different buffers or share
// one. For interleaved position and normal, both use stride 24, with relative offsets 0 and 12.
// The stride must be the real byte distance: 0 does not mean tightly packed here, unlike in
// glVertexAttribPointer.
void Vao::setAttribute(u32 buffer, u32 index, i32 components, u32 relativeOffset, i32 stride) {
    glEnableVertexArrayAttrib(glName, index);
    glVertexArrayAttribBinding(glName, index, index);
    glVertexArrayAttribFormat(glName, index, components, GL_FLOAT, GL_FALSE, relativeOffset);
    glVertexArrayVertexBuffer(glName, index, buffer, 0, stride);
}

void Vao::setIntAttribute(u32 buffer, u32 index, i32 components, i32 stride) {
    glEnableVertexArrayAttrib(glName, index);
    glVertexArrayAttribBinding(glName, index, index);
    glVertexArrayAttribIFormat(glName, index, components, GL_INT, 0);
    glVertexArrayVertexBuffer(glName, index, buffer, 0, stride);
}

// Runs before each line draw, so the result does not depend on earlier state. Smoothing writes
// coverage into alpha, which shows only with blending enabled.
static void prepare_lines() {
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(0.5f);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
}

void Vao::drawTriangles(i32 count) {
    glDrawArrays(GL_TRIANGLES, 0, count);
}
void Vao::drawTrianglesInstanced(i32 count, i32 instances) {
    glDrawArraysInstanced(GL_TRIANGLES, 0, count, instances);
}
// The end is exclusive: first 6, end 12 draws 6 vertices, or two triangles.
void Vao::drawTrianglesRange(i32 first, i32 end) {
    glDrawArrays(GL_TRIANGLES, first, end - first);
}
void Vao::drawTriangleStrip(i32 count) {
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
}
void Vao::drawTriangleStripInstanced(i32 count, i32 instances) {
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, count, instances);
}
// The range counts vertices, and n of them form n - 2 triangles: first 4, end 8 draws two.
void Vao::drawTriangleStripRange(i32 first, i32 end) {
    glDrawArrays(GL_TRIANGLE_STRIP, first, end - first);
}
void Vao::drawLines(i32 count) {
    prepare_lines();
    glDrawArrays(GL_LINES, 0, count);
}
void Vao::drawLinesInstanced(i32 count, i32 instances) {
    prepare_lines();
    glDrawArraysInstanced(GL_LINES, 0, count, instances);
}
void Vao::drawPoints(i32 count) {
    glDrawArrays(GL_POINTS, 0, count);
}

} // namespace Kavo
