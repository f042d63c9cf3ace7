/*
 * Binds the CUDA driver, CUVID and nvjpeg at run time by looking up entry points by name and
 * writing their addresses into tables of function pointers. Three load functions fill the
 * process-wide tables once each and remember the result, failures included; the accessors hand
 * those tables out without loading anything. The driver and CUVID can fall back to a software
 * library, and CUVID may do so only when the driver already has, so the driver has to be loaded
 * first. The driver binder tolerates absent entries and leaves them null, while the CUVID and
 * nvjpeg binders fail on the first one. Separate bind functions fill a table supplied by the
 * caller from a given path and leave the process-wide state alone.
 */
#include "common/cuda/cuda_driver.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "common/cuda/cuda_device.h"
#include "common/standin_path.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Pairs a symbol name with the place its address goes. The place is kept as void* so that one list
// can mix function pointers of different types.
struct Slot {
    const char* symbol;
    void* entry; // address of the table member
};

// Deduces the function type from the table member, so a list needs no casts. The slot keeps the
// member's address, so the table must stay where it is until the lookup is done.
template <typename Fn> Slot slot(const char* symbol, Fn*& entry) { return {symbol, static_cast<void*>(&entry)}; }

// Writes the result into the member even when the symbol is absent, which stores null. If two
// names are looked up for one member, the later lookup therefore decides its final value, found or
// not.
bool look_up(platform::DynamicLibrary& lib, const char* libName, const Slot& s, bool report) {
    void* address = lib.symbol(s.symbol);
    // Copies the bytes of the pointer because the member's real type is no longer known here. This
    // relies on function pointers and void* having the same size, as they do on platforms with
    // dlsym-style lookup.
    std::memcpy(s.entry, &address, sizeof address);
    if (address == nullptr && report) {
        std::printf("Failed to find required function \"%s\" in %s\n", s.symbol, libName);
        std::fflush(stdout);
    }
    return address != nullptr;
}

// Absent symbols are printed but do not stop the loop or reach the caller. Slots are handled in
// list order, which matters where a list names the same member twice.
void look_up_all(platform::DynamicLibrary& lib, const char* libName, std::initializer_list<Slot> slots) {
    for (const Slot& s : slots) {
        look_up(lib, libName, s, true);
    }
}

// The libraries bound for the process, never unloaded.
platform::DynamicLibrary g_driverLibrary;
platform::DynamicLibrary g_cuvidLibrary;
platform::DynamicLibrary g_nvjpegLibrary;

// Written inside the call_once blocks below and read afterwards without a lock, so a thread should
// have returned from the matching load function before it uses a table.
CudaDriverTable g_driver;
CuvidTable g_cuvid;
NvjpegTable g_nvjpeg;
bool g_nvjpegAvailable = false;

// The flags are independent: loading one library does not load another. A failed attempt that
// returns normally also uses up its flag, so there is no second try in the same process.
std::once_flag g_driverOnce;
std::once_flag g_cuvidOnce;
std::once_flag g_nvjpegOnce;
CUresult g_driverResult = kCudaErrorUnknown;
CUresult g_cuvidResult = kCudaErrorUnknown;
CUresult g_nvjpegResult = kCudaErrorUnknown;
// Becomes true only after the software driver has been opened and bound successfully. cuvid_load
// reads it to decide whether its own fallback is allowed.
bool g_standin = false;

// Held as strings so that the setters below keep their own copies and callers need not keep theirs
// alive. The nvjpeg name has no setter and no fallback.
std::string g_driverName = "libcuda.so.1";
std::string g_driverStandin = "libkavo_cuda_standin.so";
std::string g_cuvidName = "libnvcuvid.so.1";
std::string g_cuvidStandin = "libkavo_cuvid_standin.so";
const char* const kNvjpegName = "libnvjpeg.so";

