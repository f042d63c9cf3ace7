#include "net/link/stream_senders.h"

#include <algorithm>

namespace net::link {

int StreamSenders::Times::since(std::int64_t from) const {
    int n = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        n += times_[i] >= from ? 1 : 0;
    }
    return n;
}

std::optional<std::int64_t> StreamSenders::Times::nth_newest(std::size_t n) const {
    if (n == 0 || n > count_) {
        return std::nullopt;
    }
    return times_[(next_ + kSize - n) % kSize];
}

StreamSenders::Record* StreamSenders::find(const SocketAddress& sender) {
    for (Record& r : senders_) {
        if (r.address == sender) {
            return &r;
        }
    }
    return nullptr;
}

const StreamSenders::Record* StreamSenders::find(const SocketAddress& sender) const {
    return const_cast<StreamSenders*>(this)->find(sender);
}

StreamSenders::Record& StreamSenders::find_or_add(const SocketAddress& sender, std::int64_t now_ns) {
    if (Record* r = find(sender)) {
        r->last_active_ns = now_ns;
        return *r;
    }
    if (senders_.size() == kCapacity) {
        // The least recently active sender gives way.
        senders_.erase(
            std::min_element(senders_.begin(), senders_.end(), [](const Record& a, const Record& b) {
                return a.last_active_ns < b.last_active_ns;
            }));
    }
    senders_.push_back(Record{});
    senders_.back().address = sender;
    senders_.back().last_active_ns = now_ns;
    return senders_.back();
}

bool StreamSenders::note_offered(const SocketAddress& sender, std::uint16_t frame_no, std::int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = find_or_add(sender, now_ns);
    if (r.last_frame == frame_no) {
        return false;
    }
    r.last_frame = frame_no;
    // A frame the link took (the peer's) is no competitor's whole frame,
    // whatever packets of it come later.
    // Its numbering goes on from it.
    r.frame_packets = 0;
    r.frame_whole = true;
    r.last_whole = frame_no;
    r.offered.add(now_ns);
    return true;
}

StreamSenders::Packet StreamSenders::note_packet(const SocketAddress& sender, std::uint16_t frame_no,
                                                 std::uint32_t packets_needed, std::int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = find_or_add(sender, now_ns);
    Packet packet;
    // A sender heard again after a pause may have restarted its numbering.
    const std::optional<std::int64_t> previous = r.offered.newest();
    const bool resumed = !previous || now_ns - *previous > kResumeNs;
    if (r.last_frame != frame_no) {
        r.last_frame = frame_no;
        r.frame_packets = 0;
        r.frame_whole = false;
        r.offered.add(now_ns);
        packet.new_frame = true;
    }
    // Counted, not told apart by index: a sender that repeats a packet to
    // complete a frame could as well send a frame of one packet; what this
    // keeps out is a flood of frames that never complete.
    ++r.frame_packets;
    if (!r.frame_whole && r.frame_packets >= std::max<std::uint32_t>(packets_needed, 1)) {
        r.frame_whole = true;
        packet.whole = true;
        // A stream numbers its frames in order: a whole frame counts when it
        // follows its sender's last frame closely (frames lost between them
        // skipped), or is its first after a pause, so a flood of whole frames
        // of random numbers counts one at most.
        const std::uint16_t ahead = static_cast<std::uint16_t>(frame_no - r.last_whole.value_or(frame_no - 1));
        if (resumed || (ahead >= 1 && ahead <= kInOrderGap)) {
            r.whole.add(now_ns);
        }
        r.last_whole = frame_no;
    }
    return packet;
}

void StreamSenders::note_refused_frame(const SocketAddress& sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Record* r = find(sender)) {
        ++r->refused_frames;
    }
}

void StreamSenders::note_delivered(const SocketAddress& sender, std::int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    find_or_add(sender, now_ns).delivered.add(now_ns);
}

void StreamSenders::note_judged(const SocketAddress& sender, Outcome outcome, std::int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = find_or_add(sender, now_ns);
    (outcome == Outcome::Picture ? r.pictures : r.blanks).add(now_ns);
}

void StreamSenders::note_took_link(const SocketAddress& sender) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Record* r = find(sender)) {
        r->refused_frames = 0;
    }
}

int StreamSenders::score(const Record& r, std::int64_t from) {
    const int pictures = r.pictures.since(from);
    const int pending = r.delivered.since(from) - pictures - r.blanks.since(from);
    return pictures + std::max(pending, 0);
}

StreamSenders::Share StreamSenders::share(const Record& r, std::int64_t from) {
    const std::int64_t pictures = r.pictures.since(from);
    return {pictures, pictures + r.blanks.since(from)};
}

bool StreamSenders::starting(const Record& r, std::int64_t peer_since_ns, std::int64_t now_ns) {
    if (now_ns - peer_since_ns > kWindowNs || r.offered.since(peer_since_ns) == 0) {
        return false;
    }
    const std::int64_t judged = std::max(r.pictures.newest().value_or(-1), r.blanks.newest().value_or(-1));
    return judged < peer_since_ns;
}

