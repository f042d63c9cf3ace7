#include "fleet_shared/project_bundle.h"

#include "json/json_reader.h"

#include <emmintrin.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace fleet_shared {

namespace {

using json::JsonReader;
using json::Token;

// Bytes in one block from malloc, grown by realloc. Past the allocator's
// mapping threshold (at most 32 MiB) a grown block is remapped, not copied,
// so a document growing towards the cap never needs its old and its new
// block at once.
class GrowingBuffer {
public:
    GrowingBuffer() = default;
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    ~GrowingBuffer() { std::free(data_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }
    void clear() { size_ = 0; }
    void set_size(std::size_t size) { size_ = size; }

    // False when the memory cannot be had.
    bool reserve(std::size_t wanted) {
        if (wanted <= capacity_)
            return true;
        void* grown = std::realloc(data_, wanted);
        if (grown == nullptr)
            return false;
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
        return true;
    }

    bool append(const char* bytes, std::size_t n) {
        if (size_ + n > capacity_ && !reserve(std::max(size_ + n, 2 * capacity_)))
            return false;
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
        return true;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What one received file costs besides its bytes: at least a block of the
// file system once it is written out, more than its entry in the list
// takes. Files are cheap to write ("[[],\"\"]," is 8 bytes) but not to hold,
// so they are counted against the cap too (131072 files under 512 MiB).
constexpr std::size_t kFileEntryCost = 4096;
static_assert(kFileEntryCost >= 2 * sizeof(std::pair<std::vector<std::uint8_t>, std::string>));

const char* token_name(Token t) {
    switch (t) {
    case Token::BeginObject: return "map";
    case Token::BeginArray: return "sequence";
    case Token::String: return "string";
    case Token::Number: return "number";
    case Token::True:
    case Token::False: return "boolean";
    case Token::Null: return "null";
    default: return "end";
    }
}

bool fail_type(JsonReader& r, Token found, const std::string& expected) {
    return r.fail(std::string("invalid type: ") + token_name(found) + ", expected " + expected);
}

bool read_string(JsonReader& r, std::string& out) {
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::String)
        return fail_type(r, t, "a string");
    out = r.string();
    return true;
}

// Number of `c` in [p, end).
std::size_t count_of(const char* p, const char* end, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    std::size_t n = 0;
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t x = w ^ pattern; // zero bytes where `c` is
        n += static_cast<std::size_t>(__builtin_popcountll(~(((x & kLow7) + kLow7) | x | kLow7)));
    }
    for (; p < end; ++p)
        n += *p == c;
    return n;
}

// The value of the first `digits` (1 to 3) bytes of `x`, each a digit's
// value (its character XOR '0'), the first in the lowest byte.
inline unsigned digits_value(std::uint32_t x, unsigned digits) {
    // As four digits with leading zeros; the pairs joined (in bytes 0 and
    // 2), then the two pairs.
    const std::uint32_t y = x << (8 * (4 - digits));
    const std::uint32_t pairs = (y * 10 + (y >> 8)) & 0x00FF00FFu;
    return (pairs * (1 + (100u << 16))) >> 16;
}

constexpr std::size_t kBlock = 16;
// Bytes readable from each block's start: the block, and four from the
// start of each number in it.
constexpr std::size_t kBlockReach = kBlock + 3;

enum class Scan { Closed, Open, Bad };

// Byte array elements in the form every writer gives them: decimal numbers
// from 0 to 255 without leading zeros, separated by commas, no white space.
// From `p` (a number's start) up to and with the array's `]` (Closed), or
// to the first block that would start at or past `limit` (Open), sixteen
// bytes at a time: each block's numbers come from the positions of its
// separators. Values go to `o`, one per number. Bad for any other form.
Scan scan_compact(const char*& p, const char* limit, std::uint8_t*& o) {
    while (p < limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const auto digit =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
        const auto comma = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
        const auto close = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(']'))));
        // The block up to and with the array's `]`: digits and separators only.
        const unsigned region = close != 0 ? ((close & (0u - close)) << 1) - 1 : 0xFFFFu;
        if (((digit | comma | close) & region) != region)
            return Scan::Bad;
        unsigned separators = (comma | close) & region;
        if (separators == 0)
            return Scan::Bad; // sixteen digits
        unsigned start = 0;
        do {
            const auto at = static_cast<unsigned>(__builtin_ctz(separators));
            separators &= separators - 1;
            const unsigned digits = at - start;
            std::uint32_t w;
            std::memcpy(&w, p + start, 4);
            const std::uint32_t x = w ^ 0x30303030u;
            if (digits - 1 > 2 || ((x & 0xFFu) == 0 && digits > 1))
                return Scan::Bad; // no number, four digits or more, or a leading zero
            const unsigned value = digits_value(x, digits);
            if (value > 255)
                return Scan::Bad;
            *o++ = static_cast<std::uint8_t>(value);
            start = at + 1;
        } while (separators != 0);
        p += start;
        if (close != 0)
            return Scan::Closed;
    }
    return Scan::Open;
}

