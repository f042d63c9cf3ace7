// Decoding a received bundle: the size check, the streamed reading of the
// written form, and any other form decompressed whole and read strictly.
#include "fleet_shared/project_bundle.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fleet_shared/project_bundle_parts.h"

namespace fleet_shared {

std::string project_text_too_long(std::size_t max_project_text) {
    // The shift drops any fraction, so a limit of 1.5 MiB is shown as 1 MiB.
    return "The project file's text is longer than " + std::to_string(max_project_text >> 20) + " MiB";
}

std::size_t max_decoded_size(std::size_t bundle_bytes, std::size_t max_expansion) {
    // Dividing first detects a product that would overflow, which then saturates at SIZE_MAX; the
    // inner max avoids a division by zero. With an expansion of 128, a bundle of 1000 bytes gives
    // 128000, so the allowance of 262144 applies instead, while 10000 bytes give 1280000.
    const std::size_t expanded =
        bundle_bytes > SIZE_MAX / std::max<std::size_t>(max_expansion, 1) ? SIZE_MAX : bundle_bytes * max_expansion;
    return std::max(expanded, kMinDecodedAllowance);
}

std::string expands_too_far(std::size_t bundle_bytes, std::size_t max_expansion) {
    return "The project bundle of " + std::to_string(bundle_bytes) + " bytes decompresses to more than " +
           std::to_string(max_decoded_size(bundle_bytes, max_expansion)) + " bytes (" +
           std::to_string(max_expansion) + " times its size, at least " +
           std::to_string(kMinDecodedAllowance >> 10) + " KiB); it is refused";
}

std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         std::size_t max_document) {
    BundleReading reading;
    reading.max_document = max_document;
    // Zero switches the expansion bound off, which leaves max_document as the size cap; the
    // project text limit and the null stop flag keep their defaults.
    reading.max_expansion = 0;
    return decode_project_bundle(bundle, reading);
}

std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         const BundleReading& asked) {
    // The tighter of the two caps holds for every step below.
    BundleReading reading = asked;
    const std::size_t expansion_cap =
        asked.max_expansion == 0 ? SIZE_MAX : max_decoded_size(bundle.size(), asked.max_expansion);
    // Remembers which cap is the tighter one so that the error names it; on a tie the document cap
    // is named.
    const bool expansion_binds = expansion_cap < asked.max_document;
    reading.max_document = std::min(asked.max_document, expansion_cap);
    const auto too_large = [&](std::size_t cap) {
        return expansion_binds ? expands_too_far(bundle.size(), asked.max_expansion) : bundle_detail::too_large(cap);
    };
    const std::size_t max_document = reading.max_document;
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx)
        return std::string("Zstandard decompression failed: out of memory");
    // A bundle that would pass the cap is refused before anything is kept.
    if (bundle_detail::larger_than(dctx.get(), bundle, reading))
        return bundle_detail::stopped(reading) ? std::string(kBundleReadingStopped)
                                               : too_large(max_document);
    // A value here is final, whether project or refusal. An empty optional means only that the
    // document has another form. The streamed reader has joined its thread by the time this
    // returns, so the context can be used again.
    if (auto streamed = bundle_detail::read_streamed(dctx.get(), bundle, reading))
        return std::move(*streamed);
    // Any other form: the whole document, read the general way.
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
    // The document's buffer, not cleared before it is written, doubled as
    // the document grows (never on the size a frame's header claims).
    bundle_detail::GrowingBuffer document;
    const auto out_of_memory = [] { return std::string("Zstandard decompression failed: out of memory"); };
    ZSTD_inBuffer in{bundle.data(), bundle.size(), 0};
    // Starting at 0 lets an empty bundle skip both loops and reach the parser as an empty
    // document.
    std::size_t last = 0;
    while (in.pos < in.size) {
        if (bundle_detail::stopped(reading))
            return std::string(kBundleReadingStopped);
        // Checked before each round, so a document of exactly max_document bytes passes only if no
        // input is left and the decoder has finished.
        if (document.size() >= max_document)
            return too_large(max_document);
        // Grows only when full, by the current size but at least 64 KiB and at most what the cap
        // leaves: 65536, 131072, 262144 and so on. Capacity therefore never passes max_document,
        // and the decoder gets at least one byte of room.
        if (document.size() == document.capacity() &&
            !document.reserve(document.capacity() +
                              std::min<std::size_t>(std::max<std::size_t>(document.size(), 1 << 16),
                                                    max_document - document.size())))
            return out_of_memory();
        ZSTD_outBuffer out{document.data() + document.size(), document.capacity() - document.size(), 0};
        // Zero means a frame is complete and fully written out; other values that are not errors
        // mean more is to come. The next call starts a following frame by itself.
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
        // There was room to write, yet nothing was produced or consumed: the decoder waits for
        // input the bundle does not have. Without this exit the loop would never end.
        if (out.pos == 0 && in.pos == before && last != 0)
            return std::string("Zstandard decompression failed: truncated input");
    }
    auto parsed = bundle_detail::parse_document(document.view(), true, max_document);
    // In this form the text limit applies to the decoded value once the whole document is parsed.
    // A parse error leaves the pointer null and is returned unchanged below.
    if (const auto* project = std::get_if<Project>(&parsed); project && project->project.size() > reading.max_project_text)
        return project_text_too_long(reading.max_project_text);
    return parsed;
}

} // namespace fleet_shared
