// The bundle read while it is decompressed, and the size check before any
// of it is kept.
#include "fleet_shared/project_bundle_parts.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "json/json_reader.h"
#include "kavo_plugin_sdk/thread_name.h"

namespace fleet_shared::bundle_detail {

namespace {

using json::JsonReader;
using json::Token;

// The window of the counting pass over a bundle without declared sizes.
constexpr std::size_t kCountingWindow = std::size_t{256} << 10;

// The bytes of one received file while its array is read: blocks that
// double from kFirstBlock up to kLargestBlock, then copied into the file's
// vector at its exact size, each block freed once copied: a file costs its
// bytes and a block more. The blocks past the first are mapped on their own
// (memory not written is never touched, and a freed block's pages go back
// at once: the allocator keeps what is freed within its own heaps). A buffer
// zeroed and doubled as it grew, then copied whole, held a file of 200 MiB
// as 456 MiB at once (the buffer of 256 beside the copy).
class ByteBlocks {
public:
    ByteBlocks() = default;
    ByteBlocks(const ByteBlocks&) = delete;
    ByteBlocks& operator=(const ByteBlocks&) = delete;
    ~ByteBlocks() {
        for (Block& b : blocks_)
            release(b);
    }

    // Where at least `n` bytes may be written; null when no memory is to be had.
    std::uint8_t* room(std::size_t n) {
        if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
            const bool first = blocks_.empty();
            const std::size_t next = first ? kFirstBlock : std::min(2 * blocks_.back().size, kLargestBlock);
            Block b;
            b.size = std::max(n, next);
            if (first) {
                b.data = new (std::nothrow) std::uint8_t[b.size];
            } else {
                void* mapped = ::mmap(nullptr, b.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                b.data = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
                b.mapped = true;
            }
            if (b.data == nullptr)
                return nullptr;
            blocks_.push_back(b);
        }
        return blocks_.back().data + blocks_.back().used;
    }
    // The bytes up to `end` (in the last room()) were written.
    void wrote(const std::uint8_t* end) { blocks_.back().used = static_cast<std::size_t>(end - blocks_.back().data); }
    void move_to(std::vector<std::uint8_t>& out) {
        std::size_t count = 0;
        for (const Block& b : blocks_)
            count += b.used;
        out.clear();
        out.reserve(count);
        for (Block& b : blocks_) {
            out.insert(out.end(), b.data, b.data + b.used);
            release(b);
        }
        blocks_.clear();
    }

private:
    static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
    static constexpr std::size_t kLargestBlock = std::size_t{8} << 20;
    struct Block {
        std::uint8_t* data = nullptr; // not initialised: written before it is read
        std::size_t size = 0;
        std::size_t used = 0;
        bool mapped = false;
    };
    static void release(Block& b) {
        if (b.mapped)
            ::munmap(b.data, b.size);
        else
            delete[] b.data;
        b.data = nullptr;
    }
    std::vector<Block> blocks_;
};

// Reads a bundle whose document is exactly as project_document() writes it
// while decompressing it, a window at a time, so the document is never held
// whole. Another form makes it give up; the caller then reads the bundle the
// general way, which gives the result or error for every form. Damage, an
// early end or the cap reached while the form still held is final
// (refusal()): the general way would only decompress it all again to say
// the same.
//
// A big bundle is decompressed on a thread of its own, a few windows ahead
// of the reading, so reading costs about the longer of the two rather than
// their sum. Giving up, or leaving by an exception, stops that thread and
// waits for it before the context is used again.
class StreamedReader {
public:
    StreamedReader(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle, const BundleReading& reading)
        : dctx_(dctx), in_{bundle.data(), bundle.size(), 0}, max_document_(reading.max_document),
          reading_(reading) {
        for (Slot& slot : slots_)
            slot.buffer.reset(new char[kPrefix + kWindowSize + kPadding]);
        window_ = slots_[0].buffer.get() + kPrefix;
        if (bundle.size() >= kThreadedBundle) {
            try {
                worker_ = std::thread([this] {
                    kavo_sdk::set_thread_name("fleet-unpack");
                    decompress_ahead();
                });
            } catch (const std::system_error&) {
                // No thread to be had: the windows are decompressed as they are read.
            }
        }
    }