// A byte array's elements in the compact form and its `]`, from `text`
// (right after the `[`); `length` is what they took. False for any other
// form, which the strict reader then reads (or refuses) as always.
bool read_compact_bytes(std::string_view text, std::vector<std::uint8_t>& out, std::size_t& length) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto* close = static_cast<const char*>(std::memchr(begin, ']', text.size()));
    if (close == nullptr)
        return false;
    if (close == begin) {
        out.clear();
        length = 1;
        return true;
    }
    const std::size_t commas = count_of(begin, close, ',');
    // Each element takes at least a digit and its separator.
    if (2 * (commas + 1) > static_cast<std::size_t>(close - begin) + 1)
        return false;
    // Every number read before the first `]` but the last ends in a comma.
    out.resize(commas + 1);
    std::uint8_t* o = out.data();
    const char* p = begin;
    Scan scan = Scan::Open;
    if (static_cast<std::size_t>(end - p) >= kBlockReach)
        scan = scan_compact(p, end - kBlockReach + 1, o);
    if (scan == Scan::Open) {
        // The last bytes of the text, copied before zeros.
        char tail[3 * kBlock] = {};
        const auto left = static_cast<std::size_t>(end - p);
        std::memcpy(tail, p, left);
        const char* q = tail;
        scan = scan_compact(q, tail + left, o);
        p += q - tail;
    }
    if (scan != Scan::Closed || o != out.data() + out.size())
        return false;
    length = static_cast<std::size_t>(p - begin);
    return true;
}

// A byte array's elements token by token, after its BeginArray.
bool read_byte_tokens(JsonReader& r, std::vector<std::uint8_t>& out) {
    out.clear();
    Token t;
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return true;
        if (t != Token::Number)
            return fail_type(r, t, "u8");
        std::uint64_t v;
        if (!r.number_as_unsigned(255, v))
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
}

std::string held_too_much(std::size_t max_document) {
    return "Project files larger than " + std::to_string(max_document >> 20) + " MiB once read";
}

bool read_files(JsonReader& r, std::vector<std::pair<std::vector<std::uint8_t>, std::string>>& out,
                bool quick, std::size_t max_document) {
    std::size_t held = 0;
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::BeginArray)
        return fail_type(r, t, "a sequence");
    out.clear();
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return true;
        if (t != Token::BeginArray)
            return fail_type(r, t, "a tuple of size 2");
        std::pair<std::vector<std::uint8_t>, std::string> file;
        if (!r.next(t))
            return false;
        if (t != Token::BeginArray)
            return fail_type(r, t, "a sequence of bytes");
        std::size_t length = 0;
        if (quick && read_compact_bytes(r.rest(), file.first, length))
            r.end_array_after(length);
        else if (!read_byte_tokens(r, file.first))
            return false;
        if (!r.next(t))
            return false;
        if (t == Token::EndArray)
            return r.fail("invalid length 1, expected a tuple of size 2");
        if (t != Token::String)
            return fail_type(r, t, "a string");
        file.second = r.string();
        if (!r.next(t))
            return false;
        if (t != Token::EndArray)
            return r.fail("invalid length 3, expected a tuple of size 2");
        held += kFileEntryCost + file.first.size() + file.second.size();
        if (held > max_document)
            return r.fail(held_too_much(max_document));
        out.push_back(std::move(file));
    }
}

