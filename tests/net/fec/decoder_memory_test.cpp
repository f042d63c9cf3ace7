// What the FEC decoder allocates, counted by replacing the global allocation
// functions of this test program: memory must follow the symbols that arrived,
// whatever block size a packet header announced.
#include "net/fec/fec.h"
#include "net/fec/raptorq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "fec_test_data.h"

namespace {

// Bytes requested through operator new on this thread while counting is on.
thread_local bool t_counting = false;
thread_local std::size_t t_allocated = 0;

void* counted_alloc(std::size_t n) {
    if (t_counting) {
        t_allocated += n;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace net::fec {
namespace {

using test::random_bytes;

// Counts what the enclosed statements allocate on this thread.
class AllocationCounter {
public:
    AllocationCounter() {
        t_allocated = 0;
        t_counting = true;
    }
    ~AllocationCounter() { t_counting = false; }
    std::size_t bytes() const { return t_allocated; }
};

constexpr u32 kLargestK = 56403;
constexpr u16 kLargestSymbol = 65528; // the largest multiple of the alignment in 16 bits

std::vector<u8> packet(u32 sbn, u32 esi, std::size_t t, u8 fill) {
    std::vector<u8> p(t + kPayloadIdSize, fill);
    p[0] = static_cast<u8>(sbn);
    p[1] = static_cast<u8>(esi >> 16);
    p[2] = static_cast<u8>(esi >> 8);
    p[3] = static_cast<u8>(esi);
    return p;
}

TEST(FecDecoderMemory, LargestBlocksFedAFewPacketsStaySmall) {
    // One block of 56403 symbols of 64 KiB (3.7 GB announced), and 255 such
    // blocks (the largest object): a few packets must cost a few symbols.
    struct Case {
        u8 blocks;
    };
    for (const Case c : {Case{1}, Case{255}}) {
        TransmissionParams params;
        params.symbol_size = kLargestSymbol;
        params.source_blocks = c.blocks;
        params.transfer_length = u64{kLargestK} * kLargestSymbol * c.blocks;
        const std::vector<std::vector<u8>> packets = {
            packet(0, 0, kLargestSymbol, 1),         packet(0, 7, kLargestSymbol, 2),
            packet(0, 60000, kLargestSymbol, 3),     packet(c.blocks - 1, 1, kLargestSymbol, 4),
            packet(c.blocks - 1, 90000, kLargestSymbol, 5), packet(0, 7, kLargestSymbol, 6), // a repeat
        };
        std::size_t allocated = 0;
        std::size_t buffered = 0;
        {
            AllocationCounter counter;
            std::unique_ptr<Decoder> dec = Decoder::create(params);
            ASSERT_TRUE(dec);
            for (const auto& p : packets) {
                EXPECT_FALSE(dec->decode(p.data(), p.size()));
            }
            allocated = counter.bytes();
            buffered = dec->buffered_bytes();
        }
        // Five distinct symbols kept, in chunks of at most what arrived; allow
        // for bookkeeping (per-block state, the source flags of the blocks
        // that received a source symbol).
        const std::size_t symbols = 5 * std::size_t{kLargestSymbol};
        EXPECT_GE(buffered, symbols) << c.blocks << " blocks";
        EXPECT_LE(buffered, 2 * symbols) << c.blocks << " blocks";
        EXPECT_LE(allocated, 2 * symbols + (std::size_t{1} << 20)) << c.blocks << " blocks";
    }
}

TEST(FecDecoderMemory, HeldBytesFollowArrivalsThenTheBlockRestores) {
    const u32 k = 1000;
    const u16 t = 1280;
    const std::vector<u8> data = random_bytes(std::size_t{k} * t, 11);
    TransmissionParams params;
    params.symbol_size = t;
    params.transfer_length = data.size();
    const EncodedPackets out = encode(data.data(), data.size(), 200, params);
    const std::size_t packet_len = t + kPayloadIdSize;
    std::unique_ptr<Decoder> dec = Decoder::create(params);
    std::optional<Bytes> got;
    u32 fed = 0;
    u32 repair_fed = 0;
    // Every fifth source packet lost; repair packets make up for them.
    for (u32 i = 0; i < out.packet_count && !got; ++i) {
        if (i < k && i % 5 == 4) {
            continue;
        }
        std::size_t allocated = 0;
        {
            AllocationCounter counter;
            got = dec->decode(out.data.data() + i * packet_len, packet_len);
            allocated = counter.bytes();
        }
        ++fed;
        repair_fed += i >= k ? 1 : 0;
        if (got) {
            break;
        }
        const std::size_t held = dec->buffered_bytes();
        if (2 * fed < k - 1) {
            // Before half the block: at most twice what arrived.
            ASSERT_LE(held, 2 * std::size_t{fed} * t) << fed << " packets";
            ASSERT_LE(allocated, std::size_t{fed} * t + 4096) << fed << " packets";
        } else {
            // From then on the block itself, plus the repair symbols in chunks.
            ASSERT_LE(held, (std::size_t{k} + repair_fed + SourceBlockDecoder::kMaxChunkSymbols) * t)
                << fed << " packets";
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
    EXPECT_EQ(dec->buffered_bytes(), 0u);
}

} // namespace
} // namespace net::fec