StreamSenders::Contest StreamSenders::contest(const SocketAddress& peer, std::int64_t peer_since_ns,
                                              const SocketAddress& competitor, std::int64_t now_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    static const Record kNone{};
    const Record* p = find(peer);
    const Record* c = find(competitor);
    const Record& pr = p != nullptr ? *p : kNone;
    const Record& cr = c != nullptr ? *c : kNone;
    const std::int64_t window_from = now_ns - kWindowNs;
    const std::int64_t from = std::max(window_from, peer_since_ns);

    Contest result;
    result.peer_pictures = pr.pictures.since(window_from);
    result.peer_score = score(pr, from);
    const int peer_frames = pr.offered.since(from);
    result.competitor_frames = cr.whole.since(from);
    result.competitor_refused = cr.refused_frames;
    // The competitor's share of pictures among its frames judged lately.
    const std::int64_t memory_from = now_ns - kMemoryNs;
    const Share competitor_share = share(cr, memory_from);
    std::int64_t judged = competitor_share.judged;
    std::int64_t pictures = competitor_share.pictures;
    // The peer is held to the same measure as the competitor: its frames
    // delivered in the window, times the share of its frames judged lately
    // that were pictures, where that is more than what the window's own
    // judgements show. A stream that has just taken the link back on a busy
    // station (its first frames still rebuilding the picture, a few decoded)
    // so keeps it against a stranger's trickle, while a peer whose frames
    // have given no picture lately scores nothing by it.
    const Share peer_share = share(pr, memory_from);
    if (peer_share.judged > 0) {
        const std::int64_t expected = pr.delivered.since(from) * peer_share.pictures / peer_share.judged;
        result.peer_score = std::max(result.peer_score, static_cast<int>(expected));
    }
    const bool peer_starting = starting(pr, peer_since_ns, now_ns);
    if (judged == 0) {
        // Never tried: a picture a frame, for no more frames than the peer's
        // own, or than the firm hold's number once the peer has held the
        // link for kSettledNs without holding it firmly. A slow peer (a
        // stranger's trickle) so meets a stream's frames, while a peer that
        // has just taken the link (a stream's first frames) and a stream
        // holding it firmly never give way to a flood of frames never tried.
        judged = 1;
        pictures = 1;
        const bool settled = now_ns - peer_since_ns >= kSettledNs;
        const int cap = settled ? std::max(peer_frames, kFirmPictures) : peer_frames;
        result.competitor_frames = std::min(result.competitor_frames, cap);
    }
    result.competitor_promise = static_cast<int>(result.competitor_frames * pictures / judged);

    if (result.peer_pictures >= kFirmPictures) {
        result.verdict = Verdict::PeerHoldsFirmly;
    } else if (peer_starting && cr.offered.since(peer_since_ns) <= kGraceFrames) {
        result.verdict = Verdict::PeerStarting;
    } else {
        // promise > score, in whole numbers: frames × pictures / judged > score.
        const std::int64_t promised = std::int64_t{result.competitor_frames} * pictures;
        const std::int64_t scored = std::int64_t{result.peer_score} * judged;
        // Neither gives pictures: the one that sends frames takes the link
        // from one that sends none (keep-alives, or no more than junk).
        const bool frames_against_none = result.peer_score == 0 && cr.offered.since(from) > peer_frames;
        result.verdict = promised > scored || frames_against_none ? Verdict::GivesWay : Verdict::PeerDelivers;
    }
    return result;
}

bool StreamSenders::holds_firmly(const SocketAddress& peer, std::int64_t now_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Record* r = find(peer);
    return r != nullptr && r->pictures.since(now_ns - kWindowNs) >= kFirmPictures;
}

std::optional<std::int64_t> StreamSenders::firm_until(const SocketAddress& peer, std::int64_t now_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Record* r = find(peer);
    if (r == nullptr) {
        return std::nullopt;
    }
    // The firm hold lasts while kFirmPictures of its pictures lie in the
    // window: until the kFirmPictures-th newest leaves it.
    const std::optional<std::int64_t> nth = r->pictures.nth_newest(kFirmPictures);
    if (!nth || *nth < now_ns - kWindowNs) {
        return std::nullopt;
    }
    return *nth + kWindowNs + 1;
}

std::optional<SocketAddress> StreamSenders::last_delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Record* latest = nullptr;
    std::optional<std::int64_t> latestAt;
    for (const Record& r : senders_) {
        const std::optional<std::int64_t> at = r.delivered.newest();
        if (at && (!latestAt || *at > *latestAt)) {
            latest = &r;
            latestAt = at;
        }
    }
    return latest != nullptr ? std::optional<SocketAddress>(latest->address) : std::nullopt;
}

StreamSenders::Figures StreamSenders::figures(const SocketAddress& sender, std::int64_t now_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Figures f;
    if (const Record* r = find(sender)) {
        const std::int64_t from = now_ns - kWindowNs;
        f.offered = r->offered.since(from);
        f.whole = r->whole.since(from);
        f.delivered = r->delivered.since(from);
        f.pictures = r->pictures.since(from);
        f.blanks = r->blanks.since(from);
    }
    return f;
}

} // namespace net::link