bool read_object(JsonReader& r, Project& out, bool quick, std::size_t max_document) {
    bool seen[3] = {false, false, false};
    static const char* kNames[] = {"remote_zirodava", "project", "other_files"};
    Token t;
    for (;;) {
        if (!r.next(t))
            return false;
        if (t == Token::EndObject)
            break;
        const std::string& key = r.string();
        int index = -1;
        if (key == "remote_zirodava")
            index = 0;
        else if (key == "project")
            index = 1;
        else if (key == "other_files" || key == "plugins")
            index = 2;
        if (index < 0) {
            Token value;
            if (!r.next(value) || !r.skip(value))
                return false;
            continue;
        }
        if (seen[index])
            return r.fail(std::string("duplicate field `") + kNames[index] + "`");
        seen[index] = true;
        const bool ok = index == 0   ? read_string(r, out.remote_zirodava)
                        : index == 1 ? read_string(r, out.project)
                                     : read_files(r, out.other_files, quick, max_document);
        if (!ok)
            return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!seen[i])
            return r.fail(std::string("missing field `") + kNames[i] + "`");
    return true;
}

bool read_array(JsonReader& r, Project& out, bool quick, std::size_t max_document) {
    static constexpr const char* kWanted = "struct Project with 3 elements";
    for (int i = 0; i < 3; ++i) {
        // Peek for the end through a copy: the reader has no look-ahead.
        JsonReader probe = r;
        Token t;
        if (!probe.next(t))
            return r.next(t);
        if (t == Token::EndArray)
            return r.fail("invalid length " + std::to_string(i) + ", expected " + kWanted);
        const bool ok = i == 0 ? read_string(r, out.remote_zirodava)
                        : i == 1 ? read_string(r, out.project)
                                 : read_files(r, out.other_files, quick, max_document);
        if (!ok)
            return false;
    }
    Token t;
    if (!r.next(t))
        return false;
    if (t != Token::EndArray)
        return r.fail(std::string("trailing elements, expected ") + kWanted);
    return true;
}

std::string too_large(std::size_t max_document) {
    return "Project document larger than " + std::to_string(max_document >> 20) + " MiB";
}

std::variant<Project, std::string> parse_document(std::string_view document, bool quick,
                                                 std::size_t max_document = kMaxProjectDocumentSize) {
    JsonReader r(document, 128);
    Project project;
    Token t;
    bool ok = r.next(t);
    if (ok) {
        if (t == Token::BeginObject)
            ok = read_object(r, project, quick, max_document);
        else if (t == Token::BeginArray)
            ok = read_array(r, project, quick, max_document);
        else
            ok = fail_type(r, t, "struct Project");
    }
    if (ok)
        ok = r.next(t); // only white space may follow
    if (!ok)
        return r.error().text();
    return project;
}

// "N," for each byte value, padded to four bytes.
struct ByteText {
    char text[4];
    std::uint8_t size;
};
constexpr std::array<ByteText, 256> kByteTexts = [] {
    std::array<ByteText, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        ByteText& t = table[v];
        if (v >= 100)
            t.text[t.size++] = static_cast<char>('0' + v / 100);
        if (v >= 10)
            t.text[t.size++] = static_cast<char>('0' + v / 10 % 10);
        t.text[t.size++] = static_cast<char>('0' + v % 10);
        t.text[t.size++] = ',';
    }
    return table;
}();