    StreamedReader(const StreamedReader&) = delete;
    StreamedReader& operator=(const StreamedReader&) = delete;

    ~StreamedReader() {
        if (!worker_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    bool read(Project& project) {
        if (!literal(kDocumentStart) || !string(project.remote_zirodava) || !literal(kProjectMember) ||
            !string(project.project, reading_.max_project_text) || !literal(kFilesMember))
            return false;
        std::size_t held = 0;
        for (bool first = true;; first = false) {
            if (!ensure(1))
                return false;
            if (window_[pos_] == ']')
                break;
            if ((!first && !literal(",")) || !literal("[["))
                return false;
            auto& [content, path] = project.other_files.emplace_back();
            if (!bytes(content) || !literal(",") || !string(path) || !literal("]"))
                return false;
            held += kFileEntryCost + content.size() + path.size();
            if (held > max_document_) {
                held_too_much_ = true;
                return false;
            }
        }
        // Nothing after the document, every frame complete.
        return literal(kDocumentEnd) && !ensure(1) && finished_;
    }

    // Why the bundle is refused whatever its form, once read() failed: the
    // decompression failed or passed the cap before the form did.
    std::optional<std::string> refusal() const {
        if (stopped_)
            return std::string(kBundleReadingStopped);
        if (text_too_long_)
            return project_text_too_long(reading_.max_project_text);
        if (held_too_much_)
            return held_too_much(max_document_);
        switch (cause_) {
        case Cause::None: break;
        case Cause::Damaged: return std::string("Zstandard decompression failed: ") + ZSTD_getErrorName(code_);
        case Cause::Truncated: return std::string("Zstandard decompression failed: truncated input");
        case Cause::Capped: return too_large(max_document_);
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t kWindowSize = std::size_t{256} << 10;
    // Room before each window for the bytes of the last one not yet read
    // (fewer than the longest literal or a block's reach).
    static constexpr std::size_t kPrefix = 64;
    // Zero bytes after the document's last byte, for the reads of 16 bytes
    // and the four after each number that start before it.
    static constexpr std::size_t kPadding = 32;
    // The window being read and those decompressed ahead of it.
    static constexpr std::size_t kSlots = 4;
    // Smaller bundles are decompressed on the reading thread.
    static constexpr std::size_t kThreadedBundle = std::size_t{64} << 10;

    enum class Cause : std::uint8_t { None, Damaged, Truncated, Capped };

    struct Slot {
        std::unique_ptr<char[]> buffer; // kPrefix, the window, kPadding
        std::size_t size = 0;
        bool finished = false; // the last window: every frame complete
        bool failed = false;   // the last window: damage, an early end, or the cap reached
        Cause cause = Cause::None;
        std::size_t code = 0; // the Zstandard error of Damaged
    };

    // Decompresses the next window into `slot`; true for the last one. The
    // causes are those the general way finds at the same place: a document
    // of exactly the cap is complete, output (or input) beyond it is not.
    bool decompress(Slot& slot) {
        char* const data = slot.buffer.get() + kPrefix;
        slot.size = 0;
        slot.finished = slot.failed = false;
        slot.cause = Cause::None;
        while (slot.size < kWindowSize && !slot.finished && !slot.failed) {
            ZSTD_outBuffer out{data + slot.size, kWindowSize - slot.size, 0};
            const std::size_t left = ZSTD_decompressStream(dctx_, &out, &in_);
            slot.size += out.pos;
            total_ += out.pos;
            if (ZSTD_isError(left)) {
                slot.cause = Cause::Damaged;
                slot.code = left;
                slot.failed = true;
            } else if (left == 0 && in_.pos == in_.size && total_ <= max_document_) {
                slot.finished = true;
            } else if (total_ >= max_document_) {
                slot.cause = Cause::Capped;
                slot.failed = true;
            } else if (out.pos == 0 && in_.pos == in_.size) {
                // No bytes at all are no frame to be cut short: the general
                // way reads them as an empty document.
                slot.cause = in_.size != 0 ? Cause::Truncated : Cause::None;
                slot.failed = true;
            }
        }
        return slot.finished || slot.failed;
    }

    // The worker: windows in turn, while fewer than kSlots are taken and not
    // given back, up to the last one or until stopped.
    void decompress_ahead() {
        for (std::size_t next = 0;; ++next) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next < given_back_ + kSlots; });
                if (stop_)
                    return;
            }
            const bool last = decompress(slots_[next % kSlots]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_ = next + 1;
            }
            changed_.notify_all();
            if (last)
                return;
        }
    }

