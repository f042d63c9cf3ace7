/*
 * Encodes and decodes the link's wire formats: the trailing type byte of a datagram, the LLTP
 * packet header and the frame number inside a feedback message. Header reading has two levels:
 * read_lltp_header checks only length and magic, and lltp_header_is_sound builds on it with the
 * ranges and the CRC. The functions keep no state, and malformed input gives an empty result or
 * false.
 */
#include "net/link/datagram.h"

#include <algorithm>

#include <zlib.h>

#include "net/link/protobuf_wire.h"

namespace net::link {

const char* packet_type_name(std::uint8_t value) {
    switch (value) {
    case 0:
        return "Lltp";
    case 1:
        return "Audio";
    case 2:
        return "ComChannel";
    case 3:
        return "Feedback";
    case 4:
        return "ZirodavaStats";
    case 5:
        return "KeepAlive";
    case 6:
        return "Configurator";
    case 7:
        return "P2P";
    default:
        return nullptr;
    }
}

std::optional<NetworkPacketType> packet_type_from_byte(std::uint8_t value) {
    // The count serves as the bound because the enum values run from 0 without gaps: 7 is P2P, 8
    // gives nothing.
    if (value < kPacketTypeCount) {
        return static_cast<NetworkPacketType>(value);
    }
    return std::nullopt;
}

std::size_t write_lltp_header(const LltpPacketHeader& header, std::uint8_t* out) {
    out[0] = header.magic;
    out[1] = header.link_index;
    store_be16(out + 2, header.frame_no);
    store_be16(out + 4, header.buffer_count);
    store_be16(out + 6, header.buffer_index);
    if (!header.is_long()) {
        return kLltpShortHeaderSize;
    }
    store_be32(out + 8, header.transfer_length);
    store_be16(out + 12, header.symbol_size);
    // Runs over the bytes just stored, so the fields above must be written first; header.crc is
    // not used.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out, 14);
    store_be32(out + 14, static_cast<std::uint32_t>(crc));
    return kLltpLongHeaderSize;
}

std::optional<LltpPacketHeader> read_lltp_header(std::span<const std::uint8_t> packet) {
    if (packet.size() < kLltpShortHeaderSize) {
        return std::nullopt;
    }
    LltpPacketHeader header;
    header.magic = packet[0];
    if (header.magic != kLltpMagicShort && header.magic != kLltpMagicLong) {
        return std::nullopt;
    }
    // The long form needs its own length check before its fields are read: a 10-byte packet
    // starting with 0x5A passes the first check and stops here.
    if (header.is_long() && packet.size() < kLltpLongHeaderSize) {
        return std::nullopt;
    }
    header.link_index = packet[1];
    header.frame_no = load_be16(&packet[2]);
    header.buffer_count = load_be16(&packet[4]);
    header.buffer_index = load_be16(&packet[6]);
    if (header.is_long()) {
        header.transfer_length = load_be32(&packet[8]);
        header.symbol_size = load_be16(&packet[12]);
        header.crc = load_be32(&packet[14]);
    }
    return header;
}

bool lltp_header_is_sound(std::span<const std::uint8_t> packet) {
    const std::optional<LltpPacketHeader> header = read_lltp_header(packet);
    // The <= demands at least one data byte after the header. The index test also rejects a count
    // of 0, as no index is below it.
    if (!header || packet.size() <= header->size() || header->link_index >= kLinkIndexCount ||
        header->buffer_index >= header->buffer_count) {
        return false;
    }
    if (!header->is_long()) {
        return true;
    }
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), packet.data(), 14);
    return header->symbol_size != 0 && header->crc == static_cast<std::uint32_t>(crc);
}

std::uint32_t lltp_packets_needed(const LltpPacketHeader& header) {
    std::uint32_t needed = header.buffer_count;
    if (header.is_long() && header.symbol_size != 0) {
        // Division rounded up, in 64 bits so that the sum cannot wrap: 3000 bytes in symbols of
        // 1400 give 4399 / 1400 = 3. With a buffer_count of 5 the result is 3, with 2 it is 2.
        const std::uint64_t symbols =
            (std::uint64_t{header.transfer_length} + header.symbol_size - 1) / header.symbol_size;
        needed = static_cast<std::uint32_t>(std::min<std::uint64_t>(symbols, needed));
    }
    // A transfer length of 0 gives 0 symbols, and a short header may carry a count of 0.
    return std::max<std::uint32_t>(needed, 1);
}

std::optional<std::uint16_t> feedback_frame_no(std::span<const std::uint8_t> payload) {
    constexpr std::uint32_t kFrameNoField = 4;
    // Read as the feedback decoder reads it: what it refuses for its
    // structure names no frame, and fields the link does not know (groups
    // among them) are skipped as it skips them.
    wire::Reader reader(payload.data(), payload.size());
    // Stays 0 when the field is absent; when it occurs more than once, the last one counts.
    std::uint16_t frame = 0;
    while (!reader.done()) {
        std::uint32_t field = 0;
        std::uint32_t type = 0;
        if (!reader.key(&field, &type)) {
            return std::nullopt;
        }
        if (field != kFrameNoField) {
            if (!reader.skip(field, type)) {
                return std::nullopt;
            }
            continue;
        }
        std::uint64_t value = 0;
        if (type != wire::kVarint || !reader.varint(&value)) {
            return std::nullopt; // the frame's number is a varint
        }
        // Keeps the low 16 bits, the width of frame_no in the packet header: 65541 becomes 5.
        frame = static_cast<std::uint16_t>(value);
    }
    return frame;
}

std::vector<std::uint8_t> make_datagram(std::span<const std::uint8_t> bytes, NetworkPacketType type) {
    std::vector<std::uint8_t> datagram(bytes.size() + 1);
    if (!bytes.empty()) {
        std::copy(bytes.begin(), bytes.end(), datagram.begin());
    }
    // The extra byte in the allocation makes back() valid even for empty input. One zero byte with
    // KeepAlive gives 00 05, the same bytes as kKeepAliveDatagram.
    datagram.back() = static_cast<std::uint8_t>(type);
    return datagram;
}

} // namespace net::link
