#include "services/com_channel/compression.h"

#include <lz4.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace compression {

namespace {

constexpr const char* kTag = "compression";
constexpr const char* kNoMoreInput = "expected another byte, found none";

void check(bool condition, const char* message) {
    if (!condition) {
        Kavo::dump_core_and_abort(message);
    }
}

// Sets out's length to n (n >= 0), growing it when short.
void resize(PodVec<u8>* out, i32 n) {
    out->len = 0;
    if (n > 0 && out->capacity < n) {
        Kavo::pod_vec_grow(out, n, 1);
    }
    out->len = n;
}

u32 read_u32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

// Reads an LZ4 length continuation (bytes of 255 until one below) onto *length.
bool read_length(const u8* src, i32 srcSize, i32* ip, i64* length, i64 limit) {
    while (true) {
        if (*ip >= srcSize) {
            return false;
        }
        const u8 b = src[(*ip)++];
        *length += b;
        if (*length > limit) {
            // Longer than anything that could fit: stop adding, the caller refuses it.
            *length = limit + 1;
        }
        if (b != 255) {
            return true;
        }
    }
}

} // namespace

i32 decode_block(const u8* src, i32 srcSize, u8* dst, i32 capacity, std::string* reason) {
    const i64 limit = static_cast<i64>(srcSize) + capacity + 1;
    i32 ip = 0;
    i64 op = 0;
    char text[160];
    auto too_small = [&](i64 needed) {
        std::snprintf(text, sizeof(text),
                      "provided output is too small for the decompressed data, actual %d, expected %lld", capacity,
                      static_cast<long long>(needed));
        *reason = text;
        return -1;
    };
    while (true) {
        if (ip >= srcSize) {
            *reason = kNoMoreInput;
            return -1;
        }
        const u8 token = src[ip++];
        i64 literals = token >> 4;
        if (literals == 15 && !read_length(src, srcSize, &ip, &literals, limit)) {
            *reason = kNoMoreInput;
            return -1;
        }
        if (literals > srcSize - ip) {
            *reason = "literal is out of bounds of the input";
            return -1;
        }
        if (op + literals > capacity) {
            return too_small(op + literals);
        }
        std::memcpy(dst + op, src + ip, static_cast<std::size_t>(literals));
        ip += static_cast<i32>(literals);
        op += literals;
        if (ip == srcSize) {
            return static_cast<i32>(op); // the last sequence holds literals only
        }
        if (srcSize - ip < 2) {
            *reason = kNoMoreInput;
            return -1;
        }
        const i64 offset = static_cast<i64>(src[ip]) | (static_cast<i64>(src[ip + 1]) << 8);
        ip += 2;
        if (offset == 0) {
            *reason = "0 is not a valid match offset";
            return -1;
        }
        if (offset > op) {
            *reason = "the offset to copy is not contained in the decompressed buffer";
            return -1;
        }
        i64 match = token & 15;
        if (match == 15 && !read_length(src, srcSize, &ip, &match, limit)) {
            *reason = kNoMoreInput;
            return -1;
        }
        match += 4;
        if (op + match > capacity) {
            return too_small(op + match);
        }
        if (offset >= match) {
            std::memcpy(dst + op, dst + op - offset, static_cast<std::size_t>(match));
        } else {
            // Byte by byte: the source overlaps what is being written.
            for (i64 k = 0; k < match; ++k) {
                dst[op + k] = dst[op - offset + k];
            }
        }
        op += match;
    }
}