// Fills the table using two separate versions: apiVersion, given by the caller, chooses between
// plain and "_v2" names, while driverVersion, reported by the library, decides which newer groups
// are looked up. Only a missing cuInit, or an error from cuInit or cuDriverGetVersion, makes it
// fail, and the table then holds at most those two entries. Success does not promise that every
// entry is set, so entries a driver may lack need a null check before use.
CUresult bind_driver(platform::DynamicLibrary& lib, const char* libName, unsigned int flags, int apiVersion,
                     CudaDriverTable& t) {
    t = CudaDriverTable{};
    if (!look_up(lib, libName, slot("cuInit", t.cuInit), true)) {
        return kCudaErrorUnknown;
    }
    // Runs before the remaining lookups, since CUDA requires cuInit before most other driver
    // calls. Its own error code is passed on, so the caller can tell a refused initialisation from
    // a library without the entry.
    const CUresult init = t.cuInit(flags);
    if (init != CUDA_SUCCESS) {
        return init;
    }
    // CUDA encodes versions as major * 1000 + minor * 10, so 1000 means 1.0. If the version query
    // is absent this value stays, and all the groups that depend on driverVersion are skipped.
    int driverVersion = 1000;
    if (look_up(lib, libName, slot("cuDriverGetVersion", t.cuDriverGetVersion), false)) {
        const CUresult r = t.cuDriverGetVersion(&driverVersion);
        if (r != CUDA_SUCCESS) {
            return r;
        }
    }
    // Looked up whatever the versions are. Some of these members are looked up again under "_v2"
    // names further down, so this list has to come first.
    look_up_all(lib, libName,
                {slot("cuDeviceGet", t.cuDeviceGet), slot("cuDeviceGetCount", t.cuDeviceGetCount),
                 slot("cuDeviceGetName", t.cuDeviceGetName),
                 slot("cuDeviceComputeCapability", t.cuDeviceComputeCapability),
                 slot("cuDeviceGetProperties", t.cuDeviceGetProperties),
                 slot("cuDeviceGetAttribute", t.cuDeviceGetAttribute), slot("cuCtxDestroy", t.cuCtxDestroy),
                 slot("cuCtxAttach", t.cuCtxAttach), slot("cuCtxDetach", t.cuCtxDetach),
                 slot("cuCtxPushCurrent", t.cuCtxPushCurrent), slot("cuCtxPopCurrent", t.cuCtxPopCurrent),
                 slot("cuCtxGetDevice", t.cuCtxGetDevice), slot("cuCtxSynchronize", t.cuCtxSynchronize),
                 slot("cuModuleLoad", t.cuModuleLoad), slot("cuModuleLoadData", t.cuModuleLoadData),
                 slot("cuModuleUnload", t.cuModuleUnload), slot("cuModuleGetFunction", t.cuModuleGetFunction),
                 slot("cuModuleGetTexRef", t.cuModuleGetTexRef), slot("cuMemFreeHost", t.cuMemFreeHost),
                 slot("cuMemHostAlloc", t.cuMemHostAlloc), slot("cuFuncSetBlockShape", t.cuFuncSetBlockShape),
                 slot("cuFuncSetSharedSize", t.cuFuncSetSharedSize),
                 slot("cuFuncGetAttribute", t.cuFuncGetAttribute), slot("cuArrayDestroy", t.cuArrayDestroy),
                 slot("cuTexRefCreate", t.cuTexRefCreate), slot("cuTexRefDestroy", t.cuTexRefDestroy),
                 slot("cuTexRefSetArray", t.cuTexRefSetArray), slot("cuTexRefSetFormat", t.cuTexRefSetFormat),
                 slot("cuTexRefSetAddressMode", t.cuTexRefSetAddressMode),
                 slot("cuTexRefSetFilterMode", t.cuTexRefSetFilterMode),
                 slot("cuTexRefSetFlags", t.cuTexRefSetFlags), slot("cuTexRefGetArray", t.cuTexRefGetArray),
                 slot("cuTexRefGetAddressMode", t.cuTexRefGetAddressMode),
                 slot("cuTexRefGetFilterMode", t.cuTexRefGetFilterMode),
                 slot("cuTexRefGetFormat", t.cuTexRefGetFormat), slot("cuTexRefGetFlags", t.cuTexRefGetFlags),
                 slot("cuParamSetSize", t.cuParamSetSize), slot("cuParamSeti", t.cuParamSeti),
                 slot("cuParamSetf", t.cuParamSetf), slot("cuParamSetv", t.cuParamSetv),
                 slot("cuParamSetTexRef", t.cuParamSetTexRef), slot("cuLaunch", t.cuLaunch),
                 slot("cuLaunchGrid", t.cuLaunchGrid), slot("cuLaunchGridAsync", t.cuLaunchGridAsync),
                 slot("cuEventCreate", t.cuEventCreate), slot("cuEventRecord", t.cuEventRecord),
                 slot("cuEventQuery", t.cuEventQuery), slot("cuEventSynchronize", t.cuEventSynchronize),
                 slot("cuEventDestroy", t.cuEventDestroy), slot("cuEventElapsedTime", t.cuEventElapsedTime),
                 slot("cuStreamCreate", t.cuStreamCreate), slot("cuStreamQuery", t.cuStreamQuery),
                 slot("cuStreamSynchronize", t.cuStreamSynchronize), slot("cuStreamDestroy", t.cuStreamDestroy),
                 slot("cuStreamWaitEvent", t.cuStreamWaitEvent),
                 slot("cuCtxGetStreamPriorityRange", t.cuCtxGetStreamPriorityRange),
                 slot("cuStreamCreateWithPriority", t.cuStreamCreateWithPriority)});
    // Replaces the plain addresses stored above in the same members. From this API version on,
    // what the "_v2" lookup yields is what stays in the table.
    if (apiVersion >= 4000) {
        look_up_all(lib, libName,
                    {slot("cuCtxDestroy_v2", t.cuCtxDestroy), slot("cuCtxPopCurrent_v2", t.cuCtxPopCurrent),
                     slot("cuCtxPushCurrent_v2", t.cuCtxPushCurrent), slot("cuStreamDestroy_v2", t.cuStreamDestroy),
                     slot("cuEventDestroy_v2", t.cuEventDestroy)});
    }
    // The memory list: the first 40 entries under their "_v2" names from API 3.2 on.
    const bool v2 = apiVersion >= 3020;
    // Picks the name from the API version and not from the driver: 3010 gives "cuMemAlloc" and
    // 3020 gives "cuMemAlloc_v2". The "_v2" memory functions use size_t sizes and pointer-sized
    // device addresses, so the chosen name has to agree with the argument types the caller was
    // built with.
    const auto n = [v2](const char* plain, const char* suffixed) { return v2 ? suffixed : plain; };
    // Each pair must name the same function as its member, because the compiler cannot check the
    // strings against the pointer types. The three asynchronous memsets at the end bypass the
    // choice and use their plain names for every API version.
    look_up_all(
        lib, libName,
        {slot(n("cuDeviceTotalMem", "cuDeviceTotalMem_v2"), t.cuDeviceTotalMem),
         slot(n("cuCtxCreate", "cuCtxCreate_v2"), t.cuCtxCreate),
         slot(n("cuModuleGetGlobal", "cuModuleGetGlobal_v2"), t.cuModuleGetGlobal),
         slot(n("cuMemGetInfo", "cuMemGetInfo_v2"), t.cuMemGetInfo),
         slot(n("cuMemAlloc", "cuMemAlloc_v2"), t.cuMemAlloc),
         slot(n("cuMemAllocPitch", "cuMemAllocPitch_v2"), t.cuMemAllocPitch),
         slot(n("cuMemFree", "cuMemFree_v2"), t.cuMemFree),
         slot(n("cuMemGetAddressRange", "cuMemGetAddressRange_v2"), t.cuMemGetAddressRange),
         slot(n("cuMemAllocHost", "cuMemAllocHost_v2"), t.cuMemAllocHost),
         slot(n("cuMemHostGetDevicePointer", "cuMemHostGetDevicePointer_v2"), t.cuMemHostGetDevicePointer),
         slot(n("cuMemcpyHtoD", "cuMemcpyHtoD_v2"), t.cuMemcpyHtoD),
         slot(n("cuMemcpyDtoH", "cuMemcpyDtoH_v2"), t.cuMemcpyDtoH),
         slot(n("cuMemcpyDtoD", "cuMemcpyDtoD_v2"), t.cuMemcpyDtoD),
         slot(n("cuMemcpyDtoA", "cuMemcpyDtoA_v2"), t.cuMemcpyDtoA),
         slot(n("cuMemcpyAtoD", "cuMemcpyAtoD_v2"), t.cuMemcpyAtoD),
         slot(n("cuMemcpyHtoA", "cuMemcpyHtoA_v2"), t.cuMemcpyHtoA),
         slot(n("cuMemcpyAtoH", "cuMemcpyAtoH_v2"), t.cuMemcpyAtoH),
         slot(n("cuMemcpyAtoA", "cuMemcpyAtoA_v2"), t.cuMemcpyAtoA),
         slot(n("cuMemcpy2D", "cuMemcpy2D_v2"), t.cuMemcpy2D),
         slot(n("cuMemcpy2DUnaligned", "cuMemcpy2DUnaligned_v2"), t.cuMemcpy2DUnaligned),
         slot(n("cuMemcpy3D", "cuMemcpy3D_v2"), t.cuMemcpy3D),
         slot(n("cuMemcpyHtoDAsync", "cuMemcpyHtoDAsync_v2"), t.cuMemcpyHtoDAsync),
         slot(n("cuMemcpyDtoHAsync", "cuMemcpyDtoHAsync_v2"), t.cuMemcpyDtoHAsync),
         slot(n("cuMemcpyHtoAAsync", "cuMemcpyHtoAAsync_v2"), t.cuMemcpyHtoAAsync),
         slot(n("cuMemcpyAtoHAsync", "cuMemcpyAtoHAsync_v2"), t.cuMemcpyAtoHAsync),
         slot(n("cuMemcpy2DAsync", "cuMemcpy2DAsync_v2"), t.cuMemcpy2DAsync),
         slot(n("cuMemcpy3DAsync", "cuMemcpy3DAsync_v2"), t.cuMemcpy3DAsync),
         slot(n("cuMemsetD8", "cuMemsetD8_v2"), t.cuMemsetD8), slot(n("cuMemsetD16", "cuMemsetD16_v2"), t.cuMemsetD16),
         slot(n("cuMemsetD32", "cuMemsetD32_v2"), t.cuMemsetD32),
         slot(n("cuMemsetD2D8", "cuMemsetD2D8_v2"), t.cuMemsetD2D8),
         slot(n("cuMemsetD2D16", "cuMemsetD2D16_v2"), t.cuMemsetD2D16),
         slot(n("cuMemsetD2D32", "cuMemsetD2D32_v2"), t.cuMemsetD2D32),
         slot(n("cuArrayCreate", "cuArrayCreate_v2"), t.cuArrayCreate),
         slot(n("cuArrayGetDescriptor", "cuArrayGetDescriptor_v2"), t.cuArrayGetDescriptor),
         slot(n("cuArray3DCreate", "cuArray3DCreate_v2"), t.cuArray3DCreate),
         slot(n("cuArray3DGetDescriptor", "cuArray3DGetDescriptor_v2"), t.cuArray3DGetDescriptor),
         slot(n("cuTexRefSetAddress", "cuTexRefSetAddress_v2"), t.cuTexRefSetAddress),
         slot(n("cuTexRefSetAddress2D", "cuTexRefSetAddress2D_v2"), t.cuTexRefSetAddress2D),
         slot(n("cuTexRefGetAddress", "cuTexRefGetAddress_v2"), t.cuTexRefGetAddress),
         slot("cuMemsetD8Async", t.cuMemsetD8Async), slot("cuMemsetD16Async", t.cuMemsetD16Async),
         slot("cuMemsetD32Async", t.cuMemsetD32Async)});
    // The groups from here on add up. A driver reporting 3020 gets those for 2010, 2030, 3000 and
    // 3010, but not those for 4000 and 10000, whose members stay null without any message.
    if (driverVersion >= 2010) {
        look_up_all(lib, libName,
                    {slot("cuModuleLoadDataEx", t.cuModuleLoadDataEx),
                     slot("cuModuleLoadFatBinary", t.cuModuleLoadFatBinary)});
    }
    if (driverVersion >= 2030) {
        look_up_all(lib, libName, {slot("cuMemHostGetFlags", t.cuMemHostGetFlags)});
    }
    // The group depends on the driver, yet the name for the mapped pointer still follows
    // apiVersion, since that function also returns a device address and a size.
    if (driverVersion >= 3000) {
        look_up_all(lib, libName,
                    {slot("cuMemcpyDtoDAsync", t.cuMemcpyDtoDAsync), slot("cuFuncSetCacheConfig", t.cuFuncSetCacheConfig),
                     slot("cuGraphicsUnregisterResource", t.cuGraphicsUnregisterResource),
                     slot("cuGraphicsSubResourceGetMappedArray", t.cuGraphicsSubResourceGetMappedArray),
                     slot(n("cuGraphicsResourceGetMappedPointer", "cuGraphicsResourceGetMappedPointer_v2"),
                          t.cuGraphicsResourceGetMappedPointer),
                     slot("cuGraphicsResourceSetMapFlags", t.cuGraphicsResourceSetMapFlags),
                     slot("cuGraphicsMapResources", t.cuGraphicsMapResources),
                     slot("cuGraphicsUnmapResources", t.cuGraphicsUnmapResources),
                     slot("cuGetExportTable", t.cuGetExportTable)});
    }
    if (driverVersion >= 3010) {
        look_up_all(lib, libName,
                    {slot("cuModuleGetSurfRef", t.cuModuleGetSurfRef), slot("cuSurfRefSetArray", t.cuSurfRefSetArray),
                     slot("cuSurfRefGetArray", t.cuSurfRefGetArray), slot("cuCtxSetLimit", t.cuCtxSetLimit),
                     slot("cuCtxGetLimit", t.cuCtxGetLimit)});
    }
    if (driverVersion >= 4000) {
        look_up_all(lib, libName,
                    {slot("cuCtxSetCurrent", t.cuCtxSetCurrent), slot("cuCtxGetCurrent", t.cuCtxGetCurrent),
                     slot("cuMemHostRegister", t.cuMemHostRegister),
                     slot("cuMemHostUnregister", t.cuMemHostUnregister), slot("cuMemcpy", t.cuMemcpy),
                     slot("cuMemcpyPeer", t.cuMemcpyPeer), slot("cuMemcpyPeerAsync", t.cuMemcpyPeerAsync),
                     slot("cuLaunchKernel", t.cuLaunchKernel), slot("cuTexObjectCreate", t.cuTexObjectCreate),
                     slot("cuTexObjectDestroy", t.cuTexObjectDestroy)});
    }
    // Order matters in this list: the "_v2" names come after the plain ones for
    // cuStreamBeginCapture and cuGraphInstantiate, so their results are the ones kept. The plain
    // cuGraphInstantiate symbol is then stored again in a member of its own, which keeps both
    // forms reachable.
    if (driverVersion >= 10000) {
        look_up_all(lib, libName,
                    {slot("cuGraphCreate", t.cuGraphCreate), slot("cuGraphDestroy", t.cuGraphDestroy),
                     slot("cuGraphExecDestroy", t.cuGraphExecDestroy), slot("cuGraphInstantiate", t.cuGraphInstantiate),
                     slot("cuGraphLaunch", t.cuGraphLaunch), slot("cuStreamBeginCapture", t.cuStreamBeginCapture),
                     slot("cuStreamEndCapture", t.cuStreamEndCapture),
                     slot("cuStreamBeginCapture_v2", t.cuStreamBeginCapture),
                     slot("cuGraphInstantiate_v2", t.cuGraphInstantiate),
                     slot("cuGraphInstantiate", t.cuGraphInstantiatePlain)});
    }
    // These two are tried on every driver and an absent one is not printed, so a null member is
    // the only sign that asynchronous allocation is not offered.
    look_up(lib, libName, slot("cuMemAllocAsync", t.cuMemAllocAsync), false);
    look_up(lib, libName, slot("cuMemFreeAsync", t.cuMemFreeAsync), false);
    // OpenGL interoperability, from the same library; this step always succeeds.
    if (apiVersion >= 2010) {
        // cuWGLGetDevice belongs to Windows OpenGL. Where the library does not export it, the miss
        // is printed and the member stays null, with no effect on the result.
        look_up_all(lib, libName,
                    {slot("cuGLCtxCreate", t.cuGLCtxCreate),
                     slot("cuGraphicsGLRegisterBuffer", t.cuGraphicsGLRegisterBuffer),
                     slot("cuGraphicsGLRegisterImage", t.cuGraphicsGLRegisterImage),
                     slot("cuWGLGetDevice", t.cuWGLGetDevice)});
    }
    if (apiVersion >= 2030) {
        look_up_all(lib, libName,
                    {slot("cuGraphicsGLRegisterBuffer", t.cuGraphicsGLRegisterBuffer),
                     slot("cuGraphicsGLRegisterImage", t.cuGraphicsGLRegisterImage)});
    }
    // cuGLCtxCreate_v2 goes into the member filled by cuGLCtxCreate above, so this block has to
    // stay after the one for 2010.
    if (apiVersion >= 3000) {
        look_up_all(lib, libName,
                    {slot("cuGLGetDevices", t.cuGLGetDevices), slot("cuWGLGetDevice", t.cuWGLGetDevice),
                     slot("cuGLCtxCreate_v2", t.cuGLCtxCreate), slot("cuGLMapBufferObject_v2", t.cuGLMapBufferObject),
                     slot("cuGLUnmapBufferObject", t.cuGLUnmapBufferObject),
                     slot("cuGLMapBufferObjectAsync", t.cuGLMapBufferObjectAsync),
                     slot("cuGLUnmapBufferObjectAsync", t.cuGLUnmapBufferObjectAsync),
                     slot("cuGLRegisterBufferObject", t.cuGLRegisterBufferObject),
                     slot("cuGLUnregisterBufferObject", t.cuGLUnregisterBufferObject),
                     slot("cuGLSetBufferObjectMapFlags", t.cuGLSetBufferObjectMapFlags)});
    }
    return CUDA_SUCCESS;
}

