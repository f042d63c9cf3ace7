/*
 * Builds the keys under which plug-in libraries find each other's objects, and looks up or creates
 * the records behind them. A type's name, size and compiler version become one byte message,
 * siphash13 reduces it to a fingerprint, and the key joins that number to the data's name.
 * find_or_publish asks the host for the key and publishes a new record only when none is found.
 */
#include "kavo_plugin_sdk/named_shared_data.h"

#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KAVO_IMMORTAL(pointer) __lsan_ignore_object(pointer)
#endif
#endif
#ifndef KAVO_IMMORTAL
// Without the leak checker this does nothing but evaluate its argument.
#define KAVO_IMMORTAL(pointer) ((void)(pointer))
#endif

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"

namespace kavo_sdk {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// Lowest byte first whatever the machine's byte order: 8 becomes 0x08 and seven zero bytes.
void append_u64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

} // namespace

uint64_t siphash13(const uint8_t* data, size_t size) {
    uint64_t v0 = 0x736f6d6570736575ULL;
    uint64_t v1 = 0x646f72616e646f6dULL;
    uint64_t v2 = 0x6c7967656e657261ULL;
    uint64_t v3 = 0x7465646279746573ULL;
    // The part made of full 8-byte words: size 13 gives 8, leaving five bytes for the last word.
    const size_t whole = size - size % 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int k = 0; k < 8; ++k) {
            m |= static_cast<uint64_t>(data[i + k]) << (8 * k);
        }
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The low byte of the size sits on top and at most seven remaining bytes fill the places
    // below, so they never overlap. A size divisible by 8 still gets this word.
    uint64_t last = static_cast<uint64_t>(size & 0xff) << 56;
    for (size_t k = 0; k < size % 8; ++k) {
        last |= static_cast<uint64_t>(data[whole + k]) << (8 * k);
    }
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

CompilerVersion compiler_version() {
    CompilerVersion version;
#if defined(__GNUC__)
    version.major = __GNUC__;
    version.minor = __GNUC_MINOR__;
    version.patch = __GNUC_PATCHLEVEL__;
#endif
    return version;
}

// Order, widths and 0xff end marks all feed the hash. Changing any of them changes the keys, and
// libraries built with the old layout would no longer find the same records.
std::vector<uint8_t> fingerprint_message(const std::string& canonicalName, uint64_t size,
                                         const CompilerVersion& version) {
    std::vector<uint8_t> message(canonicalName.begin(), canonicalName.end());
    message.push_back(0xff);
    append_u64(message, 8);
    append_u64(message, size);
    append_u64(message, version.major);
    append_u64(message, version.minor);
    append_u64(message, version.patch);
    message.insert(message.end(), version.pre.begin(), version.pre.end());
    message.push_back(0xff);
    message.insert(message.end(), version.build.begin(), version.build.end());
    message.push_back(0xff);
    return message;
}

uint64_t type_fingerprint(const std::string& canonicalName, uint64_t size, const CompilerVersion& version) {
    const std::vector<uint8_t> message = fingerprint_message(canonicalName, size, version);
    return siphash13(message.data(), message.size());
}

// The fingerprint is written in decimal: "pose" with 42 gives "pose_42".
std::string shared_data_key(const std::string& name, uint64_t fingerprint) {
    return name + "_" + std::to_string(fingerprint);
}

// The suffix keeps a channel apart from a shared value of the same name and type.
std::string channel_key(const std::string& name, uint64_t fingerprint) {
    return shared_data_key(name, fingerprint) + "_channel";
}

void* find_or_publish(const NamedDataAccess& access, const std::string& key, void* (*make)()) {
    std::string cKey;
    if (!to_c_text(key, &cKey)) {
        fatal("Shared data name has an internal null byte");
    }
    if (access.query == nullptr || access.publish == nullptr) {
        fatal("This version of Kavo is too old to have the query_data function");
    }
    const void* data = nullptr;
    KavoQueryDataInfo_s info{};
    // The host's data is the 8 bytes that hold the record's address, not the record, hence the
    // copy into a pointer.
    if (access.query(cKey.c_str(), &info, &data, 8) == 0 && data != nullptr) {
        void* address = nullptr;
        std::memcpy(&address, data, 8);
        return address;
    }
    void* record = make();
    KAVO_IMMORTAL(record); // lives for the rest of the process by design
    // Passes the address of the pointer, so the published bytes are the record's address.
    access.publish(cKey.c_str(), &record, 8);
    return record;
}

} // namespace kavo_sdk
