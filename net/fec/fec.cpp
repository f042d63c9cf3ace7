/*
 * Cuts an object into source blocks, turns each block into source and repair packets, and puts the
 * object together again from packets received in any order. derive_transmission_params picks the
 * symbol size and block counts, and partition_blocks turns them into symbols per block. Encoder
 * and decoder both rely on that same partition, so they must be given equal parameters. encode
 * sizes one buffer and lets encode_to fill it, while Decoder routes each packet by its block
 * number to a SourceBlockDecoder and joins the blocks once the last is restored.
 */
#include "net/fec/fec.h"

#include "net/fec/raptorq_tables.h"
#include "utils/kavo_assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace net::fec {
namespace {

// Rounds up: ceil_div(10, 3) is 4 and ceil_div(0, 3) is 0. b must not be 0, and a + b - 1 must fit
// in 64 bits.
u64 ceil_div(u64 a, u64 b) {
    return (a + b - 1) / b;
}

// Largest K' of the systematic index table that is at most `bound` (0 when none).
u32 largest_k_prime_at_most(u64 bound) {
    // The last match wins, so this relies on the table being sorted by ascending k_prime.
    u32 best = 0;
    for (const SystematicIndexEntry& e : kSystematicIndices) {
        if (e.k_prime <= bound) {
            best = e.k_prime;
        }
    }
    return best;
}

} // namespace

std::optional<TransmissionParams> derive_transmission_params(u64 transfer_length, u16 max_payload,
                                                             u8 alignment, u32 sub_symbol_size,
                                                             u64 working_memory) {
    // These checks also protect the divisions below: a payload smaller than the alignment would
    // make t 0, and a sub-symbol size of 0 would divide by zero.
    if (alignment == 0 || max_payload < alignment || transfer_length == 0 ||
        transfer_length > kMaxTransferLength || sub_symbol_size < alignment) {
        return std::nullopt;
    }
    // Rounds the symbol size down to a multiple of the alignment: 1403 bytes with alignment 8 give
    // 1400.
    const u64 t = max_payload - max_payload % alignment;
    const u64 kt = ceil_div(transfer_length, t);
    const u64 n_max = std::max<u64>(1, t / sub_symbol_size);
    // The largest block that fits the working memory when each symbol is split into n sub-symbols.
    // With t = 1400, alignment 8 and 1000000 bytes of memory, n = 1 costs 1400 bytes per symbol
    // and allows K' up to 714; n = 2 costs 8 * ceil(1400 / 16) = 704 and allows 1420.
    auto kl = [&](u64 n) {
        return largest_k_prime_at_most(working_memory / (alignment * ceil_div(t, alignment * n)));
    };
    const u64 kl_max = kl(n_max);
    if (kl_max == 0) {
        return std::nullopt;
    }
    // As few blocks as the largest K' permits: 1000 symbols with kl_max 300 need 4 blocks. The
    // count has to fit the u8 field, hence the limit of 255.
    const u64 z = ceil_div(kt, kl_max);
    if (z == 0 || z > 255) {
        return std::nullopt;
    }
    // Takes the smallest sub-block count whose memory limit holds the largest block. n_max fits in
    // any case, because z was derived from kl(n_max).
    u64 n = n_max;
    for (u64 cand = 1; cand <= n_max; ++cand) {
        if (ceil_div(kt, z) <= kl(cand)) {
            n = cand;
            break;
        }
    }
    TransmissionParams p;
    p.transfer_length = transfer_length;
    p.symbol_size = static_cast<u16>(t);
    p.source_blocks = static_cast<u8>(z);
    p.sub_blocks = static_cast<u16>(n);
    p.alignment = alignment;
    return p;
}

