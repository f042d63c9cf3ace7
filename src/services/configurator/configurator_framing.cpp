#include "services/configurator/configurator_framing.h"

#include <cerrno>

namespace Kavo::configurator {

FramePeek peek_frame(std::span<const u8> buffer, u32 maxPayload) {
    FramePeek peek;
    if (buffer.size() <= kFrameHeaderSize) {
        if (buffer.size() == kFrameHeaderSize) {
            peek.payloadSize =
                (u32(buffer[0]) << 24) | (u32(buffer[1]) << 16) | (u32(buffer[2]) << 8) | u32(buffer[3]);
            // Refuse an oversized announcement as soon as the header is known.
            if (peek.payloadSize > maxPayload) {
                peek.status = FramePeek::Status::tooLarge;
            }
        }
        return peek;
    }
    peek.payloadSize =
        (u32(buffer[0]) << 24) | (u32(buffer[1]) << 16) | (u32(buffer[2]) << 8) | u32(buffer[3]);
    if (peek.payloadSize > maxPayload) {
        peek.status = FramePeek::Status::tooLarge;
        return peek;
    }
    // 64-bit sum: N close to 2^32 must not wrap around.
    if (buffer.size() < static_cast<u64>(peek.payloadSize) + kFrameHeaderSize) {
        return peek;
    }
    peek.status = FramePeek::Status::complete;
    return peek;
}

void consume_frame(std::vector<u8>& buffer, u32 payloadSize) {
    const u64 frameSize = static_cast<u64>(payloadSize) + kFrameHeaderSize;
    if (frameSize >= buffer.size()) {
        buffer.clear();
        return;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frameSize));
}

bool encode_frame(std::span<const u8> payload, std::vector<u8>* out) {
    if (payload.size() > 0xFFFFFFFFu) {
        return false;
    }
    const u32 n = static_cast<u32>(payload.size());
    out->push_back(static_cast<u8>(n >> 24));
    out->push_back(static_cast<u8>(n >> 16));
    out->push_back(static_cast<u8>(n >> 8));
    out->push_back(static_cast<u8>(n));
    out->insert(out->end(), payload.begin(), payload.end());
    return true;
}

std::error_code filter_would_block(std::error_code ec) {
    if (ec == std::errc::operation_would_block || ec == std::errc::resource_unavailable_try_again) {
        return {};
    }
    return ec;
}

} // namespace Kavo::configurator
