/*
 * Wraps the kavo_base64 library for the engine: the encoder and the vector decoder use the
 * URL-safe alphabet, while the other two functions size and fill a buffer the caller owns.
 */
#include "utils/base64.h"

#include "kavo_base64.h"

namespace Kavo {

std::string base64_encode(Slice<const u8> bytes) {
    if (!bytes.data || bytes.count <= 0) {
        return {};
    }
    return kavo_base64::encode(bytes.data, static_cast<size_t>(bytes.count), kavo_base64::Alphabet::url);
}

Option<std::vector<u8>> base64_decode(Slice<const char> text) {
    // A null pointer is accepted only with a count of 0; a negative count would turn huge as
    // size_t.
    if (text.count < 0 || (text.count > 0 && !text.data)) {
        return {};
    }
    auto bytes = kavo_base64::decode(std::string_view(text.data, static_cast<size_t>(text.count)),
                                     kavo_base64::Alphabet::url, kavo_base64::Padding::optional);
    if (!bytes) {
        return {};
    }
    return Option<std::vector<u8>>(std::move(*bytes));
}

// Call this first to size the buffer that base64_standard_decode fills.
i64 base64_standard_size(const char* text, size_t size) {
    return kavo_base64::decoded_size(text, size, kavo_base64::Padding::optional);
}

bool base64_standard_decode(const char* text, size_t size, u8* out) {
    return kavo_base64::decode_into(text, size, kavo_base64::Alphabet::standard, kavo_base64::Padding::optional, out);
}

} // namespace Kavo
