#pragma once
// The one declaration of the hardware encoder's API types for this program
// (the binding and its software stand-in): Debian's libffmpeg-nvenc-dev
// declarations, with the structure versions of API 10.0 that this program
// speaks.

#include <ffnvcodec/nvEncodeAPI.h>

#undef NVENCAPI_VERSION
#define NVENCAPI_VERSION (10u | (0u << 24))

namespace Kavo {
// The API version number handed to nvEncOpenEncodeSessionEx.
constexpr unsigned kNvencApiVersion = NVENCAPI_VERSION;
// The encoder library's file name, and the stand-in's.
constexpr const char* kNvencLibraryName = "libnvidia-encode.so.1";
constexpr const char* kNvencStandinFile = "libkavo_nvenc_standin.so";
} // namespace Kavo
