#pragma once
// Picture files for the tests of picture decoding: valid PNG pictures of any
// size whose row data is all zeros and run-length coded Radiance pictures, a
// few kilobytes on disk (a few hundred bytes a row) however large they decode,
// and the pieces to make other PNG files (chunks, zlib streams of zeros).
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo::test {

inline void put_u32_be(std::vector<u8>* out, u32 v) {
    for (int shift : {24, 16, 8, 0}) {
        out->push_back(static_cast<u8>(v >> shift));
    }
}

inline void put_chunk(std::vector<u8>* png, const char* type, const std::vector<u8>& data) {
    put_u32_be(png, static_cast<u32>(data.size()));
    const size_t typeAt = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    put_u32_be(png, static_cast<u32>(::crc32(0, png->data() + typeAt, static_cast<uInt>(4 + data.size()))));
}

// A zlib stream of `count` zero bytes, made without deflating them all: a
// block that ends in a full flush owes nothing to what came before, so the
// block of one MiB of zeros is repeated.
inline std::vector<u8> zlib_zeros(u64 count) {
    const auto deflate_zeros = [](z_stream* z, u64 n, int flush, std::vector<u8>* out) {
        std::vector<u8> zeros(static_cast<size_t>(n), 0);
        z->next_in = zeros.data();
        z->avail_in = static_cast<uInt>(n);
        std::vector<u8> buffer(64 * 1024);
        do {
            z->next_out = buffer.data();
            z->avail_out = static_cast<uInt>(buffer.size());
            deflate(z, flush);
            out->insert(out->end(), buffer.data(), buffer.data() + (buffer.size() - z->avail_out));
        } while (z->avail_out == 0);
    };
    constexpr u64 kBlock = u64{1} << 20;
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<u8> out;
    u64 left = count;
    const u64 first = std::min(left, kBlock);
    deflate_zeros(&z, first, Z_FULL_FLUSH, &out); // after the zlib header
    left -= first;
    if (left >= kBlock) {
        std::vector<u8> block;
        deflate_zeros(&z, kBlock, Z_FULL_FLUSH, &block);
        for (; left >= kBlock; left -= kBlock) {
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    if (left > 0) {
        deflate_zeros(&z, left, Z_FULL_FLUSH, &out);
    }
    std::vector<u8> tail;
    deflate_zeros(&z, 0, Z_FINISH, &tail);
    deflateEnd(&z);
    // The stream's own checksum covered only the bytes deflated here; the
    // Adler-32 of n zeros is (n mod 65521) << 16 | 1.
    tail.resize(tail.size() - 4);
    out.insert(out.end(), tail.begin(), tail.end());
    put_u32_be(&out, static_cast<u32>(((count % 65521) << 16) | 1));
    return out;
}

// A valid PNG of width x height pixels whose every byte of row data is zero
// (black, transparent where there is alpha): bit depth and colour type as
// the format names them (1/0 bilevel grey, 16/6 16-bit RGBA, 8/2 RGB ...).
// A few kilobytes for any size.
inline std::vector<u8> zero_png(u32 width, u32 height, u8 depth, u8 colourType) {
    const u32 channels = colourType == 0 || colourType == 3 ? 1
                         : colourType == 2                  ? 3
                         : colourType == 4                  ? 2
                                                            : 4;
    const u64 rowBytes = (u64{width} * channels * depth + 7) / 8;
    std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    put_u32_be(&header, width);
    put_u32_be(&header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    put_chunk(&png, "IHDR", header);
    if (colourType == 3) {
        put_chunk(&png, "PLTE", {0, 0, 0});
    }
    put_chunk(&png, "IDAT", zlib_zeros(u64{height} * (1 + rowBytes)));
    put_chunk(&png, "IEND", {});
    return png;
}

// A PNG of the given header fields whose IDAT is `rows` (each row its
// filter byte and data) deflated; interlace 1 asks for Adam7 (the rows then
// hold the passes' rows in order), palette gives PLTE (and trns tRNS).
inline std::vector<u8> png_from_rows(u32 width, u32 height, u8 depth, u8 colourType,
                                     const std::vector<u8>& rows, u8 interlace = 0,
                                     const std::vector<u8>& palette = {}, const std::vector<u8>& trns = {}) {
    std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    put_u32_be(&header, width);
    put_u32_be(&header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, interlace});
    put_chunk(&png, "IHDR", header);
    if (!palette.empty()) {
        put_chunk(&png, "PLTE", palette);
    }
    if (!trns.empty()) {
        put_chunk(&png, "tRNS", trns);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<u8> packed(packedSize);
    compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(packedSize);
    put_chunk(&png, "IDAT", packed);
    put_chunk(&png, "IEND", {});
    return png;
}

// A Radiance picture of width x height pixels, every scanline run-length
// coded as one grey run per component: a few hundred bytes a line.
inline std::vector<u8> radiance_picture(u32 width, u32 height) {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                             std::to_string(width) + "\n";
    std::vector<u8> line = {2, 2, static_cast<u8>(width >> 8), static_cast<u8>(width & 0xFF)};
    for (u8 value : {128, 128, 128, 129}) {
        for (u32 left = width; left > 0;) {
            const u32 run = std::min<u32>(left, 127);
            line.push_back(static_cast<u8>(128 + run));
            line.push_back(value);
            left -= run;
        }
    }
    std::vector<u8> out(head.begin(), head.end());
    out.reserve(out.size() + line.size() * height);
    for (u32 y = 0; y < height; ++y) {
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

} // namespace Kavo::test