constexpr std::string_view kDocumentStart = "{\"remote_zirodava\":";
constexpr std::string_view kProjectMember = ",\"project\":";
constexpr std::string_view kFilesMember = ",\"other_files\":[";
constexpr std::string_view kDocumentEnd = "]}";

// The document's size in bytes, without writing it.
std::size_t document_size(const Project& project) {
    std::size_t size = kDocumentStart.size() + json::json_string_size(project.remote_zirodava) +
                       kProjectMember.size() + json::json_string_size(project.project) + kFilesMember.size() +
                       kDocumentEnd.size();
    for (std::size_t i = 0; i < project.other_files.size(); ++i) {
        const auto& [content, path] = project.other_files[i];
        // [[numbers],"path"] and the comma before every file but the first.
        size += (i > 0 ? 1 : 0) + 5 + json::json_string_size(path);
        std::size_t digits = 0;
        for (const std::uint8_t b : content)
            digits += 1u + (b >= 10) + (b >= 100);
        size += digits + (content.empty() ? 0 : content.size() - 1);
    }
    return size;
}

constexpr std::size_t kChunkSize = std::size_t{512} << 10;
// The window of the counting pass over a bundle without declared sizes.
constexpr std::size_t kCountingWindow = std::size_t{256} << 10;

// Writes the document in chunks of at most kChunkSize bytes, each handed to
// `sink(const char*, std::size_t)` (false stops the writing).
template <class Sink> class DocumentWriter {
public:
    explicit DocumentWriter(Sink& sink) : sink_(sink), chunk_(new char[kChunkSize]) {}

    bool write(const Project& project) {
        put(kDocumentStart);
        put_string(project.remote_zirodava);
        put(kProjectMember);
        put_string(project.project);
        put(kFilesMember);
        for (std::size_t i = 0; i < project.other_files.size(); ++i) {
            put(i > 0 ? ",[[" : "[[");
            put_bytes(project.other_files[i].first);
            put("],");
            put_string(project.other_files[i].second);
            put("]");
        }
        put(kDocumentEnd);
        flush();
        return ok_;
    }

private:
    void flush() {
        if (ok_ && used_ > 0)
            ok_ = sink_(chunk_.get(), used_);
        used_ = 0;
    }

    void put(std::string_view text) {
        while (!text.empty()) {
            if (used_ == kChunkSize)
                flush();
            const std::size_t n = std::min(text.size(), kChunkSize - used_);
            std::memcpy(chunk_.get() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }

    void put_string(std::string_view text) {
        scratch_.clear();
        json::append_json_string(scratch_, text);
        put(scratch_);
    }

    // The numbers with a comma after each, then the last comma taken back
    // (it is still in the chunk: nothing is flushed after a number).
    void put_bytes(const std::vector<std::uint8_t>& content) {
        const std::uint8_t* data = content.data();
        std::size_t k = 0;
        while (k < content.size()) {
            const std::size_t room = (kChunkSize - used_) / 4;
            if (room == 0) {
                flush();
                continue;
            }
            const std::size_t stop = std::min(content.size(), k + room);
            char* out = chunk_.get() + used_;
            for (; k < stop; ++k) {
                const ByteText& t = kByteTexts[data[k]];
                std::memcpy(out, t.text, 4);
                out += t.size;
            }
            used_ = static_cast<std::size_t>(out - chunk_.get());
        }
        if (!content.empty())
            --used_;
    }

    Sink& sink_;
    std::unique_ptr<char[]> chunk_;
    std::size_t used_ = 0;
    bool ok_ = true;
    std::string scratch_;
};

using CompressionContext = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// The compressed bytes as they come, in blocks of their own: nothing is
// cleared before it is written and nothing copied while it grows.
class CompressedBlocks {
public:
    // Compresses `in`; a Zstandard result (an error code, or what `end`
    // leaves to flush).
    std::size_t compress(ZSTD_CCtx* cctx, ZSTD_inBuffer& in, ZSTD_EndDirective end) {
        for (;;) {
            if (blocks_.empty() || used_ == kBlockSize) {
                blocks_.emplace_back(new std::uint8_t[kBlockSize]);
                used_ = 0;
            }
            ZSTD_outBuffer out{blocks_.back().get() + used_, kBlockSize - used_, 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &out, &in, end);
            used_ += out.pos;
            if (ZSTD_isError(left) || (end == ZSTD_e_end ? left == 0 : in.pos == in.size))
                return left;
        }
    }

    std::vector<std::uint8_t> joined() {
        std::vector<std::uint8_t> out;
        out.reserve(blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockSize + used_);
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const std::uint8_t* block = blocks_[i].get();
            out.insert(out.end(), block, block + (i + 1 == blocks_.size() ? used_ : kBlockSize));
            blocks_[i].reset();
        }
        return out;
    }

private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t used_ = 0;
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
    StreamedReader(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle, std::size_t max_document)
        : dctx_(dctx), in_{bundle.data(), bundle.size(), 0}, max_document_(max_document) {
        for (Slot& slot : slots_)
            slot.buffer.reset(new char[kPrefix + kWindowSize + kPadding]);
        window_ = slots_[0].buffer.get() + kPrefix;
        if (bundle.size() >= kThreadedBundle) {
            try {
                worker_ = std::thread([this] { decompress_ahead(); });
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
            !string(project.project) || !literal(kFilesMember))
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

    // A string literal, taken whole and read by the strict reader.
    bool string(std::string& out) {
        raw_.clear();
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

    // A byte array's elements and its `]` (the `[` taken).
    bool bytes(std::vector<std::uint8_t>& out) {
        if (!ensure(1))
            return false;
        if (window_[pos_] == ']') {
            ++pos_;
            out.clear();
            return true;
        }
        std::size_t count = 0;
        for (;;) {
            if (!ensure(kBlockReach) && (!finished_ || pos_ == end_))
                return false; // the document ends inside the array
            // Blocks start up to kBlockReach bytes before the window's end,
            // or before the padding once the document is complete.
            if (finished_)
                std::memset(window_ + end_, 0, kPadding);
            const char* p = window_ + pos_;
            const char* const limit = window_ + (finished_ ? end_ : end_ - kBlockReach + 1);
            const std::size_t most = static_cast<std::size_t>(limit - p) / 2 + kBlock;
            if (scratch_.size() < count + most)
                scratch_.resize(std::max(2 * scratch_.size(), count + most));
            std::uint8_t* o = scratch_.data() + count;
            const Scan scan = scan_compact(p, limit, o);
            count = static_cast<std::size_t>(o - scratch_.data());
            pos_ = static_cast<std::size_t>(p - window_);
            if (scan == Scan::Closed)
                break;
            if (scan == Scan::Bad || (finished_ && pos_ >= end_))
                return false;
        }
        out.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(count));
        return true;
    }

    // Used by the worker alone once it runs.
    ZSTD_DCtx* dctx_;
    ZSTD_inBuffer in_;
    std::size_t max_document_;
    std::size_t total_ = 0;
    std::array<Slot, kSlots> slots_;
    // The handing over of windows.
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
    char* window_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    GrowingBuffer raw_;
    std::vector<std::uint8_t> scratch_;
};
// Whether the bundle decompresses to more than `max_document` bytes, told
// before any of it is kept: from the sizes its frames declare when every
// frame declares one (the decoder holds each frame to its declared size, a
// block at a time), else by decompressing it into one reused window and
// counting. Damage is left to the reading, which reports it.
bool larger_than(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle, std::size_t max_document) {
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
        if (total > max_document)
            return true;
        if (ZSTD_isError(left) || (out.pos < kCountingWindow && in.pos == in.size))
            break; // the end, damage, or an early end
    }
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    return false;
}

} // namespace

std::string project_document(const Project& project) {
    std::string out;
    out.reserve(document_size(project));
    auto append = [&out](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    };
    DocumentWriter<decltype(append)>(append).write(project);
    return out;
}

std::variant<std::vector<std::uint8_t>, std::string> encode_project_bundle(const Project& project) {
    const auto failed = [](std::size_t code) {
        return std::string("Zstandard compression failed: ") + ZSTD_getErrorName(code);
    };
    CompressionContext cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!cctx)
        return std::string("Zstandard compression failed: out of memory");
    // One frame at level 3 on this thread, its header carrying the size.
    std::size_t code = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kProjectCompressionLevel);
    if (!ZSTD_isError(code))
        code = ZSTD_CCtx_setPledgedSrcSize(cctx.get(), document_size(project));
    if (ZSTD_isError(code))
        return failed(code);
    CompressedBlocks out;
    auto compress = [&](const char* data, std::size_t size) {
        ZSTD_inBuffer in{data, size, 0};
        code = out.compress(cctx.get(), in, ZSTD_e_continue);
        return !ZSTD_isError(code);
    };
    if (DocumentWriter<decltype(compress)>(compress).write(project)) {
        ZSTD_inBuffer none{nullptr, 0, 0};
        code = out.compress(cctx.get(), none, ZSTD_e_end);
    }
    if (ZSTD_isError(code))
        return failed(code);
    return out.joined();
}