// Every listed entry is required. The first absent one ends the work and leaves a partly filled
// table, so callers must check the result before using it.
CUresult bind_cuvid(platform::DynamicLibrary& lib, const char* libName, CuvidTable& t) {
    t = CuvidTable{};
// Turns each listed name into both the symbol string and the table member, so the two cannot drift
// apart. It expects the table to be called t where it is expanded.
#define KAVO_CUVID_SLOT(name, type) slot(#name, t.name),
    for (const Slot& s : {KAVO_CUVID_ENTRIES(KAVO_CUVID_SLOT)}) {
        if (!look_up(lib, libName, s, true)) {
            return kCudaErrorUnknown;
        }
        // Lets callers use the plain map and unmap names when only the 64-bit ones are bound. Both
        // are copied together so that a frame is mapped and unmapped by the same family. The copy
        // makes the condition false, so the 64-bit map entry must already have been looked up when
        // the 64-bit unmap entry is found.
        if (t.cuvidUnmapVideoFrame64 != nullptr && t.cuvidUnmapVideoFrame == nullptr) {
            t.cuvidMapVideoFrame = t.cuvidMapVideoFrame64;
            t.cuvidUnmapVideoFrame = t.cuvidUnmapVideoFrame64;
        }
    }
#undef KAVO_CUVID_SLOT
    return CUDA_SUCCESS;
}

