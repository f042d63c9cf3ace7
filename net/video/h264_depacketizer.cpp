#include "net/video/depacketizer.h"

namespace video::rtp {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

class H264Depacketizer final : public Depacketizer {
public:
    const char* push(const Packet& packet) override {
        if (last_sequence_ && static_cast<std::uint16_t>(*last_sequence_ + 1) != packet.sequence) {
            drop_fragment(); // a lost packet may hold the fragment's middle
        }
        last_sequence_ = packet.sequence;
        if (timestamp_ && *timestamp_ != packet.timestamp) {
            end_access_unit(); // the marker of the last one was lost
        }
        timestamp_ = packet.timestamp;
        const char* error = take_payload(packet.payload);
        if (au_.size() > kMaxFrameBytes) {
            au_.clear();
            fragment_start_.reset();
            error = "H.264 access unit too large";
        }
        if (packet.marker) {
            end_access_unit();
        }
        return error;
    }

private:
    const char* take_payload(std::span<const std::uint8_t> p) {
        if (p.empty()) {
            return "empty H.264 payload";
        }
        const std::uint8_t type = p[0] & 0x1f;
        if (type >= 1 && type <= 23) {
            append_nal(p);
            return nullptr;
        }
        if (type == kStapA) {
            std::size_t offset = 1;
            while (offset < p.size()) {
                if (offset + 2 > p.size()) {
                    return "truncated STAP-A";
                }
                const std::size_t size = static_cast<std::size_t>(p[offset] << 8 | p[offset + 1]);
                offset += 2;
                if (size == 0 || offset + size > p.size()) {
                    return "truncated STAP-A";
                }
                append_nal(p.subspan(offset, size));
                offset += size;
            }
            return nullptr;
        }
        if (type == kFuA) {
            if (p.size() < 2) {
                return "truncated FU-A";
            }
            const bool start = (p[1] & 0x80) != 0;
            const bool end = (p[1] & 0x40) != 0;
            if (start) {
                drop_fragment();
                fragment_start_ = au_.size();
                au_.insert(au_.end(), kStartCode, kStartCode + 4);
                au_.push_back(static_cast<std::uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f)));
            } else if (!fragment_start_) {
                return "FU-A fragment without its start";
            }
            au_.insert(au_.end(), p.begin() + 2, p.end());
            if (end) {
                fragment_start_.reset();
            }
            return nullptr;
        }
        return "unsupported H.264 packetization type";
    }

    void append_nal(std::span<const std::uint8_t> nal) {
        drop_fragment();
        au_.insert(au_.end(), kStartCode, kStartCode + 4);
        au_.insert(au_.end(), nal.begin(), nal.end());
    }

    void drop_fragment() {
        if (fragment_start_) {
            au_.resize(*fragment_start_);
            fragment_start_.reset();
        }
    }

    void end_access_unit() {
        drop_fragment();
        if (!au_.empty()) {
            finish(au_);
        }
        au_.clear();
        timestamp_.reset();
    }

    std::vector<std::uint8_t> au_;
    std::optional<std::size_t> fragment_start_;
    std::optional<std::uint32_t> timestamp_;
    std::optional<std::uint16_t> last_sequence_;
};

} // namespace

std::unique_ptr<Depacketizer> make_h264_depacketizer() { return std::make_unique<H264Depacketizer>(); }
std::unique_ptr<Depacketizer> make_jpeg_depacketizer();

std::optional<std::span<const std::uint8_t>> Depacketizer::pull() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    out_ = std::move(ready_.front());
    ready_.pop_front();
    return std::span<const std::uint8_t>(out_);
}

void Depacketizer::finish(std::vector<std::uint8_t>& frame) {
    // Frames are pulled after every push, so more than a few waiting means
    // the caller stopped pulling: keep the newest.
    constexpr std::size_t kMaxReady = 8;
    if (ready_.size() == kMaxReady) {
        ready_.pop_front();
    }
    ready_.push_back(std::move(frame));
    frame = {};
}

std::unique_ptr<Depacketizer> make_depacketizer(std::string_view encoding) {
    if (encoding == "h264") {
        return make_h264_depacketizer();
    }
    if (encoding == "jpeg") {
        return make_jpeg_depacketizer();
    }
    return nullptr;
}

} // namespace video::rtp