void compress(const u8* data, i32 size, i32 plain, PodVec<u8>* out) {
    check(data != nullptr || size == 0, "assertion failed: !data.is_null()");
    check(out != nullptr, "assertion failed: !compressed_data.is_null()");
    check(size >= 0 && plain >= 0 && plain <= size, "assertion failed: data_size >= 0");
    const i32 n = size - plain;
    const i32 bound = LZ4_compressBound(n);
    check(bound > 0 || n == 0, "assertion failed: new_size >= 0");
    thread_local std::vector<u8> scratch;
    scratch.resize(static_cast<std::size_t>(bound) + 1);
    const u8 empty = 0;
    const char* source = n > 0 ? reinterpret_cast<const char*>(data + plain) : reinterpret_cast<const char*>(&empty);
    const i32 block = LZ4_compress_default(source, reinterpret_cast<char*>(scratch.data()), n,
                                           static_cast<i32>(scratch.size()));
    check(block > 0, "assertion failed: new_size >= 0");
    const i64 total = static_cast<i64>(plain) + 4 + block;
    check(total <= 2147483647, "assertion failed: new_size >= 0");
    resize(out, static_cast<i32>(total));
    if (plain > 0) {
        std::memcpy(out->data, data, static_cast<std::size_t>(plain));
    }
    const u32 length = static_cast<u32>(n);
    for (int k = 0; k < 4; ++k) {
        out->data[plain + k] = static_cast<u8>(length >> (8 * k));
    }
    std::memcpy(out->data + plain + 4, scratch.data(), static_cast<std::size_t>(block));
}

i32 decompress(const u8* data, i32 size, i32 plain, PodVec<u8>* out, std::string* why) {
    check(data != nullptr, "assertion failed: !compressed_data.is_null()");
    check(out != nullptr, "assertion failed: !decompressed_data.is_null()");
    check(size >= 0 && plain >= 0 && plain <= size, "assertion failed: data_size >= 0");
    std::string reason;
    i32 decoded = -1;
    thread_local std::vector<u8> scratch;
    if (size - plain < 4) {
        reason = kNoMoreInput;
    } else {
        const u32 declared = read_u32(data + plain);
        if (declared > static_cast<u32>(max_decoded_size)) {
            char text[96];
            std::snprintf(text, sizeof(text), "declared length %u exceeds the limit of %d", declared,
                          max_decoded_size);
            reason = text;
        } else {
            const u8* block = data + plain + 4;
            const i32 blockSize = size - plain - 4;
            // liblz4's safe decoder does the work. It takes a match of offset 0
            // (no valid block has one) as a copy of the output's own bytes: the
            // buffer is cleared first so that such a match yields zeros, never
            // what an earlier message left there. Where liblz4 refuses, the
            // checked decoder decides and says why (it also takes blocks whose
            // last match ends closer to the end than liblz4's margins allow).
            scratch.assign(declared > 0 ? declared : 1, 0);
            decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(scratch.data()),
                                          blockSize, static_cast<i32>(declared));
            if (decoded < 0) {
                decoded = decode_block(block, blockSize, scratch.data(), static_cast<i32>(declared), &reason);
            }
        }
    }
    if (decoded < 0) {
        static Kavo::LogRateLimit line; // any sender can repeat it at will
        if (why != nullptr) {
            *why = std::move(reason);
        } else if (u64 held = 0; line.allow(&held)) {
            KAVO_TAG_LOG(4, kTag, "ComChannels Decompression Error: %s%s", reason.c_str(),
                         Kavo::log_suppressed_note(held).c_str());
        }
        return -1;
    }
    // data may point into *out: keep the plain prefix before resizing.
    u8 prefix[16];
    std::vector<u8> longPrefix;
    const u8* prefixBytes = data;
    if (plain <= 16) {
        std::memcpy(prefix, data, static_cast<std::size_t>(plain));
        prefixBytes = prefix;
    } else {
        longPrefix.assign(data, data + plain);
        prefixBytes = longPrefix.data();
    }
    resize(out, plain + decoded);
    if (plain > 0) {
        std::memcpy(out->data, prefixBytes, static_cast<std::size_t>(plain));
    }
    if (decoded > 0) {
        std::memcpy(out->data + plain, scratch.data(), static_cast<std::size_t>(decoded));
    }
    return 0;
}

} // namespace compression