std::variant<Project, std::string> parse_project_document(std::string_view document) {
    return parse_document(document, true);
}

std::variant<Project, std::string> parse_project_document_strictly(std::string_view document) {
    return parse_document(document, false);
}

std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         std::size_t max_document) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx)
        return std::string("Zstandard decompression failed: out of memory");
    // A bundle that would pass the cap is refused before anything is kept.
    if (larger_than(dctx.get(), bundle, max_document))
        return too_large(max_document);
    {
        Project project;
        StreamedReader reader(dctx.get(), bundle, max_document);
        if (reader.read(project))
            return project;
        if (auto refused = reader.refusal())
            return *refused;
    }
    // Any other form: the whole document, read the general way.
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
    // The document's buffer, not cleared before it is written, doubled as
    // the document grows (never on the size a frame's header claims).
    GrowingBuffer document;
    const auto out_of_memory = [] { return std::string("Zstandard decompression failed: out of memory"); };
    ZSTD_inBuffer in{bundle.data(), bundle.size(), 0};
    std::size_t last = 0;
    while (in.pos < in.size) {
        if (document.size() >= max_document)
            return too_large(max_document);
        if (document.size() == document.capacity() &&
            !document.reserve(document.capacity() +
                              std::min<std::size_t>(std::max<std::size_t>(document.size(), 1 << 16),
                                                    max_document - document.size())))
            return out_of_memory();
        ZSTD_outBuffer out{document.data() + document.size(), document.capacity() - document.size(), 0};
        last = ZSTD_decompressStream(dctx.get(), &out, &in);
        document.set_size(document.size() + out.pos);
        if (ZSTD_isError(last))
            return std::string("Zstandard decompression failed: ") + ZSTD_getErrorName(last);
    }
    // Output the decoder still holds once the input is used up.
    while (last != 0) {
        if (document.size() >= max_document)
            return too_large(max_document);
        if (document.size() == document.capacity() &&
            !document.reserve(document.capacity() + std::min<std::size_t>(1 << 16, max_document - document.size())))
            return out_of_memory();
        ZSTD_outBuffer out{document.data() + document.size(), document.capacity() - document.size(), 0};
        const std::size_t before = in.pos;
        last = ZSTD_decompressStream(dctx.get(), &out, &in);
        document.set_size(document.size() + out.pos);
        if (ZSTD_isError(last))
            return std::string("Zstandard decompression failed: ") + ZSTD_getErrorName(last);
        if (out.pos == 0 && in.pos == before && last != 0)
            return std::string("Zstandard decompression failed: truncated input");
    }
    return parse_document(document.view(), true, max_document);
}

} // namespace fleet_shared
