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

std::optional<std::int64_t> StreamSenders::Times::oldest_since(std::int64_t from) const {
    std::optional<std::int64_t> oldest;
    for (std::size_t i = 0; i < count_; ++i) {
        if (times_[i] >= from && (!oldest || times_[i] < *oldest)) {
            oldest = times_[i];
        }
    }
    return oldest;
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

int StreamSenders::worth(const Record& r, std::int64_t now_ns) {
    const std::int64_t from = now_ns - kWindowNs;
    const int delivered = r.whole.since(from) + r.delivered.since(from) + r.pictures.since(from);
    // A sender just taken in from beyond the table counts what it sent there.
    return r.admitted_ns >= from ? std::max(delivered, r.admitted_frames) : delivered;
}

StreamSenders::Record* StreamSenders::weakest(std::int64_t now_ns) {
    if (senders_.size() < kCapacity) {
        return nullptr;
    }
    // The one that delivered least in the window; of those alike, the one
    // heard least recently.
    Record* weakest = nullptr;
    int weakest_worth = 0;
    for (Record& r : senders_) {
        const int w = worth(r, now_ns);
        if (weakest == nullptr || w < weakest_worth ||
            (w == weakest_worth && r.last_active_ns < weakest->last_active_ns)) {
            weakest = &r;
            weakest_worth = w;
        }
    }
    return weakest;
}

StreamSenders::Record& StreamSenders::add(const SocketAddress& sender, std::int64_t now_ns) {
    weakest_checked_ns_ = kNever;
    if (Record* w = weakest(now_ns)) {
        *w = Record{};
        w->address = sender;
        w->last_active_ns = now_ns;
        return *w;
    }
    senders_.push_back(Record{});
    senders_.back().address = sender;
    senders_.back().last_active_ns = now_ns;
    return senders_.back();
}

StreamSenders::Record& StreamSenders::find_or_add(const SocketAddress& sender, std::int64_t now_ns) {
    if (Record* r = find(sender)) {
        r->last_active_ns = now_ns;
        return *r;
    }
    return add(sender, now_ns);
}

int StreamSenders::note_beyond(const SocketAddress& sender, std::uint16_t frame_no, std::int64_t now_ns) {
    const std::size_t h = sender.hash();
    // Two rows of buckets by two mixes of the address's hash: the smaller
    // count of its two buckets is what it may have sent itself.
    const std::size_t at[2] = {h % kGroupBuckets,
                               static_cast<std::size_t>((static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ull) >> 54) %
                                   kGroupBuckets};
    const std::int64_t second = now_ns / 1'000'000'000;
    int estimate = 0;
    for (std::size_t row = 0; row < 2; ++row) {
        Bucket& b = beyond_[row][at[row]];
        if (b.second != second) {
            b.previous = b.second == second - 1 ? b.count : 0;
            b.count = 0;
            b.second = second;
        }
        if (b.last_frame != frame_no) {
            b.last_frame = frame_no;
            ++b.count;
        }
        const int in_window = b.count + b.previous;
        estimate = row == 0 ? in_window : std::min(estimate, in_window);
    }
    return estimate;
}

StreamSenders::Record* StreamSenders::find_or_admit(const SocketAddress& sender, std::uint16_t frame_no,
                                                    std::int64_t now_ns) {
    if (Record* r = find(sender)) {
        r->last_active_ns = now_ns;
        return r;
    }
    if (senders_.size() < kCapacity) {
        return &add(sender, now_ns);
    }
    // Full: a sender beyond the table takes the weakest's place only once
    // it sent more frames in the window than that one delivered. The
    // weakest's figure is looked at again at most every kWeakestCheckNs
    // while senders beyond the table fall short of it.
    const int estimate = note_beyond(sender, frame_no, now_ns);
    if (now_ns - weakest_checked_ns_ < kWeakestCheckNs && estimate <= weakest_worth_) {
        return nullptr;
    }
    Record* w = weakest(now_ns);
    weakest_worth_ = worth(*w, now_ns);
    weakest_checked_ns_ = now_ns;
    if (estimate <= weakest_worth_) {
        return nullptr;
    }
    *w = Record{};
    w->address = sender;
    w->last_active_ns = now_ns;
    w->admitted_ns = now_ns;
    w->admitted_frames = estimate;
    weakest_checked_ns_ = kNever; // the table changed
    return w;
}

int StreamSenders::beyond_table_frames(std::int64_t now_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t second = now_ns / 1'000'000'000;
    int n = 0;
    for (const Bucket& b : beyond_[0]) {
        if (b.second == second) {
            n += b.count + b.previous;
        } else if (b.second == second - 1) {
            n += b.count;
        }
    }
    return n;
}

bool StreamSenders::in_table(const SocketAddress& sender) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(sender) != nullptr;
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
    Packet packet;
    Record* admitted = find_or_admit(sender, frame_no, now_ns);
    if (admitted == nullptr) {
        packet.beyond_table = true;
        return packet;
    }
    Record& r = *admitted;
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
    // A peer that took the link by its frames (the last one just before
    // it took it) or has sent frames since; not one that only talked.
    const std::optional<std::int64_t> newest = r.offered.newest();
    if (now_ns - peer_since_ns > kWindowNs || !newest || *newest < peer_since_ns - kCompareNs) {
        return false;
    }
    return !r.pictures.oldest_since(peer_since_ns).has_value();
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
    // Both over the same time: from the competitor's first whole frame in
    // the window, or the last kCompareNs where that is more recent, so that
    // a stream that has just begun meets the peer at its rate.
    std::int64_t compare_from = from;
    if (const std::optional<std::int64_t> first = cr.whole.oldest_since(from)) {
        compare_from = std::max(from, std::min(*first, now_ns - kCompareNs));
    }

    Contest result;
    result.peer_pictures = pr.pictures.since(window_from);
    result.peer_score = score(pr, compare_from);
    const int peer_frames = pr.offered.since(compare_from);
    result.competitor_frames = cr.whole.since(compare_from);
    result.competitor_refused = cr.refused_frames;
    // The competitor's share of pictures among its frames judged lately.
    const std::int64_t memory_from = now_ns - kMemoryNs;
    const Share competitor_share = share(cr, memory_from);
    std::int64_t judged = competitor_share.judged;
    std::int64_t pictures = competitor_share.pictures;
    // The peer is held to the same measure as the competitor: its frames
    // offered, times the share of its frames judged lately that were
    // pictures, where that is more than what its judgements show. Blanks
    // since it took the link and before its first picture since are a
    // picture being rebuilt (a stream that took the link back on a busy
    // station, its decoder starved), not what its frames give: left out.
    // A peer whose frames have given no picture lately scores nothing by it.
    Share peer_share = share(pr, memory_from);
    const std::int64_t rebuilt_at = pr.pictures.oldest_since(peer_since_ns).value_or(now_ns + 1);
    const std::int64_t rebuilding_from = std::max(peer_since_ns, memory_from);
    if (rebuilt_at > rebuilding_from) {
        peer_share.judged -= pr.blanks.since(rebuilding_from) - pr.blanks.since(rebuilt_at);
    }
    if (peer_share.judged > 0) {
        const std::int64_t expected = std::max(pr.offered.since(compare_from), pr.delivered.since(compare_from)) *
                                      peer_share.pictures / peer_share.judged;
        result.peer_score = std::max(result.peer_score, static_cast<int>(expected));
    }
    const bool peer_starting = starting(pr, peer_since_ns, now_ns);
    // A sender never tried must promise clearly more than the peer scores.
    bool untried_settled = false;
    if (judged == 0 && cr.delivered.since(now_ns - kSettledNs) > 0) {
        // Its frames were handed to the decoder lately and none is judged
        // yet: it held the link a moment (taken for its first frames) and
        // gave way before they were judged. Being judged, it is no sender
        // never tried: it promises nothing until they are (kSettledNs at
        // most), so that it does not take the link back from the sender
        // that took it from it, again and again, before a frame of it is
        // judged.
        judged = 1;
        pictures = 0;
    } else if (judged == 0) {
        // Never tried: a picture a frame. While the peer has held the link
        // for less than kSettledNs, for no more frames than the peer's own
        // (a stream's first frames never give way to a flood of frames
        // never tried); after it, all of them, where they are more than
        // three fifths of the peer's score: a stream that hears no answer
        // (its frames refused) may send a third of its frames, key frames
        // each, until its first feedback; taking the link, it gets that and
        // its full rate.
        judged = 1;
        pictures = 1;
        untried_settled = now_ns - peer_since_ns >= kSettledNs;
        if (!untried_settled) {
            result.competitor_frames = std::min(result.competitor_frames, peer_frames);
        }
    }
    result.competitor_promise = static_cast<int>(result.competitor_frames * pictures / judged);

    // A new peer's first frames are awaited while the competitor offers at
    // most kGraceFrames (or half the peer's frames); once frames of it were
    // judged and none gave a picture yet, while it sends at a stream's rate
    // (a stream rebuilding its picture: the frames after a key frame it was
    // refused give nothing until the next).
    const int competitor_offered = cr.offered.since(peer_since_ns);
    const int peer_offered = pr.offered.since(peer_since_ns);
    const bool peer_judged = pr.blanks.since(peer_since_ns) > 0;
    // At a stream's rate: kFirmPictures frames in 2 s, or more, from its
    // first frame of the last kCompareNs before it took the link (the
    // frames that took it) on.
    bool at_streams_rate = false;
    if (const std::optional<std::int64_t> first = pr.offered.oldest_since(peer_since_ns - kCompareNs)) {
        const int frames = pr.offered.since(*first);
        at_streams_rate = frames >= 2 && std::int64_t{frames - 1} * kWindowNs >= (now_ns - *first) * kFirmPictures;
    }
    if (peer_starting && (peer_judged ? at_streams_rate
                                      : competitor_offered <= std::max(kGraceFrames, peer_offered / 2))) {
        result.verdict = Verdict::PeerStarting;
        return result;
    }
    // promise > score, in whole numbers: frames × pictures / judged > score
    // (for a sender never tried, frames × 5 > score × 3; against a peer
    // that has held the link for less than kSettledNs, a sender tried
    // must promise three times its score: a stream that has just taken the
    // link gets the answers that bring its full rate before it is measured
    // by it).
    const bool peer_new = now_ns - peer_since_ns < kSettledNs;
    const std::int64_t promised = std::int64_t{result.competitor_frames} * pictures * (untried_settled ? 5 : 1);
    const std::int64_t scored =
        std::int64_t{result.peer_score} * judged * (untried_settled ? 3 : (peer_new && competitor_share.judged > 0 ? 3 : 1));
    // Neither gives pictures: the one that sends frames takes the link
    // from one that sends none (keep-alives, or no more than junk).
    const bool frames_against_none = result.peer_score == 0 && cr.offered.since(from) > pr.offered.since(from);
    if (promised > scored || frames_against_none) {
        result.verdict = Verdict::GivesWay;
    } else {
        result.verdict = result.peer_pictures >= kFirmPictures ? Verdict::PeerHoldsFirmly : Verdict::PeerDelivers;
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
