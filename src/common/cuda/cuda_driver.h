/*
 * Declares the pointer tables for the three libraries, the calls that fill them and the accessors
 * that hand them out. One X-macro list per library drives its table: expanded with a member macro,
 * each line of the list becomes one null pointer, so adding a line adds a member. Control runs in
 * a fixed order: choose library names if a test needs others, load, read the table through its
 * const accessor, test the entry, then call it. The load calls serve the tables shared by the
 * process, while the bind calls fill a table the caller passes in. The scope guard at the end
 * relies on the CUVID table, so it belongs after a successful cuvid_load.
 */
#pragma once
// Run-time binding of the CUDA driver, CUVID and nvjpeg. None of them is
// linked: process-wide tables of function pointers are filled by name from
// "libcuda.so.1", "libnvcuvid.so.1" and nvjpeg's library, or, when no driver
// is installed, from the project's CPU stand-ins (standins/libkavo_cuda_standin.so
// and standins/libkavo_cuvid_standin.so: device memory in host memory, CUVID
// over libavcodec). Each entry is named after its entry point without the
// "_v2" suffix. An entry that stayed empty is never called: every caller
// tests the entries it uses (cuda_has helpers below).

#include "common/cuda/cuda_types.h"

namespace Kavo {

// Entry points no caller uses: bound (and reported when missing) but typed loosely.
using CuUnusedFn = void();

// X(member, type, required): the driver entries in binding order of their lists.
#define KAVO_CUDA_DRIVER_ENTRIES(X)                                                                            \
    X(cuInit, tcuInit)                                                                                         \
    X(cuDriverGetVersion, tcuDriverGetVersion)                                                                 \
    X(cuDeviceGet, tcuDeviceGet)                                                                               \
    X(cuDeviceGetCount, tcuDeviceGetCount)                                                                     \
    X(cuDeviceGetName, tcuDeviceGetName)                                                                       \
    X(cuDeviceComputeCapability, tcuDeviceComputeCapability)                                                   \
    X(cuDeviceGetProperties, CuUnusedFn)                                                                       \
    X(cuDeviceGetAttribute, tcuDeviceGetAttribute)                                                             \
    X(cuCtxDestroy, tcuCtxDestroy_v2)                                                                          \
    X(cuCtxAttach, CuUnusedFn)                                                                                 \
    X(cuCtxDetach, CuUnusedFn)                                                                                 \
    X(cuCtxPushCurrent, tcuCtxPushCurrent_v2)                                                                  \
    X(cuCtxPopCurrent, tcuCtxPopCurrent_v2)                                                                    \
    X(cuCtxGetDevice, tcuCtxGetDevice)                                                                         \
    X(cuCtxSynchronize, tcuCtxSynchronize)                                                                     \
    X(cuModuleLoad, CuUnusedFn)                                                                                \
    X(cuModuleLoadData, tcuModuleLoadData)                                                                     \
    X(cuModuleUnload, tcuModuleUnload)                                                                         \
    X(cuModuleGetFunction, tcuModuleGetFunction)                                                               \
    X(cuModuleGetTexRef, CuUnusedFn)                                                                           \
    X(cuMemFreeHost, tcuMemFreeHost)                                                                           \
    X(cuMemHostAlloc, tcuMemHostAlloc)                                                                         \
    X(cuFuncSetBlockShape, CuUnusedFn)                                                                         \
    X(cuFuncSetSharedSize, CuUnusedFn)                                                                         \
    X(cuFuncGetAttribute, CuUnusedFn)                                                                          \
    X(cuArrayDestroy, tcuArrayDestroy)                                                                         \
    X(cuTexRefCreate, CuUnusedFn)                                                                              \
    X(cuTexRefDestroy, CuUnusedFn)                                                                             \
    X(cuTexRefSetArray, CuUnusedFn)                                                                            \
    X(cuTexRefSetFormat, CuUnusedFn)                                                                           \
    X(cuTexRefSetAddressMode, CuUnusedFn)                                                                      \
    X(cuTexRefSetFilterMode, CuUnusedFn)                                                                       \
    X(cuTexRefSetFlags, CuUnusedFn)                                                                            \
    X(cuTexRefGetArray, CuUnusedFn)                                                                            \
    X(cuTexRefGetAddressMode, CuUnusedFn)                                                                      \
    X(cuTexRefGetFilterMode, CuUnusedFn)                                                                       \
    X(cuTexRefGetFormat, CuUnusedFn)                                                                           \
    X(cuTexRefGetFlags, CuUnusedFn)                                                                            \
    X(cuParamSetSize, CuUnusedFn)                                                                              \
    X(cuParamSeti, CuUnusedFn)                                                                                 \
    X(cuParamSetf, CuUnusedFn)                                                                                 \
    X(cuParamSetv, CuUnusedFn)                                                                                 \
    X(cuParamSetTexRef, CuUnusedFn)                                                                            \
    X(cuLaunch, CuUnusedFn)                                                                                    \
    X(cuLaunchGrid, CuUnusedFn)                                                                                \
    X(cuLaunchGridAsync, CuUnusedFn)                                                                           \
    X(cuEventCreate, tcuEventCreate)                                                                           \
    X(cuEventRecord, tcuEventRecord)                                                                           \
    X(cuEventQuery, tcuEventQuery)                                                                             \
    X(cuEventSynchronize, tcuEventSynchronize)                                                                 \
    X(cuEventDestroy, tcuEventDestroy_v2)                                                                      \
    X(cuEventElapsedTime, CuUnusedFn)                                                                          \
    X(cuStreamCreate, tcuStreamCreate)                                                                         \
    X(cuStreamQuery, tcuStreamQuery)                                                                           \
    X(cuStreamSynchronize, tcuStreamSynchronize)                                                               \
    X(cuStreamDestroy, tcuStreamDestroy_v2)                                                                    \
    X(cuStreamWaitEvent, CuUnusedFn)                                                                           \
    X(cuCtxGetStreamPriorityRange, tcuCtxGetStreamPriorityRange)                                               \
    X(cuStreamCreateWithPriority, tcuStreamCreateWithPriority)                                                 \
    /* memory list */                                                                                          \
    X(cuDeviceTotalMem, CuUnusedFn)                                                                            \
    X(cuCtxCreate, tcuCtxCreate_v2)                                                                            \
    X(cuModuleGetGlobal, tcuModuleGetGlobal)                                                                   \
    X(cuMemGetInfo, CuUnusedFn)                                                                                \
    X(cuMemAlloc, tcuMemAlloc_v2)                                                                              \
    X(cuMemAllocPitch, tcuMemAllocPitch_v2)                                                                    \
    X(cuMemFree, tcuMemFree_v2)                                                                                \
    X(cuMemGetAddressRange, CuUnusedFn)                                                                        \
    X(cuMemAllocHost, tcuMemAllocHost)                                                                         \
    X(cuMemHostGetDevicePointer, CuUnusedFn)                                                                   \
    X(cuMemcpyHtoD, tcuMemcpyHtoD_v2)                                                                          \
    X(cuMemcpyDtoH, tcuMemcpyDtoH_v2)                                                                          \
    X(cuMemcpyDtoD, tcuMemcpyDtoD_v2)                                                                          \
    X(cuMemcpyDtoA, CuUnusedFn)                                                                                \
    X(cuMemcpyAtoD, CuUnusedFn)                                                                                \
    X(cuMemcpyHtoA, CuUnusedFn)                                                                                \
    X(cuMemcpyAtoH, CuUnusedFn)                                                                                \
    X(cuMemcpyAtoA, CuUnusedFn)                                                                                \
    X(cuMemcpy2D, tcuMemcpy2D_v2)                                                                              \
    X(cuMemcpy2DUnaligned, CuUnusedFn)                                                                         \
    X(cuMemcpy3D, CuUnusedFn)                                                                                  \
    X(cuMemcpyHtoDAsync, tcuMemcpyHtoDAsync_v2)                                                                \
    X(cuMemcpyDtoHAsync, tcuMemcpyDtoHAsync_v2)                                                                \
    X(cuMemcpyHtoAAsync, CuUnusedFn)                                                                           \
    X(cuMemcpyAtoHAsync, CuUnusedFn)                                                                           \
    X(cuMemcpy2DAsync, tcuMemcpy2DAsync_v2)                                                                    \
    X(cuMemcpy3DAsync, CuUnusedFn)                                                                             \
    X(cuMemsetD8, CuUnusedFn)                                                                                  \
    X(cuMemsetD16, CuUnusedFn)                                                                                 \
    X(cuMemsetD32, CuUnusedFn)                                                                                 \
    X(cuMemsetD2D8, CuUnusedFn)                                                                                \
    X(cuMemsetD2D16, CuUnusedFn)                                                                               \
    X(cuMemsetD2D32, CuUnusedFn)                                                                               \
    X(cuArrayCreate, CuUnusedFn)                                                                               \
    X(cuArrayGetDescriptor, CuUnusedFn)                                                                        \
    X(cuArray3DCreate, tcuArray3DCreate)                                                                       \
    X(cuArray3DGetDescriptor, CuUnusedFn)                                                                      \
    X(cuTexRefSetAddress, CuUnusedFn)                                                                          \
    X(cuTexRefSetAddress2D, CuUnusedFn)                                                                        \
    X(cuTexRefGetAddress, CuUnusedFn)                                                                          \
    X(cuMemsetD8Async, tcuMemsetD8Async)                                                                       \
    X(cuMemsetD16Async, CuUnusedFn)                                                                            \
    X(cuMemsetD32Async, tcuMemsetD32Async)                                                                     \
    /* version-dependent lists */                                                                              \
    X(cuModuleLoadDataEx, CuUnusedFn)                                                                          \
    X(cuModuleLoadFatBinary, CuUnusedFn)                                                                       \
    X(cuMemHostGetFlags, CuUnusedFn)                                                                           \
    X(cuMemcpyDtoDAsync, tcuMemcpyDtoDAsync_v2)                                                                \
    X(cuFuncSetCacheConfig, CuUnusedFn)                                                                        \
    X(cuGraphicsUnregisterResource, tcuGraphicsUnregisterResource)                                             \
    X(cuGraphicsSubResourceGetMappedArray, tcuGraphicsSubResourceGetMappedArray)                               \
    X(cuGraphicsResourceGetMappedPointer, tcuGraphicsResourceGetMappedPointer)                                 \
    X(cuGraphicsResourceSetMapFlags, CuUnusedFn)                                                               \
    X(cuGraphicsMapResources, tcuGraphicsMapResources)                                                         \
    X(cuGraphicsUnmapResources, tcuGraphicsUnmapResources)                                                     \
    X(cuGetExportTable, CuUnusedFn)                                                                            \
    X(cuModuleGetSurfRef, CuUnusedFn)                                                                          \
    X(cuSurfRefSetArray, CuUnusedFn)                                                                           \
    X(cuSurfRefGetArray, CuUnusedFn)                                                                           \
    X(cuCtxSetLimit, tcuCtxSetLimit)                                                                           \
    X(cuCtxGetLimit, CuUnusedFn)                                                                               \
    X(cuCtxSetCurrent, tcuCtxSetCurrent)                                                                       \
    X(cuCtxGetCurrent, tcuCtxGetCurrent)                                                                       \
    X(cuMemHostRegister, CuUnusedFn)                                                                           \
    X(cuMemHostUnregister, CuUnusedFn)                                                                         \
    X(cuMemcpy, tcuMemcpy)                                                                                     \
    X(cuMemcpyPeer, CuUnusedFn)                                                                                \
    X(cuMemcpyPeerAsync, CuUnusedFn)                                                                           \
    X(cuLaunchKernel, tcuLaunchKernel)                                                                         \
    X(cuTexObjectCreate, tcuTexObjectCreate)                                                                   \
    X(cuTexObjectDestroy, tcuTexObjectDestroy)                                                                 \
    X(cuGraphCreate, CuUnusedFn)                                                                               \
    X(cuGraphDestroy, CuUnusedFn)                                                                              \
    X(cuGraphExecDestroy, CuUnusedFn)                                                                          \
    X(cuGraphInstantiate, CuUnusedFn)                                                                          \
    X(cuGraphInstantiatePlain, CuUnusedFn)                                                                     \
    X(cuGraphLaunch, CuUnusedFn)                                                                               \
    X(cuStreamBeginCapture, CuUnusedFn)                                                                        \
    X(cuStreamEndCapture, CuUnusedFn)                                                                          \
    X(cuMemAllocAsync, CuUnusedFn)                                                                             \
    X(cuMemFreeAsync, CuUnusedFn)                                                                              \
    /* OpenGL interoperability */                                                                              \
    X(cuGLCtxCreate, CuUnusedFn)                                                                               \
    X(cuGraphicsGLRegisterBuffer, tcuGraphicsGLRegisterBuffer)                                                 \
    X(cuGraphicsGLRegisterImage, tcuGraphicsGLRegisterImage)                                                   \
    X(cuWGLGetDevice, CuUnusedFn)                                                                              \
    X(cuGLGetDevices, CuUnusedFn)                                                                              \
    X(cuGLMapBufferObject, CuUnusedFn)                                                                         \
    X(cuGLUnmapBufferObject, CuUnusedFn)                                                                       \
    X(cuGLMapBufferObjectAsync, CuUnusedFn)                                                                    \
    X(cuGLUnmapBufferObjectAsync, CuUnusedFn)                                                                  \
    X(cuGLRegisterBufferObject, CuUnusedFn)                                                                    \
    X(cuGLUnregisterBufferObject, CuUnusedFn)                                                                  \
    X(cuGLSetBufferObjectMapFlags, CuUnusedFn)

// Each line passes a member name and a function type, in the same shape as the driver list, so one
// member macro serves both. The macro given as X must supply its own semicolon or comma, because
// the list puts nothing between its entries. Every line except the last needs its trailing
// backslash. A remark inside the list has to be written in the slash-star form: lines are joined
// before comments are removed, so a double-slash remark would swallow all the entries after it.
#define KAVO_CUVID_ENTRIES(X)                                                                                  \
    X(cuvidCreateVideoSource, tcuvidCreateVideoSource)                                                         \
    X(cuvidCreateVideoSourceW, tcuvidCreateVideoSourceW)                                                       \
    X(cuvidDestroyVideoSource, tcuvidDestroyVideoSource)                                                       \
    X(cuvidSetVideoSourceState, tcuvidSetVideoSourceState)                                                     \
    X(cuvidGetVideoSourceState, tcuvidGetVideoSourceState)                                                     \
    X(cuvidGetSourceVideoFormat, tcuvidGetSourceVideoFormat)                                                   \
    X(cuvidGetSourceAudioFormat, tcuvidGetSourceAudioFormat)                                                   \
    X(cuvidCreateVideoParser, tcuvidCreateVideoParser)                                                         \
    X(cuvidParseVideoData, tcuvidParseVideoData)                                                               \
    X(cuvidDestroyVideoParser, tcuvidDestroyVideoParser)                                                       \
    X(cuvidGetDecoderCaps, tcuvidGetDecoderCaps)                                                               \
    X(cuvidCreateDecoder, tcuvidCreateDecoder)                                                                 \
    X(cuvidDestroyDecoder, tcuvidDestroyDecoder)                                                               \
    X(cuvidDecodePicture, tcuvidDecodePicture)                                                                 \
    X(cuvidGetDecodeStatus, tcuvidGetDecodeStatus)                                                             \
    X(cuvidReconfigureDecoder, tcuvidReconfigureDecoder)                                                       \
    X(cuvidMapVideoFrame64, tcuvidMapVideoFrame64)                                                             \
    X(cuvidUnmapVideoFrame64, tcuvidUnmapVideoFrame64)                                                         \
    X(cuvidCtxLockCreate, tcuvidCtxLockCreate)                                                                 \
    X(cuvidCtxLockDestroy, tcuvidCtxLockDestroy)                                                               \
    X(cuvidCtxLock, tcuvidCtxLock)                                                                             \
    X(cuvidCtxUnlock, tcuvidCtxUnlock)

// This list passes names alone, without a function type, so it needs a macro with one parameter
// and can't be expanded with the one used for the other two lists. An entry added here gets the
// same loose type as the rest. If one of them should be called with checked arguments, the list
// needs a second column and the member macro has to change with it, together with any other code
// that expands the list.
#define KAVO_NVJPEG_ENTRIES(X)                                                                                 \
    X(nvjpegCreateEx)                                                                                          \
    X(nvjpegDestroy)                                                                                           \
    X(nvjpegDecoderCreate)                                                                                     \
    X(nvjpegDecoderDestroy)                                                                                    \
    X(nvjpegDecoderStateCreate)                                                                                \
    X(nvjpegJpegStateDestroy)                                                                                  \
    X(nvjpegJpegStreamCreate)                                                                                  \
    X(nvjpegJpegStreamDestroy)                                                                                 \
    X(nvjpegBufferPinnedCreate)                                                                                \
    X(nvjpegBufferPinnedDestroy)                                                                               \
    X(nvjpegBufferDeviceCreate)                                                                                \
    X(nvjpegBufferDeviceDestroy)                                                                               \
    X(nvjpegDecodeParamsCreate)                                                                                \
    X(nvjpegDecodeParamsDestroy)                                                                               \
    X(nvjpegDecodeParamsSetOutputFormat)                                                                       \
    X(nvjpegStateAttachPinnedBuffer)                                                                           \
    X(nvjpegStateAttachDeviceBuffer)                                                                           \
    X(nvjpegJpegStreamParse)                                                                                   \
    X(nvjpegJpegStreamGetFrameDimensions)                                                                      \
    X(nvjpegJpegStreamGetChromaSubsampling)                                                                    \
    X(nvjpegDecodeJpegHost)                                                                                    \
    X(nvjpegDecodeJpegTransferToDevice)                                                                        \
    X(nvjpegDecodeJpegDevice)

// The second argument must be a function type, since the star added here makes the pointer;
// passing a pointer type would give a pointer to a pointer. X(cuInit, tcuInit) turns into
// "tcuInit* cuInit = nullptr;". The semicolon is part of the macro because the lists have no
// separators. The initializer is what lets a caller tell an unbound entry from a bound one:
// without it, a table created as a local variable would hold indeterminate pointers that pass a
// null test.
#define KAVO_CUDA_TABLE_MEMBER(name, type) type* name = nullptr;
// One-parameter twin for the nvjpeg list: X(nvjpegDestroy) turns into "CuUnusedFn* nvjpegDestroy =
// nullptr;". Swapping the two macros doesn't preprocess, as the argument counts differ. Both
// remain defined for whoever includes this header, so their names can't be reused there for
// something else.
#define KAVO_NVJPEG_TABLE_MEMBER(name) CuUnusedFn* name = nullptr;

// Plain data with public members: a default-built table has every entry null, and copying one
// copies the pointers but loads nothing. The pointers lead into a loaded library, so a table is
// usable only as long as that library stays loaded. Adding, removing or moving a line in the list
// changes the layout, and everything compiled against this struct has to be rebuilt with it.
struct CudaDriverTable {
    // Members appear in list order. X(cuMemAlloc, tcuMemAlloc_v2) gives "tcuMemAlloc_v2*
    // cuMemAlloc", so the name is short while the signature is that of the _v2 function; the
    // symbol bound to it must be the _v2 one too, or the argument sizes may not match. An entry
    // typed CuUnusedFn, such as cuLaunchGrid, can be compared with null but accepts no arguments.
    // To start using such an entry, first give it its real function type in the list.
    KAVO_CUDA_DRIVER_ENTRIES(KAVO_CUDA_TABLE_MEMBER)
};

// Holds the list's entries plus two members declared by hand. Code that walks KAVO_CUVID_ENTRIES
// doesn't reach those two, so whoever fills a table has to set them in a separate step; filled
// from the list alone, a table would have cuvidMapVideoFrame64 set and cuvidMapVideoFrame still
// null. Test the name you are about to call, not its counterpart.
struct CuvidTable {
    // The driver table's member macro fits here because both lists pass a name and a function
    // type. The types are the full CUVID signatures, so wrong arguments are caught by the
    // compiler, which isn't the case for the loosely typed driver entries.
    KAVO_CUVID_ENTRIES(KAVO_CUDA_TABLE_MEMBER)
    // Callers map and unmap decoded frames through these two names (the 64-bit functions).
    tcuvidMapVideoFrame64* cuvidMapVideoFrame = nullptr;
    // Counterpart of the member above, with the type of the 64-bit unmap function. The two belong
    // together: the mapped frame's address is a 64-bit device pointer, and a function of the
    // 32-bit family would cut it off. Each frame mapped through the one has to be given back
    // through the other, as a decoder has a limited number of output surfaces that can be mapped
    // at the same time, and a frame left mapped keeps one of them occupied.
    tcuvidUnmapVideoFrame64* cuvidUnmapVideoFrame = nullptr;
};

// Records which functions were found, but not how to call them: all members have the type of a
// function without parameters or result. Comparing a member with null is fine as it stands. For a
// call, convert the pointer to the function's exact nvjpeg signature first; passing arguments
// without the conversion doesn't compile, and converting to a wrong signature compiles but makes
// the call undefined.
struct NvjpegTable {
    // Takes the one-parameter macro, matching the single name on each line of the list. As with
    // the other tables, the expansion ends in a semicolon of its own, so none is written here.
    KAVO_NVJPEG_ENTRIES(KAVO_NVJPEG_TABLE_MEMBER)
};

// The process-wide tables; empty entries until bound.
const CudaDriverTable& cuda_driver();
// The reference is const, so callers can test and call entries but can't put pointers in; filling
// the table is left to cuvid_load. A typical use tests one entry and then calls it, for example
// cuvid().cuvidCreateDecoder compared with nullptr before a decoder is created. Having the driver
// table bound says nothing about this one, since the two are loaded by separate calls.
const CuvidTable& cuvid();
// Also read-only. A non-null entry shows that the symbol was found, and the caller still has to
// convert it to the real signature before calling, because the table carries no parameter types.
const NvjpegTable& nvjpeg();

// Binds the driver table and its GL interop entries, then has cuInit(flags)
// called. 999 when the library or cuInit is missing; a missing later entry is
// printed and stays empty. moduleOut, when given, receives the library handle.
// The library is bound once per process; later calls return the first result.
CUresult cuda_driver_load(unsigned int flags, int apiVersion = 7050, void** moduleOut = nullptr);
// Takes no arguments: the library names come from the built-in ones or from
// cuvid_set_library_names, which therefore has to run earlier. Compare the result with
// CUDA_SUCCESS before using cuvid(), and still test the single entries. This doesn't stand in for
// cuda_driver_load: decoding also needs a CUDA context, and the functions for that are in the
// driver table.
CUresult cuvid_load();
// Reports through CUresult like the other loads rather than through nvjpeg's own status type, so
// cuda_result_name can be used to print a failure. The name setters below cover the driver and
// CUVID; a test that wants a different nvjpeg library passes its path to nvjpeg_bind_library and
// works with the table it gets back.
CUresult nvjpeg_load();
// Gives a yes or no without the cause. Where the reason matters, for instance in a log line, use
// the CUresult of nvjpeg_load.
bool nvjpeg_is_available();
// True when the CPU stand-in serves the driver table (device pointers are host pointers).
bool cuda_driver_is_standin();
// The result's name as the driver API spells it (cuda_result_desc's name).
const char* cuda_result_name(CUresult result);

// The binding steps over an explicit library (tests bind stubs this way; the
// process-wide loads use them too). Messages go to standard output.
CUresult cuda_driver_bind_library(const char* libraryPath, unsigned int flags, int apiVersion, CudaDriverTable& out);
// Writes into the caller's table, so a test can bind a stub without touching what cuvid() returns.
// Unlike the driver's step it takes neither flags nor an API version: the CUVID list contains no
// init entry that would need flags, and it has no version-dependent part. The signature hands back
// no library handle, so the caller can't close the library through this call and should treat the
// pointers in the table as belonging to it.
CUresult cuvid_bind_library(const char* libraryPath, CuvidTable& out);
// Same shape as the CUVID step, with a table of untyped pointers as the result. A stub library for
// a test has to export its functions under the exact names in KAVO_NVJPEG_ENTRIES, with C linkage,
// because C++ name mangling would keep a lookup by name from finding them. The compiler can't
// check a stub's parameters against the table, so a mismatch shows up only when the converted
// pointer is called.
CUresult nvjpeg_bind_library(const char* libraryPath, NvjpegTable& out);

// Test hook: the library names tried, in order; an empty stand-in name leaves
// the stand-in out. Takes effect before the first load only.
void cuda_driver_set_library_names(const char* driverName, const char* standinFile);
void cuvid_set_library_names(const char* cuvidName, const char* standinFile);

// Holds a CUVID context lock for its scope (entries must be bound).
class CuvidContextLock {
public:
    // Marked explicit because the handle is a plain pointer type, which could otherwise turn into
    // a guard unnoticed when passed to a function. Give the guard a name: an unnamed temporary is
    // destroyed at the end of its own statement, so the calls after it would run without the lock.
    // The handle has to come from cuvidCtxLockCreate.
    explicit CuvidContextLock(CUvideoctxlock lock);
    // Runs on each way out of the scope, including an early return or an exception, so the code in
    // between needs no unlock call of its own. Guards in one scope are released in reverse order
    // of their construction. The lock object has to outlive the guard: call cuvidCtxLockDestroy
    // only after the scope has ended, otherwise the release would use a destroyed handle.
    ~CuvidContextLock();
    // A copy would hold the same handle, and the two destructors would then release a lock that
    // was taken once. Declaring this also suppresses the implicit move constructor, so a guard
    // can't be moved into a container or handed on to another scope.
    CuvidContextLock(const CuvidContextLock&) = delete;
    // Assigning would overwrite the handle of a lock still held: that lock would stay taken, while
    // the other one would be released twice.
    CuvidContextLock& operator=(const CuvidContextLock&) = delete;

private:
    // Kept so that the destructor releases the very lock the constructor was given. With copying
    // and assignment deleted and no setter, it stays the same for the guard's whole life. The
    // guard borrows the handle; creating and destroying the lock object remains with its owner.
    CUvideoctxlock lock_;
};

} // namespace Kavo
