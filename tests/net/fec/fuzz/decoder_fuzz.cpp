// The FEC decoder fed packets chosen by the input.
//
// Input: one mode byte, then by mode
//   even: an encoding. u8 K selector, u8 symbol size selector, u8 blocks,
//         u32 source seed, u8 repair count, then commands (see below). Whatever
//         the decoder returns while only genuine packets were fed must equal the
//         source, and once every source packet was fed genuinely it must have
//         returned it.
//   odd:  arbitrary parameters (u40 transfer length, u16 symbol size, u8
//         blocks) and raw packets (u16 length, bytes). Nothing may crash, and
//         the decoder may hold no more than a few times what it was fed.
// Commands: u8 op, u16 packet index (of the encoding's packets), then
//   op % 4 == 0: the packet as encoded;
//   op % 4 == 1: the packet with one byte changed (u16 offset, u8 xor mask);
//   op % 4 == 2: the packet cut to a u8 length;
//   op % 4 == 3: the packet's header with other symbol bytes (a u8 fill).
#include "net/fec/fec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace net::fec;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool left() const { return at_ < size_; }
    uint64_t take(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
        }
        return v;
    }
    const uint8_t* bytes(size_t n, size_t* got) {
        *got = n < size_ - at_ ? n : size_ - at_;
        const uint8_t* p = data_ + at_;
        at_ += *got;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void fuzz_encoding(Reader& in) {
    const uint32_t k = 1 + static_cast<uint32_t>(in.take(1)) % 160;
    const uint16_t t = static_cast<uint16_t>(8 * (1 + in.take(1) % 16));
    const uint8_t blocks = static_cast<uint8_t>(1 + in.take(1) % 3);
    const uint32_t seed = static_cast<uint32_t>(in.take(4));
    const uint32_t repair = static_cast<uint32_t>(in.take(1)) % 64;
    // A partial last symbol when the seed says so.
    const uint64_t len = uint64_t{k} * t * blocks - (seed % 2 ? t / 2 : 0);
    std::vector<uint8_t> source(len);
    std::mt19937 rng(seed);
    for (auto& b : source) {
        b = static_cast<uint8_t>(rng());
    }
    TransmissionParams params;
    params.transfer_length = len;
    params.symbol_size = t;
    params.source_blocks = blocks;
    if (!partition_blocks(params)) {
        return;
    }
    const EncodedPackets enc = encode(source.data(), source.size(), repair, params);
    const size_t packet_len = size_t{t} + kPayloadIdSize;
    const std::optional<BlockPartition> part = partition_blocks(params);
    std::unique_ptr<Decoder> dec = Decoder::create(params);
    check(dec != nullptr);

    // Which source packets were fed genuinely, per packet index.
    std::vector<uint8_t> fed_source(enc.packet_count, 0);
    std::vector<bool> is_source(enc.packet_count, false);
    {
        uint32_t i = 0;
        for (uint32_t sbn = 0; sbn < blocks; ++sbn) {
            for (uint32_t s = 0; s < part->symbols_of(sbn); ++s) {
                is_source[i++] = true;
            }
            i += repair;
        }
    }
    bool tampered = false;
    bool returned = false;
    std::vector<uint8_t> packet;
    while (in.left()) {
        const uint32_t op = static_cast<uint32_t>(in.take(1)) % 4;
        const uint32_t index = static_cast<uint32_t>(in.take(2)) % enc.packet_count;
        const uint8_t* genuine = enc.data.data() + size_t{index} * packet_len;
        packet.assign(genuine, genuine + packet_len);
        switch (op) {
        case 0:
            break;
        case 1: {
            const size_t offset = static_cast<size_t>(in.take(2)) % packet_len;
            const uint8_t mask = static_cast<uint8_t>(in.take(1));
            packet[offset] ^= mask;
            break;
        }
        case 2:
            packet.resize(static_cast<size_t>(in.take(1)) % packet_len);
            break;
        default: {
            const uint8_t fill = static_cast<uint8_t>(in.take(1));
            for (size_t i = kPayloadIdSize; i < packet_len; ++i) {
                packet[i] = static_cast<uint8_t>(fill + i);
            }
            break;
        }
        }
        const bool genuine_packet = packet.size() == packet_len && std::equal(packet.begin(), packet.end(), genuine);
        if (!genuine_packet && packet.size() >= kPayloadIdSize) {
            tampered = true; // a full-length changed packet may be taken for the real one
        }
        if (genuine_packet && is_source[index]) {
            fed_source[index] = 1;
        }
        std::optional<net::fec::Bytes> got = dec->decode(packet.data(), packet.size());
        if (got) {
            check(!returned);
            returned = true;
            check(got->size() == len);
            if (!tampered) {
                check(*got == source);
            }
        }
    }
    if (!tampered && !returned) {
        // Every source packet fed as encoded restores the object.
        bool all_sources = true;
        for (uint32_t i = 0; i < enc.packet_count; ++i) {
            all_sources = all_sources && (!is_source[i] || fed_source[i]);
        }
        check(!all_sources);
    }
}

void fuzz_arbitrary(Reader& in) {
    TransmissionParams params;
    params.transfer_length = in.take(5) % (kMaxTransferLength + 1);
    params.symbol_size = static_cast<uint16_t>(in.take(2));
    params.source_blocks = static_cast<uint8_t>(in.take(1));
    std::unique_ptr<Decoder> dec = Decoder::create(params);
    if (!dec) {
        return;
    }
    uint64_t fed = 0;
    while (in.left()) {
        size_t n = 0;
        const uint8_t* p = in.bytes(static_cast<size_t>(in.take(2)), &n);
        if (dec->decode(p, n)) {
            check(dec->complete());
        }
        ++fed;
        // Received symbols in chunks of at most what arrived, a block once half
        // of it arrived: a few times what was fed, whatever the parameters say.
        check(dec->buffered_bytes() <= 6 * fed * params.symbol_size);
    }
    if (uint64_t{params.source_blocks} * (params.symbol_size + kPayloadIdSize) <= (1u << 20)) {
        const std::pair<std::vector<uint8_t>, uint32_t> partial = dec->finish_with_missing();
        check(partial.second <= params.source_blocks);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    if (in.take(1) % 2 == 0) {
        fuzz_encoding(in);
    } else {
        fuzz_arbitrary(in);
    }
    return 0;
}
