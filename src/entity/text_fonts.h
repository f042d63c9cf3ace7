#pragma once
// The font files of the text entity: the TrueType files ("ttf", "ttc") below
// font folders, and faces opened from their bytes. Font files come from
// outside the program, so a file's face offsets and table directory are
// checked against its size before the font parser (stb_truetype) sees them.
//
// Entry points: scan_font_folders, shared_font_list, shared_font_file,
// default_font_folders, truetype_face_count, truetype_init_face. Any thread.

#include <memory>
#include <string>
#include <vector>

#include "utils/types.h"

struct stbtt_fontinfo;

namespace Kavo {

struct TextFontEntry {
    std::string path; // full path of the file
    std::string name; // file name without extension, first letter upper-cased
};

// The font files below the roots, sorted by name (bytes compared). Folders
// are visited once by their canonical path, so links that loop end the walk.
std::vector<TextFontEntry> scan_font_folders(const std::vector<std::string>& roots);

// Shared forms for the many text entities of a project, which would otherwise
// each walk the font folders and keep a copy of the same font file (a project
// of thousands of text entities):
// - the list of the roots as scan_font_folders gives it; the folders are
//   walked again only when a root or a folder of the last walk changed
//   (modification time or presence), so fonts added while running still show;
// - the bytes of a font file, one copy while anyone holds it; read again when
//   the file's size or modification time changed. Empty for an unreadable file
//   and for one the opener of named files refuses (not a regular file, more
//   than kMaxFontFileBytes), which it names with the setting font_name.
inline constexpr u64 kMaxFontFileBytes = u64{256} << 20;
std::shared_ptr<const std::vector<TextFontEntry>> shared_font_list(const std::vector<std::string>& roots);
std::shared_ptr<const std::vector<u8>> shared_font_file(const std::string& path);
// The system and user font folders: /usr/share/fonts, ~/.local/share/fonts.
std::vector<std::string> default_font_folders();

// Faces in the bytes: 1 for a font file, n for a collection whose offset list
// fits the bytes, 0 for anything else.
i32 truetype_face_count(const std::vector<u8>& bytes);
// The face `index` of the bytes, pointing into them (they must outlive it);
// null when there is no such face or its table directory leaves the bytes.
std::shared_ptr<stbtt_fontinfo> truetype_init_face(const std::vector<u8>& bytes, i32 index);

} // namespace Kavo