// All or nothing, like the CUVID binder: on failure the table may hold the entries found so far,
// and the caller has to discard it.
CUresult bind_nvjpeg(platform::DynamicLibrary& lib, NvjpegTable& t) {
    t = NvjpegTable{};
#define KAVO_NVJPEG_SLOT(name) slot(#name, t.name),
    for (const Slot& s : {KAVO_NVJPEG_ENTRIES(KAVO_NVJPEG_SLOT)}) {
        if (!look_up(lib, "nvjpeg", s, false)) {
            std::printf("Failed to find required function \"%s\" in nvjpeg\n", s.symbol);
            std::fflush(stdout);
            return kCudaErrorUnknown;
        }
    }
#undef KAVO_NVJPEG_SLOT
    return CUDA_SUCCESS;
}

void print_load_failure(const std::string& name) {
    std::printf("LoadLibrary \"%s\" failed!\n", name.c_str());
    std::fflush(stdout);
}

// Opens the vendor library by name, else the project's stand-in by explicit
// path (logged). Empty name when neither could be opened.
std::string open_vendor_or_standin(platform::DynamicLibrary& lib, const std::string& vendorName,
                                   const std::string& standinFile, bool& standin) {
    // Cleared first so that the caller's flag is right on every return. It is set again only once
    // the fallback has actually been opened.
    standin = false;
    if (lib.open(vendorName.c_str())) {
        return vendorName;
    }
    print_load_failure(vendorName);
    // An empty file name means that no fallback is allowed. The path then stays empty and the
    // check below returns before a second open is tried.
    const std::string path = standinFile.empty() ? std::string() : standin_library_path(standinFile.c_str());
    if (path.empty() || !lib.open(path.c_str())) {
        return {};
    }
    standin = true;
    return path;
}

} // namespace

