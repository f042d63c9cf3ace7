#pragma once
// Strict CBOR readers of the records that travel on com channels and in the
// named shared data "client_tpx". Every record is a map keyed by its field
// names (text or byte-string keys up to 4096 bytes, any order, unknown keys
// skipped, a repeated field refused); any number of tags before an item is
// dropped; integers take any argument width and bignums (tags 2 and 3);
// at most 256 containers nest, the record included. Bytes after the record
// are not looked at. Decoders never log: the callers do.

#include "records.h"

#include "cbor/cbor_reader.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace tpx {

inline constexpr std::size_t CBOR_SCRATCH_SIZE = 4096;
inline constexpr std::uint32_t CBOR_RECURSION_LIMIT = 256;

struct CborDecodeError {
    enum class Kind : std::uint8_t { ReadFailed, Malformed, Invalid, TooDeep };
    Kind kind = Kind::ReadFailed;
    std::size_t offset = 0; // Malformed, and Invalid where the item is known
    std::string text;       // Invalid only

    std::string display() const;
};

template <typename T> using CborResult = std::variant<T, CborDecodeError>;

CborResult<ControlMessage> decode_control_message(std::span<const std::uint8_t> bytes);
CborResult<FeedbackMessage> decode_feedback_message(std::span<const std::uint8_t> bytes);
CborResult<ClientTpxShared> decode_client_tpx_shared(std::span<const std::uint8_t> bytes);

// The decoding context of one call: the input, the depth budget and the
// first error.
class CborDecoder {
public:
    explicit CborDecoder(std::span<const std::uint8_t> bytes);

    bool failed() const { return error_.has_value(); }
    const CborDecodeError& error() const { return *error_; }

    // Heads; `value_head` drops the tags in front.
    bool head(cbor::Head& h);
    bool peek(cbor::Head& h);
    bool value_head(cbor::Head& h);

    bool enter();
    void leave() { ++budget_; }

    // Content of a string whose head was read, chunks joined (each chunk of
    // the same major type, text chunks valid UTF-8 each).
    bool string_content(const cbor::Head& h, std::string& out);

    bool fail(CborDecodeError::Kind kind, std::size_t offset = 0, std::string text = {});
    bool fail_invalid(std::string text, std::size_t offset);
    bool fail_type(const cbor::Head& found, const std::string& expected);
    bool fail_reader();
    std::string describe(const cbor::Head& h);
    static double float_of(const cbor::Head& h) { return cbor::float_value(h); }
    static bool is_float(const cbor::Head& h) { return cbor::is_float(h); }

private:
    cbor::Reader reader_;
    std::uint32_t budget_ = CBOR_RECURSION_LIMIT;
    std::optional<CborDecodeError> error_;
};

// Reads one complete data item as a JsonValue (the value of every user_data
// field): integers, bignums within 64 bits, floats (non-finite as null),
// texts, arrays, maps with text keys; anything else fails the record.
bool cbor_item_to_json_value(CborDecoder& decoder, JsonValue& out);

} // namespace tpx