    // At least `n` (at most a few) bytes from pos_ in the window; false at
    // the end of the document or when decompression stops.
    bool ensure(std::size_t n) { return end_ - pos_ >= n || refill(n); }

    // Moves to the next window, the unread bytes of this one put before it.
    bool refill(std::size_t n) {
        while (end_ - pos_ < n) {
            const std::size_t left = end_ - pos_;
            if (finished_ || failed_ || left > kPrefix)
                return false;
            if (stopped(reading_)) {
                stopped_ = true;
                return false;
            }
            Slot& slot = slots_[taken_ % kSlots];
            char* const data = slot.buffer.get() + kPrefix;
            if (worker_.joinable()) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return ready_ > taken_; });
                std::memcpy(data - left, window_ + pos_, left);
                given_back_ = taken_; // every window before this one
                lock.unlock();
                changed_.notify_all();
            } else {
                decompress(slot);
                std::memcpy(data - left, window_ + pos_, left);
            }
            ++taken_;
            window_ = data - left;
            pos_ = 0;
            end_ = left + slot.size;
            finished_ = slot.finished;
            failed_ = slot.failed;
            cause_ = slot.cause;
            code_ = slot.code;
        }
        return true;
    }

    bool literal(std::string_view text) {
        if (!ensure(text.size()) || std::memcmp(window_ + pos_, text.data(), text.size()) != 0)
            return false;
        pos_ += text.size();
        return true;
    }

    // A string literal, taken whole and read by the strict reader; one
    // longer than `most` bytes as written (each escape counted as one byte,
    // so never shorter than its value) is refused as soon as it passes it.
    bool string(std::string& out, std::size_t most = std::size_t(-1)) {
        raw_.clear();
        std::size_t escapes = 0;
        if (!ensure(1) || window_[pos_] != '"')
            return false;
        ++pos_;
        if (!raw_.append("\"", 1))
            return false;
        for (;;) {
            if (!ensure(1))
                return false;
            const char* p = window_ + pos_;
            const char* const end = window_ + end_;
            const char* const stop = quote_or_escape(p, end);
            if (!raw_.append(p, static_cast<std::size_t>(stop - p)))
                return false;
            pos_ += static_cast<std::size_t>(stop - p);
            if (raw_.size() - 1 - escapes > most) {
                text_too_long_ = true;
                return false;
            }
            if (stop == end)
                continue;
            if (*stop == '"') {
                ++pos_;
                if (!raw_.append("\"", 1))
                    return false;
                break;
            }
            if (!ensure(2) || !raw_.append(window_ + pos_, 2)) // an escape
                return false;
            pos_ += 2;
            ++escapes;
        }
        // Printable ASCII without escapes is its own value; anything else
        // goes through the strict reader.
        const std::string_view raw = raw_.view();
        if (plain_ascii(raw.substr(1, raw.size() - 2))) {
            out.assign(raw.data() + 1, raw.size() - 2);
            return true;
        }
        JsonReader r(raw);
        Token t;
        if (!r.next(t) || t != Token::String)
            return false;
        out = r.string();
        return r.next(t) && t == Token::End;
    }

    // No escape, control character or byte above 0x7E in `text`.
    static bool plain_ascii(std::string_view text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '\\')
                return false;
        return true;
    }

    // The first `"` or `\\` in [p, end), or end; sixteen bytes at a time,
    // the last few one by one.
    static const char* quote_or_escape(const char* p, const char* end) {
        for (; p + kBlock <= end; p += kBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto hits = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
            if (hits != 0)
                return p + __builtin_ctz(hits);
        }
        while (p < end && *p != '"' && *p != '\\')
            ++p;
        return p;
    }

    // A byte array's elements and its `]` (the `[` taken), gathered in
    // blocks (ByteBlocks) and handed to `out` at their exact size.
    bool bytes(std::vector<std::uint8_t>& out) {
        if (!ensure(1))
            return false;
        if (window_[pos_] == ']') {
            ++pos_;
            out.clear();
            return true;
        }
        ByteBlocks blocks;
        for (;;) {
            if (!ensure(kBlockReach) && (!finished_ || pos_ == end_))
                return false; // the document ends inside the array
            // Blocks start up to kBlockReach bytes before the window's end,
            // or before the padding once the document is complete.
            if (finished_)
                std::memset(window_ + end_, 0, kPadding);
            const char* p = window_ + pos_;
            const char* const limit = window_ + (finished_ ? end_ : end_ - kBlockReach + 1);
            std::uint8_t* o = blocks.room(static_cast<std::size_t>(limit - p) / 2 + kBlock);
            if (o == nullptr)
                return false;
            const Scan scan = scan_compact(p, limit, o);
            blocks.wrote(o);
            pos_ = static_cast<std::size_t>(p - window_);
            if (scan == Scan::Closed)
                break;
            if (scan == Scan::Bad || (finished_ && pos_ >= end_))
                return false;
        }
        blocks.move_to(out);
        return true;
    }

    // Used by the worker alone once it runs.
    ZSTD_DCtx* dctx_;
    ZSTD_inBuffer in_;
    std::size_t max_document_;
    BundleReading reading_;
    std::size_t total_ = 0;
    std::array<Slot, kSlots> slots_;
    // The handing over of windows: guards ready_, given_back_ and stop_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ready_ = 0;      // windows decompressed
    std::size_t given_back_ = 0; // windows the reading is done with
    bool stop_ = false;
    std::thread worker_;
    // The reading.
    std::size_t taken_ = 0; // windows taken
    bool finished_ = false;
    bool failed_ = false;
    Cause cause_ = Cause::None;
    std::size_t code_ = 0;
    bool held_too_much_ = false;
    bool text_too_long_ = false;
    bool stopped_ = false;
    char* window_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    GrowingBuffer raw_;
};

} // namespace

