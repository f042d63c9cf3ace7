// The project document as written (compact JSON, members in order), in
// chunks, and its compression into one Zstandard frame that declares the
// document's size.
#include "fleet_shared/project_bundle_parts.h"

#include <array>
#include <memory>

#include "json/json_reader.h"

namespace fleet_shared {

namespace {

using bundle_detail::kDocumentEnd;
using bundle_detail::kDocumentStart;
using bundle_detail::kFilesMember;
using bundle_detail::kProjectMember;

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

} // namespace fleet_shared
