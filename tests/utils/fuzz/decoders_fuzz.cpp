// Feeds arbitrary bytes to the text decoders of the core. Each decoder sees an
// exactly-sized heap copy (no terminator unless the API needs one), so any
// read past the input shows up under the address sanitizer; round trips must
// restore their input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/base64.h"
#include "utils/chrono.h"
#include "utils/hex_utils.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace {
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    std::unique_ptr<char[]> exact(new char[size > 0 ? size : 1]);
    if (size > 0) {
        std::memcpy(exact.get(), data, size);
    }
    const i32 count = static_cast<i32>(size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string c_text(text.c_str()); // up to the first NUL, for the C-string APIs

    // base64url: decoding never over-reads; what decodes re-encodes to the
    // canonical text, and encoded bytes decode back.
    Kavo::Option<std::vector<u8>> decoded = Kavo::base64_decode(Kavo::Slice<const char>{exact.get(), count});
    if (decoded.has_value()) {
        const std::string again =
            Kavo::base64_encode(Kavo::Slice<const u8>{decoded->data(), static_cast<i32>(decoded->size())});
        Kavo::Option<std::vector<u8>> twice = Kavo::base64_decode(again);
        check(twice.has_value() && *twice == *decoded);
    }
    const std::string encoded = Kavo::base64_encode(Kavo::Slice<const u8>{data, count});
    Kavo::Option<std::vector<u8>> back = Kavo::base64_decode(encoded);
    check(back.has_value() && back->size() == size &&
          (size == 0 || std::memcmp(back->data(), data, size) == 0));

    // hex
    std::string bytes;
    if (Kavo::hex_decode(exact.get(), count, &bytes)) {
        check(Kavo::hex_encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<i32>(bytes.size()))
                  .size() == size);
    }
    u64 wide_value = 0;
    (void)Kavo::hex_to_u64(c_text.c_str(), &wide_value);
    u32 value = 0;
    (void)Kavo::hex_to_u32(c_text.c_str(), &value);

    // UTF-8 and UTF-16
    const std::u16string wide = Kavo::utf8_to_wide(std::string_view(exact.get(), size));
    const std::string utf8 = Kavo::wide_to_utf8(wide);
    const char* cursor = utf8.data();
    const char* end = utf8.data() + utf8.size();
    u32 codepoint = 0;
    while (cursor < end) {
        check(Kavo::utf8_next_codepoint(cursor, end, codepoint)); // the repaired text is valid
    }
    cursor = exact.get();
    while (Kavo::utf8_next_codepoint(cursor, exact.get() + size, codepoint)) {
    }
    check(Kavo::utf8_to_wide(utf8) == wide);

    // uuid, dates, numbers
    Kavo::Uuid uuid;
    if (Kavo::parse_uuid(c_text.c_str(), &uuid)) {
        Kavo::Uuid again;
        check(Kavo::parse_uuid(Kavo::uuid_to_string(uuid).c_str(), &again) && again == uuid);
    }
    Kavo::TimePoint t;
    if (Kavo::parse_date(c_text.c_str(), "%Y-%m-%d %H:%M:%S%.f", &t)) {
        char buffer[128];
        check(Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S%.f", t));
    }
    i32 number = 0;
    (void)Kavo::str_parse_int(text, &number);
    (void)Kavo::str_trim(c_text.c_str());
    (void)Kavo::str_split(c_text.c_str(), '/');
    (void)Kavo::float_format_to_int_format(c_text.c_str());
    return 0;
}
