// The program's pa_context_get_server_info: the answer reaches libsoundio with
// a missing default device named "" instead of null.
//
// libsoundio's PulseAudio back-end copies the server's default sink and
// source names with strdup on PulseAudio's main-loop thread at every device
// scan, and a server without an output (or without an input) names none: the
// copy of null ended the process at start, and again when a headset was
// unplugged mid-run. With "" no listed device matches, so libsoundio takes
// its first device of that direction as the default, or none when the
// direction has no device: what the audio system then reports.
//
// Exported (see CMakeLists.txt), so that libsoundio's call binds here; only
// callbacks inside libsoundio are wrapped, every other caller gets the
// server's answer as it is.
#include <dlfcn.h>
#include <pulse/introspect.h>

#include <cstring>
#include <new>

namespace {

using GetServerInfoFn = pa_operation* (*)(pa_context*, pa_server_info_cb_t, void*);

GetServerInfoFn real_get_server_info() {
    static GetServerInfoFn real = reinterpret_cast<GetServerInfoFn>(dlsym(RTLD_NEXT, "pa_context_get_server_info"));
    return real;
}

bool in_libsoundio(pa_server_info_cb_t callback) {
    Dl_info info;
    return dladdr(reinterpret_cast<void*>(callback), &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libsoundio") != nullptr;
}

// One query's caller; freed when the answer arrives. A query cancelled by a
// disconnect never answers and leaves its 16 bytes behind.
struct PendingQuery {
    pa_server_info_cb_t callback;
    void* userdata;
};

// On PulseAudio's main-loop thread.
void answer_with_names(pa_context* context, const pa_server_info* info, void* raw) {
    PendingQuery query = *static_cast<PendingQuery*>(raw);
    delete static_cast<PendingQuery*>(raw);
    if (info == nullptr) {
        query.callback(context, info, query.userdata);
        return;
    }
    pa_server_info named = *info;
    if (named.default_sink_name == nullptr) {
        named.default_sink_name = "";
    }
    if (named.default_source_name == nullptr) {
        named.default_source_name = "";
    }
    query.callback(context, &named, query.userdata);
}

} // namespace

extern "C" __attribute__((visibility("default"))) pa_operation* pa_context_get_server_info(pa_context* context,
                                                                                           pa_server_info_cb_t cb,
                                                                                           void* userdata) {
    GetServerInfoFn real = real_get_server_info();
    if (real == nullptr) {
        return nullptr; // libpulse is not loaded: nobody can have a context
    }
    if (cb == nullptr || !in_libsoundio(cb)) {
        return real(context, cb, userdata);
    }
    auto* query = new (std::nothrow) PendingQuery{cb, userdata};
    if (query == nullptr) {
        return nullptr; // libsoundio reports this as out of memory
    }
    pa_operation* operation = real(context, answer_with_names, query);
    if (operation == nullptr) {
        delete query;
    }
    return operation;
}
