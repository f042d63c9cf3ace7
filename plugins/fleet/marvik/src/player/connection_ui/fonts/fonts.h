#pragma once
// The fonts of the player's own GUI, embedded in the library at build time
// (read-only data, never files at run time): Roboto Regular, a monospace
// face, the Fork Awesome icon font and the Material icon font, whose menu
// and eye glyphs the window shows at U+E88F and U+E86A.

#include <cstddef>

namespace marvik {

struct FontData {
    const unsigned char* bytes;
    size_t size;
};

FontData roboto_font();
FontData monospace_font();
FontData fork_awesome_font();
FontData material_icons_font();

} // namespace marvik
