// RTP/JPEG (RFC 2435): rebuilds a baseline JFIF image from the payload
// headers. Per packet:
//   main header (8 bytes): type-specific, fragment offset (24 bits), type, Q,
//     width / 8, height / 8
//   restart marker header (types 64..127, 4 bytes): interval, F, L, count
//   quantization table header (Q >= 128, first packet only): MBZ, precision,
//     length (16 bits), the tables in zig-zag order
//   entropy-coded data from the fragment offset on

#include <array>
#include <cstring>

#include "net/video/depacketizer.h"

namespace video::rtp {
namespace {

// RFC 2435 Appendix A, zig-zag order, scaled by Q below 128.
constexpr std::uint8_t kLumaQuantizer[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::uint8_t kChromaQuantizer[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard Huffman tables (ITU T.81 K.3), as RFC 2435 Appendix B uses them.
constexpr std::uint8_t kLumDcCodelens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kLumAcCodelens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kChmDcCodelens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kChmDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kChmAcCodelens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kChmAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_huffman(Bytes& out, std::uint8_t classAndId, const std::uint8_t (&codelens)[16], const std::uint8_t* symbols,
                 std::size_t count) {
    out.insert(out.end(), {0xff, 0xc4});
    put16(out, static_cast<unsigned>(3 + 16 + count));
    out.push_back(classAndId);
    out.insert(out.end(), codelens, codelens + 16);
    out.insert(out.end(), symbols, symbols + count);
}

struct FrameHeader {
    std::uint8_t type = 0;
    std::uint8_t q = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned restartInterval = 0;
    // Tables in zig-zag order; 8-bit (64 bytes) or 16-bit (128 bytes) each.
    Bytes tables;
    std::uint8_t precision = 0;
};

class JpegDepacketizer final : public Depacketizer {
public:
    const char* push(const Packet& packet) override {
        if (active_ && (packet.timestamp != timestamp_ ||
                        static_cast<std::uint16_t>(last_sequence_ + 1) != packet.sequence)) {
            active_ = false; // a hole or a new image before this one's end
        }
        last_sequence_ = packet.sequence;
        const char* error = take(packet);
        if (error != nullptr) {
            active_ = false;
            return error;
        }
        if (packet.marker && active_) {
            active_ = false;
            Bytes image = build();
            finish(image);
        }
        return nullptr;
    }

private:
    const char* take(const Packet& packet) {
        std::span<const std::uint8_t> p = packet.payload;
        if (p.size() < 8) {
            return "truncated RTP/JPEG header";
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
        FrameHeader header;
        header.type = p[4];
        header.q = p[5];
        header.width = p[6] * 8u;
        header.height = p[7] * 8u;
        p = p.subspan(8);
        if ((header.type & 0x3f) > 1 || header.type > 127) {
            return "unsupported RTP/JPEG type";
        }
        if (header.width == 0 || header.height == 0 || header.q == 0) {
            return "invalid RTP/JPEG size or quality";
        }
        if (header.type >= 64) {
            if (p.size() < 4) {
                return "truncated RTP/JPEG restart header";
            }
            header.restartInterval = static_cast<unsigned>(p[0] << 8 | p[1]);
            p = p.subspan(4);
        }
        if (offset != 0) {
            if (!active_) {
                return nullptr; // the rest of an image whose start was lost
            }
            if (offset != data_.size()) {
                return "RTP/JPEG fragment offset gap";
            }
        } else {
            if (header.q >= 128) {
                if (p.size() < 4) {
                    return "truncated RTP/JPEG quantization header";
                }
                header.precision = p[1];
                const std::size_t length = static_cast<std::size_t>(p[2] << 8 | p[3]);
                p = p.subspan(4);
                if (length > p.size()) {
                    return "truncated RTP/JPEG quantization tables";
                }
                // Luma then chroma, 64 or 128 bytes by their precision bit; a
                // sender may send the luma table alone, which then serves
                // every component.
                const std::size_t luma = header.precision & 1 ? 128 : 64;
                const std::size_t both = luma + (header.precision & 2 ? 128 : 64);
                if (length == 0 && header.q != 255 && cachedQ_ == header.q) {
                    header.tables = cachedTables_;
                    header.precision = cachedPrecision_;
                } else if (length != luma && length != both) {
                    return "unusable RTP/JPEG quantization tables";
                } else {
                    header.tables.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(length));
                    if (header.q != 255) {
                        cachedQ_ = header.q;
                        cachedTables_ = header.tables;
                        cachedPrecision_ = header.precision;
                    }
                }
                p = p.subspan(length);
            } else {
                header.tables = scaled_tables(header.q);
            }
            header_ = std::move(header);
            data_.clear();
            timestamp_ = packet.timestamp;
            active_ = true;
        }
        if (data_.size() + p.size() > kMaxFrameBytes) {
            return "RTP/JPEG image too large";
        }
        data_.insert(data_.end(), p.begin(), p.end());
        return nullptr;
    }

    static Bytes scaled_tables(std::uint8_t q) {
        const int factor = q < 1 ? 1 : (q > 99 ? 99 : q);
        const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
        Bytes tables(128);
        for (int i = 0; i < 64; ++i) {
            const int luma = (kLumaQuantizer[i] * scale + 50) / 100;
            const int chroma = (kChromaQuantizer[i] * scale + 50) / 100;
            tables[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(luma < 1 ? 1 : (luma > 255 ? 255 : luma));
            tables[static_cast<std::size_t>(64 + i)] =
                static_cast<std::uint8_t>(chroma < 1 ? 1 : (chroma > 255 ? 255 : chroma));
        }
        return tables;
    }

    Bytes build() const {
        const FrameHeader& h = header_;
        Bytes out;
        out.reserve(data_.size() + 700);
        out.insert(out.end(), {0xff, 0xd8});
        std::size_t at = 0;
        const std::uint8_t tableCount = h.tables.size() > (h.precision & 1 ? 128u : 64u) ? 2 : 1;
        for (std::uint8_t id = 0; id < tableCount; ++id) {
            const bool wide = (h.precision >> id) & 1;
            const std::size_t size = wide ? 128 : 64;
            out.insert(out.end(), {0xff, 0xdb});
            put16(out, static_cast<unsigned>(3 + size));
            out.push_back(static_cast<std::uint8_t>((wide ? 0x10 : 0x00) | id));
            out.insert(out.end(), h.tables.begin() + static_cast<std::ptrdiff_t>(at),
                       h.tables.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        if (h.restartInterval != 0) {
            out.insert(out.end(), {0xff, 0xdd, 0x00, 0x04});
            put16(out, h.restartInterval);
        }
        out.insert(out.end(), {0xff, 0xc0, 0x00, 17, 8});
        put16(out, h.height);
        put16(out, h.width);
        // Type 0 is 4:2:2 (luma 2x1), type 1 is 4:2:0 (luma 2x2).
        const std::uint8_t chromaTable = tableCount - 1;
        out.insert(out.end(), {3, 0, static_cast<std::uint8_t>((h.type & 0x3f) == 0 ? 0x21 : 0x22), 0, 1, 0x11,
                               chromaTable, 2, 0x11, chromaTable});
        put_huffman(out, 0x00, kLumDcCodelens, kLumDcSymbols, sizeof(kLumDcSymbols));
        put_huffman(out, 0x10, kLumAcCodelens, kLumAcSymbols, sizeof(kLumAcSymbols));
        put_huffman(out, 0x01, kChmDcCodelens, kChmDcSymbols, sizeof(kChmDcSymbols));
        put_huffman(out, 0x11, kChmAcCodelens, kChmAcSymbols, sizeof(kChmAcSymbols));
        out.insert(out.end(), {0xff, 0xda, 0x00, 12, 3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0});
        out.insert(out.end(), data_.begin(), data_.end());
        if (data_.size() < 2 || data_[data_.size() - 2] != 0xff || data_[data_.size() - 1] != 0xd9) {
            out.insert(out.end(), {0xff, 0xd9});
        }
        return out;
    }

    bool active_ = false;
    std::uint32_t timestamp_ = 0;
    std::uint16_t last_sequence_ = 0;
    FrameHeader header_;
    Bytes data_;
    std::uint8_t cachedQ_ = 0;
    std::uint8_t cachedPrecision_ = 0;
    Bytes cachedTables_;
};

} // namespace

std::unique_ptr<Depacketizer> make_jpeg_depacketizer() { return std::make_unique<JpegDepacketizer>(); }

} // namespace video::rtp
