// The stand-in's GL interop: textures and buffers registered by name, read
// from GL into the stand-in's memory at map (unless registered write-discard)
// and written back at unmap (unless read-only), through the caller's current
// GL context by the dispatch library, after the stream's earlier work.

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "common/cuda/standin/cuda_standin_internal.h"

using namespace Kavo;
using namespace Kavo::cuda_standin;

namespace {

// ---- GL through the dispatch library (the caller's current context) ----
constexpr unsigned kGlTextureWidth = 0x1000;
constexpr unsigned kGlTextureHeight = 0x1001;
constexpr unsigned kGlRgba = 0x1908;
constexpr unsigned kGlUnsignedByte = 0x1401;
constexpr unsigned kGlBufferSize = 0x8764;
constexpr unsigned kGlPixelPackBuffer = 0x88EB;
constexpr unsigned kGlPixelUnpackBuffer = 0x88EC;
constexpr unsigned kGlPixelPackBufferBinding = 0x88ED;
constexpr unsigned kGlPixelUnpackBufferBinding = 0x88EF;
constexpr unsigned kGlUnpackRowLength = 0x0CF2;
constexpr unsigned kGlUnpackAlignment = 0x0CF5;
constexpr unsigned kGlPackRowLength = 0x0D02;
constexpr unsigned kGlPackAlignment = 0x0D05;

// Entry points looked up at run time. Those with Named or Texture in their names take the object's
// name as an argument, so transfers leave the caller's texture bindings alone. ok is true only if
// every pointer was found; the pointers may be called only then.
struct Gl {
    void (*getTextureLevelParameteriv)(unsigned, int, unsigned, int*) = nullptr;
    void (*getTextureImage)(unsigned, int, unsigned, unsigned, int, void*) = nullptr;
    void (*textureSubImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
    void (*getNamedBufferParameteriv)(unsigned, unsigned, int*) = nullptr;
    void (*getNamedBufferSubData)(unsigned, long, long, void*) = nullptr;
    void (*namedBufferSubData)(unsigned, long, long, const void*) = nullptr;
    void (*getIntegerv)(unsigned, int*) = nullptr;
    void (*bindBuffer)(unsigned, unsigned) = nullptr;
    void (*pixelStorei)(unsigned, int) = nullptr;
    bool ok = false;
};

// Fills the table on the first call, from whichever thread gets there first; call_once makes the
// others wait until it is complete. A failed load is remembered too: ok stays false for the life
// of the process and the library is not tried again.
const Gl& gl() {
    static Gl g;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            return;
        }
        // Copies the symbol's bits into a function pointer of any type, since dlsym returns an
        // object pointer. A missing symbol leaves fn null and answers false.
        const auto get = [lib](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            std::memcpy(&fn, &p, sizeof p);
            return p != nullptr;
        };
        // The single & evaluates every lookup even after one has failed, where && would stop at
        // the first miss.
        g.ok = get(g.getTextureLevelParameteriv, "glGetTextureLevelParameteriv") &
               get(g.getTextureImage, "glGetTextureImage") & get(g.textureSubImage2D, "glTextureSubImage2D") &
               get(g.getNamedBufferParameteriv, "glGetNamedBufferParameteriv") &
               get(g.getNamedBufferSubData, "glGetNamedBufferSubData") &
               get(g.namedBufferSubData, "glNamedBufferSubData") & get(g.getIntegerv, "glGetIntegerv") &
               get(g.bindBuffer, "glBindBuffer") & get(g.pixelStorei, "glPixelStorei");
    });
    return g;
}

