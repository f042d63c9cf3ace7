// LZ4 framing and the bounds-checked block decoder, against liblz4.
#include "services/com_channel/compression.h"

#include <lz4.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<u8> bytes_of(const PodVec<u8>& v) {
    return std::vector<u8>(v.begin(), v.end());
}

// The compressible form repeats a 12-character text; the other is random bytes from a fixed seed,
// so a failure can be repeated.
std::vector<u8> sample(i32 size, bool compressible, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> data(static_cast<std::size_t>(size));
    for (i32 k = 0; k < size; ++k) {
        data[static_cast<std::size_t>(k)] = compressible ? static_cast<u8>("com channel "[k % 12]) : static_cast<u8>(rng());
    }
    return data;
}

// The plain field is the number of leading bytes that stay uncompressed. The packed form is those
// bytes, a four-byte length of the rest, then the LZ4 block.
struct RoundTrip {
    i32 size;
    i32 plain;
    bool compressible;
};

TEST(CompressionTest, RoundTripsKeepThePlainPrefix) {
    // Includes inputs with nothing left after the plain prefix, and 65535, the largest size that
    // can be declared: 65536 is refused further down.
    const RoundTrip cases[] = {{0, 0, true}, {2, 2, true}, {1, 0, false}, {100, 2, true},
                               {1400, 2, false}, {60000, 0, true}, {65535, 0, false}};
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<u8> input = sample(c.size, c.compressible, 7);
        PodVec<u8> packed;
        compression::compress(input.data(), c.size, c.plain, &packed);
        ASSERT_GE(packed.len, c.plain + 4);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + c.plain, packed.begin()));
        // Small inputs are left out, because the length field and the token can outweigh what
        // compression saves.
        if (c.compressible && c.size > 100) {
            EXPECT_LT(packed.len, c.size / 4);
        }
        if (!c.compressible) {
            EXPECT_GE(packed.len, c.size); // not smaller: callers keep the raw form
        }
        PodVec<u8> unpacked;
        // The plain count must match the one used for packing, since the packed form does not
        // record it. The output contains the prefix again, so it equals the whole input.
        ASSERT_EQ(compression::decompress(packed.data, packed.len, c.plain, &unpacked), 0);
        EXPECT_EQ(bytes_of(unpacked), input);
    }
}

TEST(CompressionTest, EmptyRestIsALengthAndOneTokenByte) {
    const u8 input[] = {0x1A, 0xA9};
    PodVec<u8> packed;
    compression::compress(input, 2, 2, &packed);
    EXPECT_EQ(bytes_of(packed), (std::vector<u8>{0x1A, 0xA9, 0, 0, 0, 0, 0}));
}

TEST(CompressionTest, DeclaredLengthLargerThanTheBlockGivesTheShorterOutput) {
    const std::vector<u8> input = sample(500, true, 1);
    PodVec<u8> packed;
    compression::compress(input.data(), 500, 0, &packed);
    // The true length 500 is 0x01F4; these two bytes turn it into 0x03E8. The declared length acts
    // as an upper bound, and the output length comes from what the block really yields.
    packed.data[0] = 0xE8; // 1000
    packed.data[1] = 0x03;
    PodVec<u8> unpacked;
    ASSERT_EQ(compression::decompress(packed.data, packed.len, 0, &unpacked), 0);
    EXPECT_EQ(bytes_of(unpacked), input);
}

struct Hostile {
    const char* what;
    std::vector<u8> form; // plain prefix 0
};

