#pragma once
// The project bundle inside the fleet's project messages: one compact JSON
// document, Zstandard-compressed (level 3, one frame whose header gives the
// document's size). The document is written and compressed in chunks, never
// held whole.
//
//   {"remote_zirodava": "<uuid text>", "project": "<project file text>",
//    "other_files": [[[byte, byte, ...], "relative/path"], ...]}
//
// Read also: members in any order, "plugins" for "other_files", other
// members skipped, the three values as an array of three, one or more
// concatenated Zstandard frames. The decompressed document is capped at
// kMaxProjectDocumentSize; a bigger one is refused with a clear error, so a
// small hostile bundle cannot make the reader allocate without bound.
// A document exactly as project_document() writes it is read while it is
// decompressed, a window at a time; any other is decompressed whole and
// read by the strict reader. Byte arrays in the form every writer gives them
// (digits and commas, no white space) are read in one quick pass; anything
// else goes token by token, with the same results and errors.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fleet_shared {

inline constexpr std::size_t kMaxProjectDocumentSize = std::size_t{512} << 20;
// A received document may be at most this many times larger than its bundle
// (projects, their text and the byte arrays of their files, compress about
// 3 to 30 times), or kMinDecodedAllowance, whichever is more: a bundle of a
// few hundred bytes cannot claim megabytes of text whose records then cost
// gigabytes. A bundle that expands further is refused, and this bound named.
inline constexpr std::size_t kMaxBundleExpansion = 128;
inline constexpr std::size_t kMinDecodedAllowance = std::size_t{256} << 10;
// The most bundle_bytes may decode to under the expansion bound.
std::size_t max_decoded_size(std::size_t bundle_bytes, std::size_t max_expansion = kMaxBundleExpansion);
std::string expands_too_far(std::size_t bundle_bytes, std::size_t max_expansion);
inline constexpr int kProjectCompressionLevel = 3;

struct Project {
    std::string remote_zirodava;
    std::string project;
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> other_files; // (content, relative path)
    friend bool operator==(const Project&, const Project&) = default;
};

// The document as written: compact JSON, members in order.
std::string project_document(const Project& project);
// Compressed bundle of `project`, or an error text.
std::variant<std::vector<std::uint8_t>, std::string> encode_project_bundle(const Project& project);

// The document read strictly; errors name the line and column.
std::variant<Project, std::string> parse_project_document(std::string_view document);
// The same, reading every byte array token by token (the reference the
// quick pass is checked against).
std::variant<Project, std::string> parse_project_document_strictly(std::string_view document);
// Decompresses (capped at max_document only) and parses a bundle; a
// received one goes through the BundleReading form, whose expansion bound
// holds as well.
std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         std::size_t max_document = kMaxProjectDocumentSize);

// What a reading of a received bundle is held to, and its way to stop.
struct BundleReading {
    std::size_t max_document = kMaxProjectDocumentSize;
    // The document is held to max_decoded_size(bundle size, max_expansion)
    // as well, when that is less than max_document; 0: no expansion bound.
    std::size_t max_expansion = kMaxBundleExpansion;
    // The project file's text: longer is refused (project_text_too_long),
    // in the written form as soon as the text passes it.
    std::size_t max_project_text = kMaxProjectDocumentSize;
    // Set (by another thread): the reading ends soon with kBundleReadingStopped.
    const std::atomic<bool>* stop = nullptr;
};
inline constexpr const char* kBundleReadingStopped = "Project reading stopped";
std::string project_text_too_long(std::size_t max_project_text);
std::variant<Project, std::string> decode_project_bundle(std::span<const std::uint8_t> bundle,
                                                         const BundleReading& reading);

} // namespace fleet_shared
