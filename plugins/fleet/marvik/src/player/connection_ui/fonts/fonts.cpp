#include "player/connection_ui/fonts/fonts.h"

// Each font's bytes between two hidden symbols, taken in by the assembler
// from the path the build names (MARVIK_FONT_*).
#define MARVIK_EMBED_FONT(symbol, file)                                                                   \
    __asm__(".section .rodata\n.balign 16\n.hidden " #symbol "\n.globl " #symbol "\n" #symbol ":\n.incbin \"" file \
            "\"\n.hidden " #symbol "_end\n.globl " #symbol "_end\n" #symbol "_end:\n.previous\n");           \
    extern "C" const unsigned char symbol[];                                                               \
    extern "C" const unsigned char symbol##_end[];

MARVIK_EMBED_FONT(marvik_font_roboto, MARVIK_FONT_ROBOTO)
MARVIK_EMBED_FONT(marvik_font_monospace, MARVIK_FONT_MONOSPACE)
MARVIK_EMBED_FONT(marvik_font_fork_awesome, MARVIK_FONT_FORK_AWESOME)
MARVIK_EMBED_FONT(marvik_font_material_icons, MARVIK_FONT_MATERIAL_ICONS)

namespace marvik {

FontData roboto_font() {
    return {marvik_font_roboto, static_cast<size_t>(marvik_font_roboto_end - marvik_font_roboto)};
}
FontData monospace_font() {
    return {marvik_font_monospace, static_cast<size_t>(marvik_font_monospace_end - marvik_font_monospace)};
}
FontData fork_awesome_font() {
    return {marvik_font_fork_awesome, static_cast<size_t>(marvik_font_fork_awesome_end - marvik_font_fork_awesome)};
}
FontData material_icons_font() {
    return {marvik_font_material_icons,
            static_cast<size_t>(marvik_font_material_icons_end - marvik_font_material_icons)};
}

} // namespace marvik
