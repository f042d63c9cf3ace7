/*
 * Binds the NDI runtime's functions by name, initialises it and hands out one shared table of call
 * pointers. The outcome is all or nothing: a missing library, a missing function or a failed
 * initialisation gives a table with loaded false.
 */
#include "services/capture_devices/ndi_runtime.h"

#include "utils/dynamic_library/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// F is deduced from the member's own pointer type, so a wrong signature in NdiRuntime would not be
// noticed here.
template <typename F> bool ndi_bind(const DynamicLibrary& library, const char* name, F* out) {
    *out = reinterpret_cast<F>(library.getProcAddress(name));
    if (*out == nullptr) {
        KAVO_LOG_ERROR("NDI runtime %s lacks %s", ndi_runtime_library_name, name);
        return false;
    }
    return true;
}

NdiRuntime ndi_load_runtime() {
    // Static because the bound pointers are valid only while the library stays loaded.
    static DynamicLibrary library; // lives as long as the program
    NdiRuntime r;
    library = DynamicLibrary::loadByName(ndi_runtime_library_name, false);
    if (!library.isLoaded()) {
        KAVO_LOG_WARN("NDI runtime %s not found: NDI inputs are unavailable", ndi_runtime_library_name);
        return r;
    }
    bool ok = ndi_bind(library, "NDIlib_initialize", &r.initialize);
    // The bind stands before "&& ok" so that it runs even after a failure, and the log names every
    // missing function.
    ok = ndi_bind(library, "NDIlib_find_create_v2", &r.findCreateV2) && ok;
    ok = ndi_bind(library, "NDIlib_find_wait_for_sources", &r.findWaitForSources) && ok;
    ok = ndi_bind(library, "NDIlib_find_get_current_sources", &r.findGetCurrentSources) && ok;
    ok = ndi_bind(library, "NDIlib_find_destroy", &r.findDestroy) && ok;
    ok = ndi_bind(library, "NDIlib_recv_create_v3", &r.recvCreateV3) && ok;
    ok = ndi_bind(library, "NDIlib_recv_set_tally", &r.recvSetTally) && ok;
    ok = ndi_bind(library, "NDIlib_recv_send_metadata", &r.recvSendMetadata) && ok;
    ok = ndi_bind(library, "NDIlib_recv_capture_v3", &r.recvCaptureV3) && ok;
    ok = ndi_bind(library, "NDIlib_recv_free_video_v2", &r.recvFreeVideoV2) && ok;
    ok = ndi_bind(library, "NDIlib_recv_free_audio_v3", &r.recvFreeAudioV3) && ok;
    ok = ndi_bind(library, "NDIlib_recv_free_metadata", &r.recvFreeMetadata) && ok;
    ok = ndi_bind(library, "NDIlib_recv_destroy", &r.recvDestroy) && ok;
    if (!ok) {
        // Returns a new table rather than r, so no partly bound pointers get out.
        return NdiRuntime();
    }
    if (!r.initialize()) {
        KAVO_LOG_ERROR("NDI runtime could not be initialised (CPU not supported)");
        return NdiRuntime();
    }
    r.loaded = true;
    return r;
}

} // namespace

const NdiRuntime& NdiRuntime::get() {
    // Initialised once, even with several threads calling. A failure is kept too: a runtime
    // installed later is found only after a restart.
    static const NdiRuntime runtime = ndi_load_runtime();
    return runtime;
}

} // namespace Kavo
