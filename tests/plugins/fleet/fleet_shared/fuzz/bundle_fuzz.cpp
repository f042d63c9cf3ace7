// Fuzzes the project bundle reader twice over: the bytes as a compressed
// bundle (decompression capped at 4 MiB here) and as the JSON document
// itself. Either gives a project or an error text; a project read from a
// document writes back to a document that reads to the same project. The
// quick passes over byte arrays (on the document in memory, and on the
// document compressed and read while it is decompressed) give what the
// strict reader gives, result or error.
#include "fleet_shared/project_bundle.h"

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kCap = std::size_t{4} << 20;
    (void)fleet_shared::decode_project_bundle(std::span<const std::uint8_t>(data, size), kCap);
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const auto parsed = fleet_shared::parse_project_document(document);
    if (parsed != fleet_shared::parse_project_document_strictly(document))
        std::abort();
    if (size < kCap) {
        std::vector<std::uint8_t> bundle(ZSTD_compressBound(size));
        const std::size_t n = ZSTD_compress(bundle.data(), bundle.size(), data, size, 1);
        if (ZSTD_isError(n))
            std::abort();
        bundle.resize(n);
        if (fleet_shared::decode_project_bundle(bundle, kCap) != parsed)
            std::abort();
    }
    if (const auto* project = std::get_if<fleet_shared::Project>(&parsed)) {
        const auto again = fleet_shared::parse_project_document(fleet_shared::project_document(*project));
        if (!std::holds_alternative<fleet_shared::Project>(again) || std::get<fleet_shared::Project>(again) != *project)
            std::abort();
    }
    return 0;
}
