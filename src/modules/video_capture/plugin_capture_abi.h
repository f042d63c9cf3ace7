#pragma once
// The binary records between the plug-in video capture and a plug-in's video
// source (plug-in interface version 13). Plain C layout, x86-64 System V:
// every pointer and function pointer is 8 bytes; bytes not named are zero.
// Each call record is built on the caller's stack, all zero, and is valid
// only during the call. Records returned by value go through a result slot
// the caller provides.
//
//   call records                         size   fields (byte offset)
//   KavoVideoCaptureInitParams_s         1088   0 state, 8..48 option functions, 56 create_frame_output,
//   KavoVideoCaptureUpdateParams_s       1088     64 create_coded_input, 72 destroy_coded_input
//   KavoVideoCaptureGuiParams_s          1304   0 state, 8..48 option functions, 328..567 GUI widgets
//   KavoVideoCaptureShutdownParams_s     1080   0 state, 8..48 option functions
//   returned records
//   KavoVideoCaptureFrameOutput_s         280   0 capture, 8 acquire_frame, 16 commit_frame
//   KavoVideoCaptureCodedInput_s          528   0 capture, 8 push_coded_frame
//   KavoVideoCaptureFrame_s                72   0 width, 4 height, 8 time, 16 pixel format, 24..40 planes,
//                                                 48..56 plane sizes, 60..68 plane strides
//
// Pixel formats are numbered as Kavo::VideoCaptureFormat for 0..15; any
// other value is invalid. Codecs: 0 H.264, 1 HEVC, 2 MJPEG.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef bool (*KavoVideoCaptureGetOptionInt)(const char* key, int32_t* out);
typedef bool (*KavoVideoCaptureGetOptionFloat)(const char* key, float* out);
typedef bool (*KavoVideoCaptureGetOptionString)(const char* key, char* buffer, int32_t length);
typedef void (*KavoVideoCaptureSetOptionInt)(const char* key, int32_t value);
typedef void (*KavoVideoCaptureSetOptionFloat)(const char* key, float value);
typedef void (*KavoVideoCaptureSetOptionString)(const char* key, const char* value);

struct KavoVideoCaptureFrame_s {
    int32_t width;
    int32_t height;
    uint64_t time;
    int32_t pixel_format;
    int32_t reserved;
    uint8_t* planes[3];
    int32_t sizes[3];
    int32_t strides[3];
};

struct KavoVideoCaptureFrameOutput_s {
    void* capture;
    KavoVideoCaptureFrame_s (*acquire_frame)(void* capture);
    void (*commit_frame)(void* capture);
    uint8_t reserved[256];
};

struct KavoVideoCaptureCodedInput_s {
    void* capture;
    bool (*push_coded_frame)(void* capture, const uint8_t* bytes, int32_t count);
    uint8_t reserved[512];
};

struct KavoVideoCaptureOptionFunctions_s {
    KavoVideoCaptureGetOptionInt get_option_int;
    KavoVideoCaptureGetOptionFloat get_option_float;
    KavoVideoCaptureGetOptionString get_option_string;
    KavoVideoCaptureSetOptionInt set_option_int;
    KavoVideoCaptureSetOptionFloat set_option_float;
    KavoVideoCaptureSetOptionString set_option_string;
};

struct KavoVideoCaptureInitParams_s {
    void* state;
    KavoVideoCaptureOptionFunctions_s options;
    KavoVideoCaptureFrameOutput_s (*create_frame_output)(int32_t width, int32_t height, int32_t pixel_format);
    KavoVideoCaptureCodedInput_s (*create_coded_input)(int32_t codec);
    void (*destroy_coded_input)(void);
    uint8_t reserved[1008];
};
typedef KavoVideoCaptureInitParams_s KavoVideoCaptureUpdateParams_s;

struct KavoVideoCaptureGuiParams_s {
    void* state;
    KavoVideoCaptureOptionFunctions_s options;
    uint8_t reserved0[272];
    void* gui_functions[30]; // the plug-in GUI widget functions of the host (null: not offered)
    uint8_t reserved1[736];
};

struct KavoVideoCaptureShutdownParams_s {
    void* state;
    KavoVideoCaptureOptionFunctions_s options;
    uint8_t reserved[1024];
};

// The callbacks of a registered video source; any may be null.
typedef void (*KavoVideoCaptureInitFn)(KavoVideoCaptureInitParams_s* params);
typedef void (*KavoVideoCaptureShutdownFn)(KavoVideoCaptureShutdownParams_s* params);
typedef void (*KavoVideoCaptureUpdateFn)(KavoVideoCaptureUpdateParams_s* params);
typedef void (*KavoVideoCaptureGuiFn)(KavoVideoCaptureGuiParams_s* params);

} // extern "C"

static_assert(sizeof(KavoVideoCaptureFrame_s) == 72 && offsetof(KavoVideoCaptureFrame_s, pixel_format) == 16 &&
                  offsetof(KavoVideoCaptureFrame_s, planes) == 24 && offsetof(KavoVideoCaptureFrame_s, sizes) == 48 &&
                  offsetof(KavoVideoCaptureFrame_s, strides) == 60,
              "KavoVideoCaptureFrame_s layout");
static_assert(sizeof(KavoVideoCaptureFrameOutput_s) == 280 && offsetof(KavoVideoCaptureFrameOutput_s, commit_frame) == 16,
              "KavoVideoCaptureFrameOutput_s layout");
static_assert(sizeof(KavoVideoCaptureCodedInput_s) == 528 && offsetof(KavoVideoCaptureCodedInput_s, push_coded_frame) == 8,
              "KavoVideoCaptureCodedInput_s layout");
static_assert(sizeof(KavoVideoCaptureInitParams_s) == 1088 && offsetof(KavoVideoCaptureInitParams_s, options) == 8 &&
                  offsetof(KavoVideoCaptureInitParams_s, create_frame_output) == 56 &&
                  offsetof(KavoVideoCaptureInitParams_s, destroy_coded_input) == 72,
              "KavoVideoCaptureInitParams_s layout");
static_assert(sizeof(KavoVideoCaptureGuiParams_s) == 1304 && offsetof(KavoVideoCaptureGuiParams_s, gui_functions) == 328,
              "KavoVideoCaptureGuiParams_s layout");
static_assert(sizeof(KavoVideoCaptureShutdownParams_s) == 1080, "KavoVideoCaptureShutdownParams_s layout");