// Whether the bundle decompresses to more than `max_document` bytes, told
// before any of it is kept: from the sizes its frames declare when every
// frame declares one (the decoder holds each frame to its declared size, a
// block at a time), else by decompressing it into one reused window and
// counting. Damage is left to the reading, which reports it.
bool larger_than(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle, const BundleReading& reading) {
    const std::size_t max_document = reading.max_document;
    std::uint64_t declared = 0;
    bool every_frame_declared = !bundle.empty();
    for (std::size_t at = 0; at < bundle.size() && every_frame_declared;) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(bundle.data() + at, bundle.size() - at);
        const unsigned long long content =
            ZSTD_isError(frame) ? ZSTD_CONTENTSIZE_ERROR : ZSTD_getFrameContentSize(bundle.data() + at, frame);
        if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) {
            every_frame_declared = false;
            break;
        }
        declared += content;
        if (declared > max_document)
            return true;
        at += frame;
    }
    if (every_frame_declared)
        return false;
    std::unique_ptr<char[]> window(new char[kCountingWindow]);
    ZSTD_inBuffer in{bundle.data(), bundle.size(), 0};
    std::size_t total = 0;
    for (;;) {
        ZSTD_outBuffer out{window.get(), kCountingWindow, 0};
        const std::size_t left = ZSTD_decompressStream(dctx, &out, &in);
        total += out.pos;
        if (total > max_document || stopped(reading))
            return true;
        if (ZSTD_isError(left) || (out.pos < kCountingWindow && in.pos == in.size))
            break; // the end, damage, or an early end
    }
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    return false;
}

std::optional<std::variant<Project, std::string>> read_streamed(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle,
                                                                const BundleReading& reading) {
    Project project;
    StreamedReader reader(dctx, bundle, reading);
    if (reader.read(project))
        return project;
    if (auto refused = reader.refusal())
        return *refused;
    return std::nullopt;
}

} // namespace fleet_shared::bundle_detail
