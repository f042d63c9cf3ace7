#include "net/shadertoy/shadertoy.h"

#include <climits>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "net/shadertoy/shadertoy_reader.h"
#include "utils/kavo_assert.h"
#include "utils/log_bridge.h"

#ifndef KAVO_SHADERTOY_BASE_ADDRESS
#define KAVO_SHADERTOY_BASE_ADDRESS "https://www.shadertoy.com"
#endif
#ifndef KAVO_SHADERTOY_API_KEY
#define KAVO_SHADERTOY_API_KEY ""
#endif

namespace shadertoy {

namespace {

constexpr const char* kShadertoyModule = "shadertoy";
constexpr size_t kShadertoyMaxIdLength = 64;

struct Download {
    std::string body;
    size_t limit = 0;
    bool tooLarge = false;
    bool bodyStarted = false;
};

size_t shadertoy_write_body(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t n = size * count;
    d->bodyStarted = true;
    if (d->body.size() + n > d->limit) {
        d->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    d->body.append(data, n);
    return n;
}

// Each redirect starts a new answer: only the final answer's body is read.
size_t shadertoy_header_line(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t n = size * count;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        d->body.clear();
        d->bodyStarted = false;
    }
    return n;
}

void shadertoy_log_error(const std::string& message) {
    KAVO_MODULE_LOG(error, kShadertoyModule, "%s", message.c_str());
}

std::string scheme_of(const std::string& address) {
    const size_t colon = address.find("://");
    return colon == std::string::npos ? std::string() : address.substr(0, colon);
}

void shadertoy_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body of the final answer, or false with the failure logged.
bool download_answer(const FetchConfig& config, const std::string& url, Download* d) {
    const std::string scheme = scheme_of(config.baseAddress);
    if (scheme != "https" && scheme != "http") {
        shadertoy_log_error(
            "Failed to download Shadertoy shader: the service address must start with https://");
        return false;
    }
    shadertoy_global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        shadertoy_log_error("Failed to download Shadertoy shader: no HTTP client");
        return false;
    }
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_slist* pins = nullptr;
    for (const std::string& r : config.resolve) {
        pins = curl_slist_append(pins, r.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, config.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, config.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, config.readTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, config.totalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kavo_zirodava");
    if (!config.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, config.caFile.c_str());
    }
    if (pins != nullptr) {
        curl_easy_setopt(curl, CURLOPT_RESOLVE, pins);
    }
    d->limit = config.maxAnswerBytes;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, shadertoy_write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, d);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, shadertoy_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, d);

    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(pins);
    if (result == CURLE_OK) {
        return true;
    }
    const std::string why =
        errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(result));
    if (d->tooLarge) {
        shadertoy_log_error("Failed to parse Shadertoy shader: the answer is larger than " +
                            std::to_string(config.maxAnswerBytes) + " bytes");
    } else if (d->bodyStarted) {
        shadertoy_log_error("Failed to parse Shadertoy shader: " + why);
    } else {
        shadertoy_log_error("Failed to download Shadertoy shader: " + why);
    }
    return false;
}

// Replaces the buffer's content with the code and one NUL, growing it only
// through the shared grow function.
void write_code(const std::string& text, PodVec<u8>* code) {
    const i32 n = static_cast<i32>(text.size());
    if (code->capacity < n) {
        Kavo::pod_vec_grow(code, n - code->len, 1);
    }
    code->len = n;
    if (n > 0) {
        std::memcpy(code->data, text.data(), text.size());
    }
    if (code->capacity == code->len) {
        Kavo::pod_vec_grow(code, 1, 1);
    }
    code->data[n] = 0;
    code->len = n + 1;
}

} // namespace

FetchConfig build_fetch_config() {
    FetchConfig c;
    c.baseAddress = KAVO_SHADERTOY_BASE_ADDRESS;
    c.apiKey = KAVO_SHADERTOY_API_KEY;
    return c;
}

bool is_valid_shader_id(const std::string& id) {
    if (id.empty() || id.size() > kShadertoyMaxIdLength) {
        return false;
    }
    for (char ch : id) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

bool fetch_shader_code(const char* shader_id, PodVec<u8>* code) {
    return fetch_shader_code_with(build_fetch_config(), shader_id, code);
}

bool fetch_shader_code_with(const FetchConfig& config, const char* shader_id, PodVec<u8>* code) {
    if (shader_id == nullptr) {
        Kavo::dump_core_and_abort("assertion failed: !shader_id.is_null()");
    }
    if (code == nullptr) {
        Kavo::dump_core_and_abort("assertion failed: !code.is_null()");
    }
    const std::string id(shader_id);
    // The id becomes a path segment of the address: anything but letters and
    // digits could reach another path, start the query or drop the key.
    if (!is_valid_shader_id(id)) {
        shadertoy_log_error(
            "Failed to download Shadertoy shader: invalid shader id (1 to 64 letters and digits "
            "expected, got " +
            std::to_string(id.size()) + " bytes)");
        return false;
    }
    if (config.apiKey.empty()) {
        shadertoy_log_error("Failed to download Shadertoy shader: this build has no API key for the service "
                            "(KAVO_SHADERTOY_API_KEY)");
        return false;
    }
    const std::string url = config.baseAddress + "/api/v1/shaders/" + id + "?key=" + config.apiKey;
    Download download;
    if (!download_answer(config, url, &download)) {
        return false;
    }
    const ShaderAnswer answer = read_shader_answer(download.body);
    if (!answer.ok) {
        shadertoy_log_error("Failed to parse Shadertoy shader: " + answer.error);
        return false;
    }
    if (answer.renderpassCount == 0) {
        shadertoy_log_error("Shader contains no renderpass");
        return false;
    }
    if (answer.firstPassCode.size() >= static_cast<size_t>(INT_MAX)) {
        shadertoy_log_error("Failed to parse Shadertoy shader: the code does not fit the buffer");
        return false;
    }
    write_code(answer.firstPassCode, code);
    return true;
}

} // namespace shadertoy