std::optional<BlockPartition> partition_blocks(const TransmissionParams& params) {
    if (params.symbol_size == 0 || params.source_blocks == 0 || params.transfer_length > kMaxTransferLength) {
        return std::nullopt;
    }
    const u64 kt = ceil_div(params.transfer_length, params.symbol_size);
    const u64 z = params.source_blocks;
    // Spreads the symbols so that block sizes differ by at most one: 10 symbols in 3 blocks give
    // large 4, small 3 and large_count 1, that is 4 + 3 + 3. When the division is exact,
    // large_count is 0 and every block uses small, which then equals large.
    BlockPartition part;
    part.total_symbols = static_cast<u32>(std::min<u64>(kt, UINT32_MAX));
    part.large = static_cast<u32>(ceil_div(kt, z));
    part.small = static_cast<u32>(kt / z);
    part.large_count = static_cast<u32>(kt - static_cast<u64>(part.small) * z);
    if (part.large > kMaxSourceSymbols || part.large == 0) {
        return std::nullopt;
    }
    if (part.small == 0 && part.large_count < z) {
        return std::nullopt; // an empty block
    }
    return part;
}

// Returns 0 for parameters that give no partition; encode treats that as a broken precondition.
u64 encoded_packet_count(const TransmissionParams& params, u32 repair_count) {
    const std::optional<BlockPartition> part = partition_blocks(params);
    if (!part) {
        return 0;
    }
    u64 total = 0;
    for (u32 sbn = 0; sbn < params.source_blocks; ++sbn) {
        total += part->symbols_of(sbn) + static_cast<u64>(repair_count);
    }
    return total;
}

u32 encode_to(const u8* data, std::size_t len, u32 repair_count, const TransmissionParams& params,
              const std::function<u8*(u32 packet_index)>& destination) {
    // Symbols are written without sub-block interleaving, so just one sub-block is supported. The
    // length must match because it decides where the last block ends.
    KAVO_ASSERT(params.sub_blocks == 1);
    KAVO_ASSERT(params.transfer_length == len);
    const std::optional<BlockPartition> part = partition_blocks(params);
    KAVO_ASSERT(part.has_value());
    const std::size_t t = params.symbol_size;
    const u32 z = params.source_blocks;
    u32 index = 0;
    std::size_t offset = 0;
    for (u32 sbn = 0; sbn < z; ++sbn) {
        const u32 k = part->symbols_of(sbn);
        // Just the final block can be shorter than k * t bytes, when the object does not fill its
        // last symbol.
        const std::size_t block_bytes = std::min<std::size_t>(static_cast<std::size_t>(k) * t, len - offset);
        SourceBlockEncoder enc(data + offset, block_bytes, t, k);
        // Writes the block number and the ESI in big-endian order, then the symbol. ESI 70000
        // (0x011170) becomes the bytes 01 11 70. The packet index runs on across blocks, so
        // destination sees 0, 1, 2... without gaps.
        auto emit = [&](u32 esi) {
            u8* w = destination(index++);
            w[0] = static_cast<u8>(sbn);
            w[1] = static_cast<u8>(esi >> 16);
            w[2] = static_cast<u8>(esi >> 8);
            w[3] = static_cast<u8>(esi);
            enc.symbol(esi, w + kPayloadIdSize);
        };
        for (u32 esi = 0; esi < k; ++esi) {
            emit(esi);
        }
        // Repair numbering skips K..K'-1: with k = 9 and K' = 10 the packets carry ESI 0..8 and
        // then 10, 11...
        const u32 k_prime = enc.params().k_prime;
        for (u32 r = 0; r < repair_count; ++r) {
            emit(k_prime + r);
        }
        offset += block_bytes;
    }
    return index;
}

EncodedPackets encode(const u8* data, std::size_t len, u32 repair_count, const TransmissionParams& params) {
    const std::size_t packet_len = static_cast<std::size_t>(params.symbol_size) + kPayloadIdSize;
    EncodedPackets out;
    const u64 total = encoded_packet_count(params, repair_count);
    KAVO_ASSERT(total > 0);
    out.data.resize(total * packet_len);
    // Each packet gets its own fixed-size slot in the buffer. The buffer is sized in full
    // beforehand, so the pointers handed out stay valid while encode_to runs.
    out.packet_count = encode_to(data, len, repair_count, params, [&](u32 i) {
        KAVO_ASSERT(i < total);
        return out.data.data() + static_cast<std::size_t>(i) * packet_len;
    });
    KAVO_ASSERT(out.packet_count == total);
    return out;
}

