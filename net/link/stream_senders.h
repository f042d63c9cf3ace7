#pragma once
// link::StreamSenders: who delivers the stream. A receiver link learns its
// peer from what it hears, and on a plain link anyone can send it LLTP: the
// peer it keeps is the sender whose frames give pictures. Every sender of
// LLTP is judged by what its frames gave, and the rule by which a receiver
// link's peer keeps the link or gives way (`contest`, `holds_firmly`) lives
// here alone.
//
// What is noted, per sender address (a table of kCapacity senders, kept by
// what they delivered; see below):
//   offered    a frame number new from it (sound LLTP at arrival, refused
//              or not): the links' receive threads;
//   whole      a frame of a competitor (a sender refused while another is
//              the peer) whose packets arrived in the number its rebuilding
//              needs, in the order of a stream's numbering (at most
//              kInOrderGap numbers after its last frame, or its first
//              after a pause): the receive threads;
//   delivered  a frame of it rebuilt whole and handed to the decoder;
//   picture    a frame of it that decoded into a picture not seen before;
//   blank      a frame of it that gave none: a decode error, nothing
//              decoded, the same picture again, a frame never completed.
// (The stream's judge, net/lltp/frame_judge.h, notes the last three.)
//
// The table holds the senders that delivered most: a sender is evicted only
// for one that delivered more in the window (its whole frames, frames
// delivered and pictures), never for one that merely spoke last. Senders
// beyond the table are counted together, in buckets by address
// (kGroupBuckets in each of two rows, the window's frames of a bucket): a
// sender beyond it takes the place of the table's weakest once the smaller
// of its two buckets counts more frames than that one delivered. Until then
// its frames are refused unjudged: a thousand strangers at a picture a
// second each never displace the stream's senders, whose frames count in
// the table.
//
// The rule, over the window (the last 2 s, and no further back than the
// moment the peer took the link). Both sides are counted over the same
// time: from the competitor's first whole frame in the window, or the last
// kCompareNs where that is more recent (a stream that has just begun is
// measured by its rate, not by its first frames against the peer's 2 s):
//   - the peer's score is its pictures, plus its frames delivered and not
//     yet judged (a busy decoder is no fault of the sender's), or, where
//     that is more, its frames offered times the share of its judged
//     frames that were pictures over the last 10 s; blanks it gave since
//     it took the link and before its first picture since are left out of
//     that share (a stream rebuilding its picture after it took the link
//     back on a busy station is judged by what its frames give once
//     rebuilt, not by what its starved decoder got to);
//   - a competitor's promise is its whole frames (every packet the frame's
//     rebuilding needs arrived from it: frames never completed promise
//     nothing), times the share of its judged frames that were pictures
//     over the last 10 s; a sender none of whose frames was judged gets the
//     benefit of the doubt (a picture a frame): for no more frames than the
//     peer's own while the peer has held the link for less than kSettledNs
//     (a flood of frames never tried wins nothing from a peer that has just
//     taken the link), and once it has, for all its frames where they are
//     more than three fifths of the peer's score: a stream's frames take
//     the link from a stranger's own pictures at any rate clearly below the
//     stream's, even while the stream, hearing no answer, sends a third of
//     its frames (key frames until its first feedback), and so get the
//     answers that bring its full rate; a sender never tried that sends
//     more than three fifths of the stream's frames may take the link from
//     it, to give way again at its own first frames judged (a picture
//     shown at most) and to be remembered for what they gave; a sender
//     whose frames were handed to the decoder in the last kSettledNs and
//     none judged yet (it held the link a moment and gave way) is being
//     tried and promises nothing until they are judged;
//   - a peer that has held the link for less than kSettledNs gives way to
//     a competitor tried only where it promises three times what it scores (a
//     stream that has just taken the link, its sender hearing the answers
//     that bring its full rate only now, is not measured by its first
//     frames);
//   - the peer gives way when a competitor promises more than it scores
//     (its frames gave fewer pictures: none, the same picture again, or
//     fewer distinct pictures than the competitor's whole frames give), or
//     when neither gives pictures and the competitor offers more frames (a
//     peer of keep-alives, or a stream against junk while neither decodes);
//   - a new peer that has begun to send frames holds until its first frame
//     is judged, unless 2 s pass or the competitor offers more than 3
//     frames meanwhile (its first frames are on their way); and where its
//     frames judged since gave no picture yet, until its first picture
//     while it sends at a stream's rate (kFirmPictures frames in 2 s; for
//     2 s at most: a stream rebuilding its picture, the frames after a key
//     frame it was refused giving nothing until the next);
//   - a peer with at least kFirmPictures pictures in the window (5 a
//     second) that no competitor outbids holds firmly: while no other
//     sender's whole frame came in the window, the socket's filter drops
//     other senders' LLTP in the kernel but for a sample of their frames
//     (an eighth of the frame numbers, which the sender cannot tell), and
//     the first whole frame of another sender in that sample lifts it, so
//     that each competitor is counted in full and named.
// So a sender of junk frames (start codes or not), of one picture again and
// again, or of its own pictures at a fraction of the stream's rate (a
// tenth, a fifth, a half) never holds the link against the stream's sender
// for more than a few of its frames. Two senders of distinct pictures at a
// stream's rate are not told apart by what they send: only an encrypted
// link keeps a stranger out then.
//
// Thread-safe: one mutex, taken once per new frame of the peer, once per
// datagram of a competitor (whose frames are refused anyway), and per
// judged frame.

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "net/link/socket_address.h"

