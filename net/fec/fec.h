#pragma once
// Forward error correction of LLTP frames: RaptorQ (RFC 6330) encoding packets
// laid out for the wire, and the frame decoder of the receiving side.
//
// Serialized encoding packet (the payload of one 'Z' LLTP packet), symbol size + 4 bytes:
//   offset 0  u8      source block number (SBN)
//   offset 1  u24 BE  encoding symbol id (ESI)
//   offset 4  symbol data
// Per source block: ESI 0..K-1 are the source symbols; repair symbols are
// numbered from K' (the extended block size), so a repair ESI equals its
// internal symbol index. ESIs K..K'-1 are never sent.

#include "net/fec/raptorq.h"
#include "utils/types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace net::fec {

inline constexpr std::size_t kPayloadIdSize = 4;
inline constexpr u64 kMaxTransferLength = 942574504275ull;

// RFC 6330 object transmission information.
struct TransmissionParams {
    u64 transfer_length = 0; // bytes of the object
    u16 symbol_size = 0;     // bytes, a multiple of `alignment`
    u8 source_blocks = 1;    // Z
    u16 sub_blocks = 1;      // N
    u8 alignment = 8;        // Al

    bool operator==(const TransmissionParams&) const = default;
};

// The transmission parameters of RFC 6330 section 4.3 for an object of
// `transfer_length` bytes and packets of at most `max_payload` symbol bytes,
// with the given alignment, sub-symbol size (in bytes) and decoder working
// memory (bytes). Nothing when the inputs admit no valid parameters.
std::optional<TransmissionParams> derive_transmission_params(u64 transfer_length, u16 max_payload,
                                                             u8 alignment, u32 sub_symbol_size,
                                                             u64 working_memory);

// Source symbols of each block: `large_count` blocks of `large` symbols, then
// blocks of `small` symbols (RFC 6330 section 4.4.1.2).
struct BlockPartition {
    u32 total_symbols = 0; // Kt
    u32 large = 0;         // KL
    u32 small = 0;         // KS
    u32 large_count = 0;   // ZL
    u32 symbols_of(u32 sbn) const { return sbn < large_count ? large : small; }
};
// Nothing when symbol_size or the block count is 0 or a block would exceed 56403 symbols.
std::optional<BlockPartition> partition_blocks(const TransmissionParams& params);

struct EncodedPackets {
    std::vector<u8> data; // packet_count × (symbol_size + 4) bytes
    u32 packet_count = 0;
};

// Encodes the object: per source block its K source packets, then
// `repair_count` repair packets with ESI K', K'+1, ... The parameters must be
// valid for the object and use one sub-block (the program stops otherwise).
EncodedPackets encode(const u8* data, std::size_t len, u32 repair_count, const TransmissionParams& params);

// The same packets written through `destination(i)`, which gives room for
// packet i (symbol_size + 4 bytes) in the order above; lets a caller spread
// the packets over several buffers without copying. Returns the packet count.
u32 encode_to(const u8* data, std::size_t len, u32 repair_count, const TransmissionParams& params,
              const std::function<u8*(u32 packet_index)>& destination);
// Packets encode / encode_to produce for these parameters.
u64 encoded_packet_count(const TransmissionParams& params, u32 repair_count);

// Restores an object from its encoding packets.
class Decoder {
public:
    // Nothing when the parameters cannot describe a decodable object (symbol
    // size 0, no source block, a block above 56403 symbols, more than one sub-block).
    static std::unique_ptr<Decoder> create(const TransmissionParams& params);

    // Feeds one serialized encoding packet. Returns the whole object (cut to
    // the transfer length) at the call that restores its last block; nothing
    // otherwise, also for damaged, foreign, repeated or late packets.
    std::optional<Bytes> decode(const u8* packet, std::size_t len);

    // The object with restored blocks in place and symbol_size + 4 zero bytes
    // for each block never restored, cut to the transfer length; and the
    // number of missing blocks. Once `decode` has returned the object (which
    // takes the restored blocks), an empty object and no missing block.
    std::pair<std::vector<u8>, u32> finish_with_missing();

    const TransmissionParams& params() const { return params_; }
    bool complete() const;
    // Bytes held for received symbols not yet restored into blocks.
    std::size_t buffered_bytes() const;

private:
    Decoder(const TransmissionParams& params, const BlockPartition& partition);

    TransmissionParams params_;
    BlockPartition partition_;
    std::vector<SourceBlockDecoder> blocks_;
    std::vector<std::optional<Bytes>> restored_;
    bool delivered_ = false;
};

} // namespace net::fec
