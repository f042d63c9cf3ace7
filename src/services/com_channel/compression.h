#pragma once
// Com channel compression: LZ4 block compression of a byte range behind a
// number of plain leading bytes, and a bounds-checked block decoder that says
// why it refused its input.
//
// Compressed form of an input of S bytes with P plain bytes (n = S - P):
//   P plain bytes | u32 little-endian n | LZ4 block of input bytes P..S-1
//
// Decoding is bounded: a declared length above max_decoded_size is refused
// before anything is allocated, and the decoder never reads or writes outside
// its buffers. liblz4's safe decoder does the decoding; decode_block, the
// checked decoder, runs only on blocks liblz4 refuses, to say why. Null pointers, negative sizes and a prefix longer than the input
// are broken invariants and end the process.

#include <string>

#include "utils/pod_vec.h"
#include "utils/types.h"

namespace compression {

// Largest decoded length (after the plain prefix) a compressed form may declare.
constexpr i32 max_decoded_size = 65535;

// Replaces *out with the compressed form of data[0..size) keeping plain bytes as is.
void compress(const u8* data, i32 size, i32 plain, PodVec<u8>* out);

// 0 on success, *out replaced by the plain prefix and the decoded bytes; -1 on
// failure, *out left as it was, and the reason in *why, or (why null) logged
// under "compression", at most once a second with the count held back.
i32 decompress(const u8* data, i32 size, i32 plain, PodVec<u8>* out, std::string* why = nullptr);

// The LZ4 block decoder: decodes src[0..srcSize) into dst (room for capacity
// bytes). Returns the decoded length, or -1 with the reason in *reason.
i32 decode_block(const u8* src, i32 srcSize, u8* dst, i32 capacity, std::string* reason);

} // namespace compression