namespace net::link {

class StreamSenders {
public:
    static constexpr std::size_t kCapacity = 16;
    // Pictures, frames and promises are counted over this window.
    static constexpr std::int64_t kWindowNs = 2'000'000'000;
    // A sender's share of pictures among its judged frames, over this long.
    static constexpr std::int64_t kMemoryNs = 10'000'000'000;
    // A peer with this many pictures in the window (5 a second) holds the
    // link firmly; a sender never tried promises at most this many (or the
    // peer's frames).
    static constexpr int kFirmPictures = 10;
    // A competitor's whole frame counts when it is at most this many
    // numbers ahead of its last frame...
    static constexpr std::uint16_t kInOrderGap = 16;
    // ... or is its first after this long without a frame of it.
    static constexpr std::int64_t kResumeNs = 1'000'000'000;
    // A peer that has held the link this long without holding it firmly
    // meets an untried sender's frames up to kFirmPictures.
    static constexpr std::int64_t kSettledNs = 1'000'000'000;
    // A new peer's first frames are awaited while a competitor offers at most this many.
    static constexpr int kGraceFrames = 3;
    // A competitor is compared with the peer over at least this long (or
    // the window, where it was heard for longer).
    static constexpr std::int64_t kCompareNs = 1'000'000'000;
    // Buckets of each row of senders beyond the table.
    static constexpr std::size_t kGroupBuckets = 1024;

    enum class Outcome { Picture, Blank };

    // How a contest between the link's peer and a competitor ends.
    enum class Verdict {
        PeerHoldsFirmly, // its pictures hold the link whatever the competitor sends
        PeerStarting,    // a new peer's first frames are on their way
        PeerDelivers,    // it scores at least what the competitor promises
        GivesWay,        // the competitor takes the link
    };
    // A contest's verdict and the figures it was decided on (for the log).
    struct Contest {
        Verdict verdict = Verdict::GivesWay;
        int peer_pictures = 0; // in the window
        int peer_score = 0;
        int competitor_frames = 0;  // whole in the window (an untried sender's: capped, see above)
        int competitor_promise = 0; // rounded down
        int competitor_refused = 0; // of its frames refused since it was last the peer (or first heard)
    };

    // Receive threads: a sound LLTP packet of frame `frame_no` from `sender`.
    // Counts a frame when the number differs from the sender's last one;
    // true when it did.
    bool note_offered(const SocketAddress& sender, std::uint16_t frame_no, std::int64_t now_ns);
    // Receive threads: a sound LLTP packet of a competitor, of frame
    // `frame_no`, whose rebuilding needs `packets_needed` packets. Notes the
    // frame as offered (as note_offered) and, at the packet that completes
    // that number, as whole.
    struct Packet {
        bool new_frame = false;    // the first packet of a frame number new from it
        bool whole = false;        // the packet that made its frame whole
        bool beyond_table = false; // counted with the senders beyond the table: refused unjudged
    };
    Packet note_packet(const SocketAddress& sender, std::uint16_t frame_no, std::uint32_t packets_needed,
                       std::int64_t now_ns);
    // A frame of `sender` the link refused (counted until it takes the link).
    void note_refused_frame(const SocketAddress& sender);
    // The stream's judge:
    void note_delivered(const SocketAddress& sender, std::int64_t now_ns);
    void note_judged(const SocketAddress& sender, Outcome outcome, std::int64_t now_ns);

    // The rule: the link's peer `peer` (the peer since `peer_since_ns`)
    // against `competitor`, a sender of sound LLTP.
    Contest contest(const SocketAddress& peer, std::int64_t peer_since_ns, const SocketAddress& competitor,
                    std::int64_t now_ns) const;
    // Whether the peer holds the link firmly: at least kFirmPictures in the window.
    bool holds_firmly(const SocketAddress& peer, std::int64_t now_ns) const;
    // When a peer's firm hold ends if no further picture comes (process ns),
    // or nothing while it holds none.
    std::optional<std::int64_t> firm_until(const SocketAddress& peer, std::int64_t now_ns) const;
    // A new peer: its count of refused frames starts again.
    void note_took_link(const SocketAddress& sender);