// The accessors return references to the process-wide tables, so a reference taken before loading
// shows the entries once the load has run.
const CudaDriverTable& cuda_driver() { return g_driver; }
const CuvidTable& cuvid() { return g_cuvid; }
const NvjpegTable& nvjpeg() { return g_nvjpeg; }
bool nvjpeg_is_available() { return g_nvjpegAvailable; }
bool cuda_driver_is_standin() { return g_standin; }

void cuda_driver_set_library_names(const char* driverName, const char* standinFile) {
    g_driverName = driverName;
    g_driverStandin = standinFile;
}

void cuvid_set_library_names(const char* cuvidName, const char* standinFile) {
    g_cuvidName = cuvidName;
    g_cuvidStandin = standinFile;
}

// Can be called repeatedly, each time with a library object of its own. The object is deleted only
// when opening fails; after that it stays, even if binding fails, because the pointers in the
// table lead into the loaded library.
CUresult cuda_driver_bind_library(const char* libraryPath, unsigned int flags, int apiVersion, CudaDriverTable& out) {
    // Stub libraries bound by tests stay loaded for the process, like the driver.
    auto* lib = new platform::DynamicLibrary();
    if (!lib->open(libraryPath)) {
        print_load_failure(libraryPath);
        delete lib;
        return kCudaErrorUnknown;
    }
    return bind_driver(*lib, libraryPath, flags, apiVersion, out);
}