// Client-memory transfers with no pixel buffer bound and tight rows; the
// caller's state is put back afterwards.
struct PixelStoreScope {
    // The initial values are GL's own defaults, so a query that writes nothing still leaves
    // something valid to put back.
    int pack = 0, unpack = 0, packRow = 0, unpackRow = 0, packAlign = 4, unpackAlign = 4;
    // The state is saved before any of it is changed; the destructor puts back exactly these six
    // values. It calls through the table without a check, so a scope may be opened only when
    // gl().ok holds.
    PixelStoreScope() {
        const Gl& g = gl();
        g.getIntegerv(kGlPixelPackBufferBinding, &pack);
        g.getIntegerv(kGlPixelUnpackBufferBinding, &unpack);
        g.getIntegerv(kGlPackRowLength, &packRow);
        g.getIntegerv(kGlUnpackRowLength, &unpackRow);
        g.getIntegerv(kGlPackAlignment, &packAlign);
        g.getIntegerv(kGlUnpackAlignment, &unpackAlign);
        // With a pixel buffer bound, GL takes the pointer given to a texture transfer as an offset
        // into that buffer, not as an address in client memory.
        g.bindBuffer(kGlPixelPackBuffer, 0);
        g.bindBuffer(kGlPixelUnpackBuffer, 0);
        // Row length 0 means rows as long as the transfer is wide. Alignment 4 adds no padding, as
        // an RGBA row is a multiple of 4 bytes: 3 texels make 12 bytes, which is what
        // StandinArray::pitch() gives.
        g.pixelStorei(kGlPackRowLength, 0);
        g.pixelStorei(kGlUnpackRowLength, 0);
        g.pixelStorei(kGlPackAlignment, 4);
        g.pixelStorei(kGlUnpackAlignment, 4);
    }
    ~PixelStoreScope() {
        const Gl& g = gl();
        g.bindBuffer(kGlPixelPackBuffer, static_cast<unsigned>(pack));
        g.bindBuffer(kGlPixelUnpackBuffer, static_cast<unsigned>(unpack));
        g.pixelStorei(kGlPackRowLength, packRow);
        g.pixelStorei(kGlUnpackRowLength, unpackRow);
        g.pixelStorei(kGlPackAlignment, packAlign);
        g.pixelStorei(kGlUnpackAlignment, unpackAlign);
    }
};

// What a CUgraphicsResource handle points to. image decides which store is in use: array for a
// texture, bytes for a buffer. name is the GL object, which stays the caller's; the copy in memory
// belongs to the resource and goes with it.
struct StandinResource {
    bool image = false;
    unsigned name = 0;
    unsigned flags = 0;
    bool mapped = false;
    StandinArray array;    // images
    std::vector<u8> bytes; // buffers
};

} // namespace

// ---- GL interop ----

