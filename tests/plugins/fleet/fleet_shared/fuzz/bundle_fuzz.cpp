// Fuzzes the project bundle reader twice over: the bytes as a compressed
// bundle (decompression capped at 4 MiB here) and as the JSON document
// itself. Either gives a project or an error text; a project read from a
// document writes back to a document that reads to the same project.
#include "fleet_shared/project_bundle.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fleet_shared::decode_project_bundle(std::span<const std::uint8_t>(data, size), std::size_t{4} << 20);
    const auto parsed = fleet_shared::parse_project_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* project = std::get_if<fleet_shared::Project>(&parsed)) {
        const auto again = fleet_shared::parse_project_document(fleet_shared::project_document(*project));
        if (!std::holds_alternative<fleet_shared::Project>(again) || std::get<fleet_shared::Project>(again) != *project)
            std::abort();
    }
    return 0;
}