// On failure the caller's table may be partly filled, since only cuvid_load clears its table in
// that case.
CUresult cuvid_bind_library(const char* libraryPath, CuvidTable& out) {
    auto* lib = new platform::DynamicLibrary();
    if (!lib->open(libraryPath)) {
        print_load_failure(libraryPath);
        delete lib;
        return kCudaErrorUnknown;
    }
    return bind_cuvid(*lib, libraryPath, out);
}

CUresult nvjpeg_bind_library(const char* libraryPath, NvjpegTable& out) {
    auto* lib = new platform::DynamicLibrary();
    if (!lib->open(libraryPath)) {
        delete lib;
        return kCudaErrorUnknown;
    }
    return bind_nvjpeg(*lib, out);
}

// The flags and apiVersion of the first call count for the whole process. A later call with other
// values changes nothing and gets the stored result.
CUresult cuda_driver_load(unsigned int flags, int apiVersion, void** moduleOut) {
    std::call_once(g_driverOnce, [flags, apiVersion] {
        bool standin = false;
        const std::string name = open_vendor_or_standin(g_driverLibrary, g_driverName, g_driverStandin, standin);
        if (name.empty()) {
            g_driverResult = kCudaErrorUnknown;
            return;
        }
        g_driverResult = bind_driver(g_driverLibrary, name.c_str(), flags, apiVersion, g_driver);
        if (g_driverResult == CUDA_SUCCESS && standin) {
            g_standin = true;
            KAVO_LOG_INFO("No CUDA driver found: using the software CUDA stand-in (%s)", name.c_str());
        }
    });
    // Set on every call, not just the first. It is the address of the library wrapper and not a
    // system handle, and it is non-null whenever the library is open, even if binding failed, so
    // the result must be checked separately.
    if (moduleOut != nullptr) {
        *moduleOut = g_driverLibrary.isOpen() ? static_cast<void*>(&g_driverLibrary) : nullptr;
    }
    return g_driverResult;
}