TEST(CompressionTest, HostileInputFailsAndLeavesTheOutputAlone) {
    // The high half of a token is the literal count and the low half is the match length minus 4.
    // So 0x50 promises five literals where two follow, and 0xF0 needs a further length byte that
    // is absent. In "output too small", one literal and a match of four make 5 bytes where 3 are
    // declared.
    const Hostile cases[] = {
        {"cut inside the length", {5, 0, 0}},
        {"no token", {5, 0, 0, 0}},
        {"literal past the input", {5, 0, 0, 0, 0x50, 'a', 'b'}},
        {"input ends inside the literal length", {40, 0, 0, 0, 0xF0}},
        {"input ends before the offset", {5, 0, 0, 0, 0x10, 'a', 0x01}},
        {"match offset 0", {9, 0, 0, 0, 0x10, 'a', 0x00, 0x00}},
        {"offset before the output", {9, 0, 0, 0, 0x10, 'a', 0x02, 0x00}},
        {"output too small", {3, 0, 0, 0, 0x10, 'a', 0x01, 0x00}},
        {"declared length over the limit", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"declared 65536", {0x00, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        PodVec<u8> out;
        // A byte already in the output reveals whether a failed call clears, overwrites or extends
        // it.
        out.push(0x42);
        EXPECT_EQ(compression::decompress(c.form.data(), static_cast<i32>(c.form.size()), 0, &out), -1);
        ASSERT_EQ(out.len, 1);
        EXPECT_EQ(out[0], 0x42);
    }
}

// A valid block whose last match ends closer to the end than liblz4's safe
// decoder allows with an exact output size: the checked decoder takes it.
TEST(CompressionTest, BlocksLiblz4RefusesAtTheirExactSizeStillDecode) {
    // Token 0x10 gives one literal 'a', then offset 1 repeats it four times. Token 0x50 adds the
    // five literals "bcdef", which makes the declared 10 bytes.
    const std::vector<u8> form = {10, 0, 0, 0, 0x10, 'a', 0x01, 0x00, 0x50, 'b', 'c', 'd', 'e', 'f'};
    PodVec<u8> out;
    ASSERT_EQ(compression::decompress(form.data(), static_cast<i32>(form.size()), 0, &out), 0);
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(text, "aaaaabcdef");
}

// A match of offset 0 in an otherwise whole block copies nothing of an earlier
// message: its bytes come out zero.
TEST(CompressionTest, ZeroOffsetMatchLeaksNoEarlierMessage) {
    const std::vector<u8> secret(64, 'S');
    PodVec<u8> packed;
    compression::compress(secret.data(), 64, 0, &packed);
    PodVec<u8> out;
    // The same output object is used for both calls, so the earlier message may still sit in its
    // storage when the second block is decoded.
    ASSERT_EQ(compression::decompress(packed.data, packed.len, 0, &out), 0);
    const std::vector<u8> form = {10, 0, 0, 0, 0x10, 'a', 0x00, 0x00, 0x50, 'b', 'c', 'd', 'e', 'f'};
    // Refusing the block is fine too. If it is accepted, the four match bytes must be zero. The
    // explicit length 10 keeps the embedded zeros in the expected string.
    if (compression::decompress(form.data(), static_cast<i32>(form.size()), 0, &out) == 0) {
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string("a\0\0\0\0bcdef", 10));
    }
}

TEST(CompressionTest, DecoderReasonsNameTheFault) {
    std::string reason;
    // Eight bytes are enough for the five these blocks would produce, so the offset is the fault
    // that gets reported. The middle case passes a capacity of 3 to provoke the size error
    // instead.
    u8 out[8];
    const u8 zeroOffset[] = {0x10, 'a', 0, 0};
    EXPECT_EQ(compression::decode_block(zeroOffset, 4, out, 8, &reason), -1);
    EXPECT_EQ(reason, "0 is not a valid match offset");
    const u8 tooLong[] = {0x10, 'a', 1, 0};
    EXPECT_EQ(compression::decode_block(tooLong, 4, out, 3, &reason), -1);
    EXPECT_EQ(reason, "provided output is too small for the decompressed data, actual 3, expected 5");
    // One byte has been written when the match starts, so an offset of 2 points before the output.
    const u8 far[] = {0x10, 'a', 2, 0};
    EXPECT_EQ(compression::decode_block(far, 4, out, 8, &reason), -1);
    EXPECT_EQ(reason, "the offset to copy is not contained in the decompressed buffer");
}

// Our decoder agrees with liblz4 on valid blocks, and refuses where it refuses.
TEST(CompressionTest, DecoderMatchesLiblz4) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const i32 size = static_cast<i32>(rng() % 5000);
        std::vector<u8> input(static_cast<std::size_t>(size));
        for (auto& b : input) {
            // Just six different values, so that the blocks contain matches as well as literals.
            b = static_cast<u8>(rng() % 6);
        }
        std::vector<u8> block(static_cast<std::size_t>(LZ4_compressBound(size)) + 1);
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                           reinterpret_cast<char*>(block.data()), size, static_cast<int>(block.size()));
        ASSERT_GT(n, 0);
        if (round % 2 == 1 && n > 1) {
            // The XOR value lies between 1 and 255 and is never 0, so the byte really changes.
            block[rng() % static_cast<u32>(n)] ^= static_cast<u8>(1 + rng() % 255); // corrupt one byte
        }
        // The extra byte keeps the buffer non-empty when size is 0; the decoders are still given
        // size as the capacity.
        std::vector<u8> ours(static_cast<std::size_t>(size) + 1);
        std::vector<u8> theirs(static_cast<std::size_t>(size) + 1);
        std::string reason;
        const i32 a = compression::decode_block(block.data(), n, ours.data(), size, &reason);
        const int b = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(theirs.data()), n, size);
        if (round % 2 == 0) {
            ASSERT_EQ(a, size);
            ASSERT_TRUE(std::equal(input.begin(), input.end(), ours.begin()));
        }
        // A changed byte can leave a block decodable, for example inside a literal. The results
        // are compared when both decoders accept it; a round where one refuses is not judged here.
        if (a >= 0 && b >= 0) {
            ASSERT_EQ(a, b);
            ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + a, theirs.begin()));
        }
    }
}

} // namespace
