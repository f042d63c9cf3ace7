#pragma once
// The fetch of a published fragment shader from the Shadertoy web service by
// its id, for the encoder-test video source. One flat function: one HTTPS GET
// of <base>/api/v1/shaders/<id>?key=<api key>, the answer read by the strict
// reader (shadertoy_reader.h), the first render pass's code handed out.
// No state between calls; blocks the calling thread; safe on several threads.
//
// The downloaded text is code the caller compiles and runs on the GPU. What
// the fetch guarantees: the id is letters and digits only (it becomes part of
// the address); only the scheme of the base address is spoken, redirects
// included, with the server's certificate and host name verified; the answer
// is bounded in size and in time; only the listed fields of the listed shape
// are accepted.

#include <string>
#include <vector>

#include "utils/pod_vec.h"

namespace shadertoy {

struct FetchConfig {
    std::string baseAddress;          // "https://www.shadertoy.com"
    std::string apiKey;               // the application's key of the service
    std::string caFile;               // PEM trust anchors; empty: the system's roots
    std::vector<std::string> resolve; // "host:port:address" pins (tests: a loopback server)
    long connectTimeoutSeconds = 30;
    long readTimeoutSeconds = 30;  // longest pause while waiting for data
    long totalTimeoutSeconds = 60; // the whole exchange, redirects included
    long maxRedirects = 5;
    size_t maxAnswerBytes = 8u << 20;
};

// The build's configuration (KAVO_SHADERTOY_BASE_ADDRESS, KAVO_SHADERTOY_API_KEY).
FetchConfig build_fetch_config();

// Letters and digits only, 1 to 64 of them.
bool is_valid_shader_id(const std::string& id);

// Writes the first pass's code and one NUL into *code (length = code bytes + 1)
// and returns true; on failure logs one error line (module "shadertoy") and
// leaves *code as it was. Null pointers end the process.
bool fetch_shader_code(const char* shader_id, PodVec<u8>* code);
bool fetch_shader_code_with(const FetchConfig& config, const char* shader_id, PodVec<u8>* code);

} // namespace shadertoy