KAVO_EXPORT CUresult cuGraphicsGLRegisterImage(CUgraphicsResource* resource, GLuint image, GLenum target,
                                               unsigned int flags) {
    if (resource == nullptr || image == 0 || target != 0x0DE1) {
        return kCudaErrorInvalidValue;
    }
    // Map and unmap call GL without testing ok again. They can rely on it because no resource
    // exists unless this check passed at registration.
    if (!gl().ok) {
        return static_cast<CUresult>(219); // invalid graphics context
    }
    // GL leaves the outputs untouched when a query fails, so the zeros make a bad texture name
    // fail the size check below.
    int width = 0;
    int height = 0;
    gl().getTextureLevelParameteriv(image, 0, kGlTextureWidth, &width);
    gl().getTextureLevelParameteriv(image, 0, kGlTextureHeight, &height);
    if (width < 1 || height < 1) {
        return kCudaErrorInvalidValue;
    }
    auto* r = new (std::nothrow) StandinResource();
    if (r == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    r->image = true;
    r->name = image;
    r->flags = flags;
    // The size is taken once, here, and each later transfer uses it. The pixel storage stays empty
    // until the first map.
    r->array.width = width;
    r->array.height = height;
    *resource = reinterpret_cast<CUgraphicsResource>(r);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags) {
    if (resource == nullptr || buffer == 0) {
        return kCudaErrorInvalidValue;
    }
    if (!gl().ok) {
        return static_cast<CUresult>(219);
    }
    // Zero remains if the query fails, and is refused below together with an empty buffer.
    int size = 0;
    gl().getNamedBufferParameteriv(buffer, kGlBufferSize, &size);
    if (size < 1) {
        return kCudaErrorInvalidValue;
    }
    auto* r = new (std::nothrow) StandinResource();
    if (r == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    r->name = buffer;
    r->flags = flags;
    // Allocated once at full size. Map and unmap only copy into and out of it, so the pointer
    // given out for a buffer is the same at every map.
    r->bytes.resize(static_cast<size_t>(size));
    *resource = reinterpret_cast<CUgraphicsResource>(r);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource) {
    if (resource == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    // Queued work may still read the mapped array.
    drain_all_streams();
    // Arrays, device pointers and texture objects obtained from this resource point into its
    // storage and must not be used after this.
    delete reinterpret_cast<StandinResource*>(resource);
    return CUDA_SUCCESS;
}

// Resources are taken in order and an error ends the call at that entry, with the entries before
// it already mapped. A resource listed twice is therefore refused at its second place as already
// mapped.
KAVO_EXPORT CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
    if (resources == nullptr) {
        return kCudaErrorInvalidValue;
    }
    // The stream's earlier work may still read the arrays refilled here.
    drain_stream(stream);
    for (unsigned int i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<StandinResource*>(resources[i]);
        if (r == nullptr) {
            return kCudaErrorInvalidHandle;
        }
        if (r->mapped) {
            return kCudaErrorAlreadyMapped;
        }
        // Write-discard promises that the old content is not needed, which saves the read back
        // from GL.
        const bool read = (r->flags & kCudaGraphicsRegisterWriteDiscard) == 0;
        // One scope per resource: the caller's pixel state is restored at the end of each pass and
        // also when the call returns early.
        PixelStoreScope scope;
        if (r->image) {
            // The array's storage stays from map to map (a frame's worth of
            // pages is not faulted in again every frame).
            const size_t bytes = static_cast<size_t>(r->array.pitch()) * static_cast<size_t>(r->array.height);
            if (read) {
                // Allocates on the first map only. The size never changes after registration, so
                // later calls keep the same address and texture objects made from the array still
                // point at it.
                r->array.data.resize(bytes);
                gl().getTextureImage(r->name, 0, kGlRgba, kGlUnsignedByte, static_cast<int>(r->array.data.size()),
                                     r->array.data.data());
            } else {
                // Zeroed at every map, so texels that no kernel writes go back to GL as zeros and
                // not as the previous map's picture. A write-discard buffer is not cleared: its
                // bytes keep what they last held.
                r->array.data.assign(bytes, 0);
            }
        } else if (read) {
            gl().getNamedBufferSubData(r->name, 0, static_cast<long>(r->bytes.size()), r->bytes.data());
        }
        r->mapped = true;
    }
    return CUDA_SUCCESS;
}

// Storage is kept after the unmap; only the mapped flag and, unless read-only, the GL object
// change. As with map, an error stops at that entry and leaves the earlier ones unmapped.
KAVO_EXPORT CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
    if (resources == nullptr) {
        return kCudaErrorInvalidValue;
    }
    for (unsigned int i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<StandinResource*>(resources[i]);
        if (r == nullptr) {
            return kCudaErrorInvalidHandle;
        }
        if (!r->mapped) {
            return kCudaErrorNotMapped;
        }
        // A read-only resource has nothing to send back, so there is no need to wait: work still
        // queued goes on reading the storage, which the next map drains before refilling.
        const bool write = (r->flags & kCudaGraphicsRegisterReadOnly) == 0;
        if (write) {
            drain_stream(stream); // what the stream's kernels wrote goes back to GL
        }
        PixelStoreScope scope;
        if (r->image) {
            if (write) {
                // Same size, format and row order as the read at map, so an untouched array goes
                // back unchanged.
                gl().textureSubImage2D(r->name, 0, 0, 0, r->array.width, r->array.height, kGlRgba, kGlUnsignedByte,
                                       r->array.data.data());
            }
        } else if (write) {
            gl().namedBufferSubData(r->name, 0, static_cast<long>(r->bytes.size()), r->bytes.data());
        }
        r->mapped = false;
    }
    return CUDA_SUCCESS;
}

// Gives out the address of the resource's own array, not a copy. It is the handle that
// cuTexObjectCreate reads as a StandinArray.
KAVO_EXPORT CUresult cuGraphicsSubResourceGetMappedArray(CUarray* array, CUgraphicsResource resource,
                                                         unsigned int arrayIndex, unsigned int mipLevel) {
    auto* r = reinterpret_cast<StandinResource*>(resource);
    if (array == nullptr || r == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (!r->mapped) {
        return kCudaErrorNotMapped;
    }
    // Only level 0 of a plain two-dimensional texture is ever copied, so no other layer or level
    // can be answered.
    if (!r->image || arrayIndex != 0 || mipLevel != 0) {
        return static_cast<CUresult>(212); // not mapped as array
    }
    *array = reinterpret_cast<CUarray>(&r->array);
    return CUDA_SUCCESS;
}

// The buffer counterpart of the mapped array: the host address of bytes serves as the device
// pointer, and host() turns it back into a pointer for copies and kernels.
KAVO_EXPORT CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr* pointer, size_t* size,
                                                           CUgraphicsResource resource) {
    auto* r = reinterpret_cast<StandinResource*>(resource);
    if (pointer == nullptr || r == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (!r->mapped) {
        return kCudaErrorNotMapped;
    }
    if (r->image) {
        return static_cast<CUresult>(213); // not mapped as pointer
    }
    *pointer = reinterpret_cast<CUdeviceptr>(r->bytes.data());
    // The size is optional; a caller that knows it may pass null.
    if (size != nullptr) {
        *size = r->bytes.size();
    }
    return CUDA_SUCCESS;
}