std::unique_ptr<Decoder> Decoder::create(const TransmissionParams& params) {
    if (params.sub_blocks > 1) {
        return nullptr;
    }
    const std::optional<BlockPartition> part = partition_blocks(params);
    if (!part) {
        return nullptr;
    }
    return std::unique_ptr<Decoder>(new Decoder(params, *part));
}

Decoder::Decoder(const TransmissionParams& params, const BlockPartition& partition)
    : params_(params), partition_(partition) {
    // blocks_ and restored_ are both indexed by block number and have the same length, so a single
    // range check in decode covers both.
    blocks_.reserve(params.source_blocks);
    for (u32 sbn = 0; sbn < params.source_blocks; ++sbn) {
        blocks_.emplace_back(partition.symbols_of(sbn), params.symbol_size);
    }
    restored_.resize(params.source_blocks);
}

bool Decoder::complete() const {
    return std::all_of(restored_.begin(), restored_.end(), [](const auto& b) { return b.has_value(); });
}

std::optional<Bytes> Decoder::decode(const u8* packet, std::size_t len) {
    // Once the object has been handed out, further packets are dropped: the single-block path
    // moves the data away, so it could not be returned twice.
    if (packet == nullptr || len < kPayloadIdSize || delivered_) {
        return std::nullopt;
    }
    const u32 sbn = packet[0];
    const u32 esi = (u32{packet[1]} << 16) | (u32{packet[2]} << 8) | packet[3];
    // Refuses block numbers outside the object and surplus packets of a block that is already
    // restored.
    if (sbn >= blocks_.size() || restored_[sbn]) {
        return std::nullopt;
    }
    SourceBlockDecoder& block = blocks_[sbn];
    const BlockParams& bp = block.params();
    if (esi >= bp.k && esi < bp.k_prime) {
        return std::nullopt; // never sent by a conforming peer
    }
    // A true result is taken to mean that the block can now be restored; otherwise the decoder
    // waits for more packets.
    if (!block.add_symbol(esi, packet + kPayloadIdSize, len - kPayloadIdSize)) {
        return std::nullopt;
    }
    restored_[sbn] = block.take_block();
    if (!complete()) {
        return std::nullopt;
    }
    Bytes object;
    if (restored_.size() == 1) {
        object = std::move(*restored_[0]); // the usual single block: no copy
    } else {
        object.reserve(static_cast<std::size_t>(partition_.total_symbols) * params_.symbol_size);
        for (auto& b : restored_) {
            object.insert(object.end(), b->begin(), b->end());
        }
    }
    // Cuts off the padding of the last symbol: 1000 bytes in symbols of 300 occupy 1200 bytes
    // before the cut. The minimum keeps resize from ever lengthening the object.
    object.resize(static_cast<std::size_t>(std::min<u64>(params_.transfer_length, object.size())));
    // Needed besides complete(), which stays true afterwards: moving from an optional's value
    // leaves the optional engaged.
    delivered_ = true;
    return object;
}

std::size_t Decoder::buffered_bytes() const {
    std::size_t n = 0;
    for (const SourceBlockDecoder& b : blocks_) {
        n += b.buffered_bytes();
    }
    return n;
}

std::pair<std::vector<u8>, u32> Decoder::finish_with_missing() {
    if (delivered_) {
        return {};
    }
    const std::size_t block_size = static_cast<std::size_t>(params_.symbol_size) + kPayloadIdSize;
    std::vector<u8> object;
    u32 missing = 0;
    // Restored blocks are copied, not moved, so the decoder's state is unchanged and it can still
    // accept packets after this call.
    for (const auto& b : restored_) {
        if (b) {
            object.insert(object.end(), b->begin(), b->end());
        } else {
            object.insert(object.end(), block_size, 0);
            ++missing;
        }
    }
    object.resize(static_cast<std::size_t>(std::min<u64>(params_.transfer_length, object.size())));
    return {std::move(object), missing};
}

} // namespace net::fec