CUresult cuvid_load() {
    std::call_once(g_cuvidOnce, [] {
        bool standin = false;
        // The CUVID stand-in decodes into the CUDA stand-in's memory: only with it.
        const std::string standinFile = g_standin ? g_cuvidStandin : std::string();
        const std::string name = open_vendor_or_standin(g_cuvidLibrary, g_cuvidName, standinFile, standin);
        if (name.empty()) {
            g_cuvidResult = kCudaErrorUnknown;
            return;
        }
        g_cuvidResult = bind_cuvid(g_cuvidLibrary, name.c_str(), g_cuvid);
        if (g_cuvidResult != CUDA_SUCCESS) {
            g_cuvid = CuvidTable{}; // a partial table is never called
        } else if (standin) {
            KAVO_LOG_INFO("No CUVID library found: using the software CUVID stand-in (%s)", name.c_str());
        }
    });
    return g_cuvidResult;
}

// A library that cannot be opened is reported only through the result, with no printed line. The
// availability flag is set after the whole table is bound, and a partial table is cleared so that
// its leftovers are not used.
CUresult nvjpeg_load() {
    std::call_once(g_nvjpegOnce, [] {
        if (!g_nvjpegLibrary.open(kNvjpegName)) {
            g_nvjpegResult = kCudaErrorUnknown;
            return;
        }
        g_nvjpegResult = bind_nvjpeg(g_nvjpegLibrary, g_nvjpeg);
        if (g_nvjpegResult == CUDA_SUCCESS) {
            g_nvjpegAvailable = true;
        } else {
            g_nvjpeg = NvjpegTable{};
        }
    });
    return g_nvjpegResult;
}

const char* cuda_result_name(CUresult result) { return cuda_result_desc(static_cast<i32>(result)).name; }

// Holds the CUVID context lock for the lifetime of the object, using the process-wide table.
// Without a bound CUVID it does nothing. Loading should be finished before the first such object
// is made, because the destructor tests the table again and would otherwise unlock something that
// was not locked.
CuvidContextLock::CuvidContextLock(CUvideoctxlock lock) : lock_(lock) {
    if (g_cuvid.cuvidCtxLock != nullptr) {
        g_cuvid.cuvidCtxLock(lock_, 0);
    }
}

CuvidContextLock::~CuvidContextLock() {
    if (g_cuvid.cuvidCtxUnlock != nullptr) {
        g_cuvid.cuvidCtxUnlock(lock_, 0);
    }
}

} // namespace Kavo