    // Figures of one sender, for tests and the log: pictures, blanks and
    // frames offered in the window.
    struct Figures {
        int offered = 0;
        int whole = 0;
        int delivered = 0;
        int pictures = 0;
        int blanks = 0;
    };
    Figures figures(const SocketAddress& sender, std::int64_t now_ns) const;
    // Whether `sender` has a record in the table (for tests and the log).
    bool in_table(const SocketAddress& sender) const;
    // Frames of senders beyond the table in the window (a bucket's count
    // stands for each of its senders; the first row's buckets summed).
    int beyond_table_frames(std::int64_t now_ns) const;
    // The sender whose frame was delivered last (noted before the frame is
    // handed on, so a new sender's first frame names it), or nothing.
    std::optional<SocketAddress> last_delivered() const;

private:
    // The times of the last events of one kind, newest last.
    class Times {
    public:
        static constexpr std::size_t kSize = 64;
        void add(std::int64_t t) {
            times_[next_] = t;
            next_ = (next_ + 1) % kSize;
            if (count_ < kSize) {
                ++count_;
            }
        }
        // Events at or after `from` (at most kSize).
        int since(std::int64_t from) const;
        // The oldest event at or after `from`, or nothing.
        std::optional<std::int64_t> oldest_since(std::int64_t from) const;
        // The time of the n-th newest event (n from 1), or nothing.
        std::optional<std::int64_t> nth_newest(std::size_t n) const;
        std::optional<std::int64_t> newest() const { return nth_newest(1); }

    private:
        std::array<std::int64_t, kSize> times_{};
        std::size_t next_ = 0;
        std::size_t count_ = 0;
    };
    struct Record {
        SocketAddress address;
        std::int64_t last_active_ns = 0;
        std::optional<std::uint16_t> last_frame;
        // Packets of `last_frame` seen while it competed, and whether they
        // made it whole.
        std::uint32_t frame_packets = 0;
        bool frame_whole = false;
        std::optional<std::uint16_t> last_whole; // the number of its last whole frame, or the peer's last
        int refused_frames = 0;
        // When it was taken in from beyond the table, and the frames it had sent there.
        std::int64_t admitted_ns = std::numeric_limits<std::int64_t>::min();
        int admitted_frames = 0;
        Times offered;
        Times whole;
        Times delivered;
        Times pictures;
        Times blanks;
    };

    // Frames of the senders of one bucket beyond the table, by second.
    struct Bucket {
        std::int64_t second = -1; // of `count`
        int count = 0;
        int previous = 0; // in the second before
        std::optional<std::uint16_t> last_frame;
    };

    Record* find(const SocketAddress& sender);
    const Record* find(const SocketAddress& sender) const;
    // The sender's record; where the table is full, the weakest's place is
    // taken (the link took the sender's frames: it has a record).
    Record& find_or_add(const SocketAddress& sender, std::int64_t now_ns);
    // A competitor's record, or null where it stays beyond the table (its
    // frame `frame_no` counted in its buckets).
    Record* find_or_admit(const SocketAddress& sender, std::uint16_t frame_no, std::int64_t now_ns);
    // What a sender delivered in the window: the table's order.
    static int worth(const Record& r, std::int64_t now_ns);
    // The table's weakest record, or null when it has room.
    Record* weakest(std::int64_t now_ns);
    Record& add(const SocketAddress& sender, std::int64_t now_ns);
    // Counts a frame of `sender` beyond the table; its bucket estimate.
    int note_beyond(const SocketAddress& sender, std::uint16_t frame_no, std::int64_t now_ns);
    static int score(const Record& r, std::int64_t from);
    // A sender's frames judged since `from`, and how many of them were pictures.
    struct Share {
        std::int64_t pictures = 0;
        std::int64_t judged = 0;
    };
    static Share share(const Record& r, std::int64_t from);
    static bool starting(const Record& r, std::int64_t peer_since_ns, std::int64_t now_ns);

    mutable std::mutex mutex_; // guards the rest
    std::vector<Record> senders_;
    std::array<std::array<Bucket, kGroupBuckets>, 2> beyond_{};
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;
    static constexpr std::int64_t kWeakestCheckNs = 10'000'000;
    std::int64_t weakest_checked_ns_ = kNever; // when the weakest's figure below was taken
    int weakest_worth_ = 0;
};

} // namespace net::link
