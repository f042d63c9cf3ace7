#include "entity/text_fonts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "platform/fs.h"
#include "utils/file.h"
#include "utils/named_file.h"
#include "utils/path.h"

namespace Kavo {

namespace {

std::string text_lower_extension(const std::string& path) {
    std::string ext = path_extension(path);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

void text_scan_folder(const std::string& folder, std::set<std::string>* visited, std::vector<TextFontEntry>* out) {
    // Visited folders are kept by canonical path: a link back up the tree
    // names a folder already seen, however it is spelled.
    std::string canonical;
    if (platform::canonical_path(folder.c_str(), &canonical) != 0 || !visited->insert(canonical).second) {
        return;
    }
    for (const std::string& entry : list_directory(folder.c_str(), true)) {
        if (is_directory(entry)) {
            text_scan_folder(entry, visited, out);
            continue;
        }
        const std::string ext = text_lower_extension(entry);
        if (ext != "ttf" && ext != "ttc") {
            continue;
        }
        TextFontEntry font;
        font.path = entry;
        font.name = path_stem(entry);
        if (!font.name.empty() && font.name[0] >= 'a' && font.name[0] <= 'z') {
            font.name[0] = static_cast<char>(font.name[0] - 'a' + 'A');
        }
        out->push_back(std::move(font));
    }
}

u32 text_be(const std::vector<u8>& bytes, size_t at, size_t width) {
    u32 v = 0;
    for (size_t i = 0; i < width; ++i) {
        v = (v << 8) | bytes[at + i];
    }
    return v;
}

struct TextFontTable {
    size_t start = 0;
    size_t length = 0;
    bool present = false;
};

// Whether the table directory at the offset and every table it lists lie in
// the bytes, and the tables the parser reads at fixed places are long enough
// for those reads: the headers, the cmap encoding records and every glyph
// location (inside the glyph table).
bool text_tables_fit(const std::vector<u8>& bytes, size_t offset) {
    if (offset + 12 > bytes.size()) {
        return false;
    }
    const size_t tables = text_be(bytes, offset + 4, 2);
    if (offset + 12 + 16 * tables > bytes.size()) {
        return false;
    }
    TextFontTable head, maxp, hhea, cmap, loca, glyf;
    for (size_t t = 0; t < tables; ++t) {
        const size_t record = offset + 12 + 16 * t;
        const u64 start = text_be(bytes, record + 8, 4);
        const u64 length = text_be(bytes, record + 12, 4);
        if (start + length > bytes.size()) {
            return false;
        }
        const TextFontTable table{static_cast<size_t>(start), static_cast<size_t>(length), true};
        const u32 tag = text_be(bytes, record, 4);
        switch (tag) {
        case 0x68656164: head = table; break; // head
        case 0x6d617870: maxp = table; break; // maxp
        case 0x68686561: hhea = table; break; // hhea
        case 0x636d6170: cmap = table; break; // cmap
        case 0x6c6f6361: loca = table; break; // loca
        case 0x676c7966: glyf = table; break; // glyf
        default: break;
        }
    }
    if ((head.present && head.length < 54) || (maxp.present && maxp.length < 6) ||
        (hhea.present && hhea.length < 36) || (cmap.present && cmap.length < 4)) {
        return false;
    }
    if (cmap.present && 4 + 8 * static_cast<size_t>(text_be(bytes, cmap.start + 2, 2)) > cmap.length) {
        return false;
    }
    if (loca.present && glyf.present && head.present && maxp.present) {
        const size_t glyphs = text_be(bytes, maxp.start + 4, 2);
        const size_t entry = text_be(bytes, head.start + 50, 2) == 0 ? 2 : 4;
        if ((glyphs + 1) * entry > loca.length) {
            return false;
        }
        for (size_t g = 0; g <= glyphs; ++g) {
            const size_t at = static_cast<size_t>(text_be(bytes, loca.start + g * entry, entry)) * (entry == 2 ? 2 : 1);
            if (at > glyf.length) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Faces in the bytes: 1 for a font file, n for a collection whose offset
// list fits, 0 for anything else. Checked before the font parser sees them.
i32 truetype_face_count(const std::vector<u8>& bytes) {
    if (bytes.size() < 12) {
        return 0;
    }
    if (bytes[0] == 't' && bytes[1] == 't' && bytes[2] == 'c' && bytes[3] == 'f') {
        const u64 faces = text_be(bytes, 8, 4);
        return faces > 0 && 12 + 4 * faces <= bytes.size() && faces < (1u << 16) ? static_cast<i32>(faces) : 0;
    }
    return stbtt_GetNumberOfFonts(bytes.data()) == 1 ? 1 : 0;
}

// The face `index` of the bytes, or null when the bytes hold no such face.
std::shared_ptr<stbtt_fontinfo> truetype_init_face(const std::vector<u8>& bytes, i32 index) {
    if (index < 0 || index >= truetype_face_count(bytes)) {
        return nullptr;
    }
    const i32 offset = stbtt_GetFontOffsetForIndex(bytes.data(), index);
    if (offset < 0 || !text_tables_fit(bytes, static_cast<size_t>(offset))) {
        return nullptr;
    }
    auto face = std::make_shared<stbtt_fontinfo>();
    if (stbtt_InitFont(face.get(), bytes.data(), offset) == 0) {
        return nullptr;
    }
    return face;
}

namespace {

std::vector<TextFontEntry> scan_font_folders_visiting(const std::vector<std::string>& roots,
                                                      std::set<std::string>* visited) {
    std::vector<TextFontEntry> fonts;
    for (const std::string& root : roots) {
        if (is_directory(root)) {
            text_scan_folder(root, visited, &fonts);
        }
    }
    std::stable_sort(fonts.begin(), fonts.end(),
                     [](const TextFontEntry& a, const TextFontEntry& b) { return a.name < b.name; });
    return fonts;
}

// What a walk or a read depended on: a path's presence, size and modification time.
struct PathStamp {
    std::string path;
    bool present = false;
    u64 size = 0;
    i64 seconds = 0;
    u32 nanoseconds = 0;

    static PathStamp of(const std::string& path) {
        PathStamp stamp;
        stamp.path = path;
        platform::FileStatus status;
        if (platform::file_status(path.c_str(), &status) == 0) {
            stamp.present = true;
            stamp.size = status.is_directory ? 0 : status.size;
            stamp.seconds = status.modified_seconds;
            stamp.nanoseconds = status.modified_nanoseconds;
        }
        return stamp;
    }
    bool current() const {
        const PathStamp now = of(path);
        return now.present == present && now.size == size && now.seconds == seconds &&
               now.nanoseconds == nanoseconds;
    }
};

struct FontListEntry {
    std::vector<PathStamp> stamps; // the roots and every folder walked
    std::shared_ptr<const std::vector<TextFontEntry>> fonts;
};

struct FontFileEntry {
    PathStamp stamp;
    std::weak_ptr<const std::vector<u8>> bytes;
};

std::mutex g_fontCacheMutex; // "TextFonts::cache": guards the two maps below
std::map<std::vector<std::string>, FontListEntry> g_fontLists;
std::map<std::string, FontFileEntry> g_fontFiles;

} // namespace

std::vector<TextFontEntry> scan_font_folders(const std::vector<std::string>& roots) {
    std::set<std::string> visited;
    return scan_font_folders_visiting(roots, &visited);
}

std::shared_ptr<const std::vector<TextFontEntry>> shared_font_list(const std::vector<std::string>& roots) {
    std::lock_guard<std::mutex> lock(g_fontCacheMutex);
    FontListEntry& entry = g_fontLists[roots];
    const bool current = entry.fonts && std::all_of(entry.stamps.begin(), entry.stamps.end(),
                                                    [](const PathStamp& stamp) { return stamp.current(); });
    if (current) {
        return entry.fonts;
    }
    // Stamped before the walk: a change during it shows at the next call.
    std::vector<PathStamp> stamps;
    for (const std::string& root : roots) {
        stamps.push_back(PathStamp::of(root));
    }
    std::set<std::string> visited;
    std::vector<TextFontEntry> fonts = scan_font_folders_visiting(roots, &visited);
    for (const std::string& folder : visited) {
        stamps.push_back(PathStamp::of(folder));
    }
    entry.stamps = std::move(stamps);
    entry.fonts = std::make_shared<const std::vector<TextFontEntry>>(std::move(fonts));
    return entry.fonts;
}

std::shared_ptr<const std::vector<u8>> shared_font_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_fontCacheMutex);
    FontFileEntry& entry = g_fontFiles[path];
    std::shared_ptr<const std::vector<u8>> bytes = entry.bytes.lock();
    if (bytes && entry.stamp.current()) {
        return bytes;
    }
    entry.stamp = PathStamp::of(path);
    std::vector<u8> read;
    read_named_file(path, FileNaming{"font_name", kMaxFontFileBytes, ""}, &read); // a refusal is named, no bytes
    bytes = std::make_shared<const std::vector<u8>>(std::move(read));
    entry.bytes = bytes;
    // Files nobody holds any more leave the map now and then.
    for (auto it = g_fontFiles.begin(); it != g_fontFiles.end();) {
        it = it->second.bytes.expired() && it->first != path ? g_fontFiles.erase(it) : std::next(it);
    }
    return bytes;
}

std::vector<std::string> default_font_folders() {
    std::vector<std::string> roots{"/usr/share/fonts"};
    const std::string home = get_home_dir();
    if (!home.empty()) {
        roots.push_back(path_join(".local/share/fonts", home.back() == '/' ? home : home + "/"));
    }
    return roots;
}

} // namespace Kavo
