#pragma once
// Settings texts shaped to cost what their bytes do not show, for the
// program tests of every kind of text the program reads (kavo.conf, a
// project, a template, a received project): an @include of a named pipe, of
// a device and of a file of 262,144 entities; many records; many named
// settings in groups within the group bound; deep nesting; many tokens.
// Each comes with the words the program's refusal holds.

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/settings_text_limits.h"

namespace Kavo::test {

struct HostileSettingsText {
    const char* shape;
    std::string text;    // a whole document, "config" group first
    std::string refusal; // what the refusal names
};

// `count` copies of `piece`.
inline std::string repeated(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// About `count` named settings in groups of 1,024 (the group bound) inside
// groups of at most 1,000 such groups: no record in a list, nothing over any
// bound but the one on settings in all.
// The values are random numbers, so that a bundle of it compresses no more
// than a received one may.
inline std::string named_settings_text(size_t count) {
    std::mt19937 random(11);
    std::string text = "config : {\n";
    size_t groups = count / (Config::kMaxSettingsGroupMembers + 1);
    for (size_t outer = 0; groups > 0; ++outer) {
        text += "o" + std::to_string(outer) + "={\n";
        for (size_t inner = 0; inner < 1000 && groups > 0; ++inner, --groups) {
            text += "g" + std::to_string(inner) + "={";
            for (size_t i = 0; i < Config::kMaxSettingsGroupMembers; ++i) {
                text += "s" + std::to_string(i) + "=" + std::to_string(random() % 100000) + ";";
            }
            text += "};\n";
        }
        text += "};\n";
    }
    return text + "};\n";
}

// The hostile shapes, files they include made in `folder`: a named pipe
// nobody writes to, /dev/zero and a file of 262,144 empty entities.
inline std::vector<HostileSettingsText> hostile_settings_texts(const std::string& folder) {
    const std::string pipe = folder + "/included_pipe";
    ::mkfifo(pipe.c_str(), 0600);
    const std::string entities = folder + "/included_entities.txt";
    std::ofstream(entities) << "children : ( " << repeated("{},", 262143) << "{} );\n";
    const std::string include = "an @include directive at line 2";
    const auto including = [](const std::string& file) {
        return "config : {\n  @include \"" + file + "\"\n};\n";
    };
    return {
        {"an @include of a named pipe", including(pipe), include},
        {"an @include of a device", including("/dev/zero"), include},
        {"an @include of 262,144 entities",
         "config : { scene_manager : { scenes : ( { root_entity : {\n@include \"" + entities + "\"\n}; } ); }; };\n",
         include},
        {"262,144 records",
         "config : { scene_manager : { scenes : ( { root_entity : { children : ( " + repeated("{},", 262143) +
             "{} ); }; } ); }; };\n",
         "a document of more than 10000 records in lists (max_document_records in kavo.conf) at line 1"},
        {"2.36 M named settings in groups of 1,024", named_settings_text(2'360'000),
         "a document of more than 1000000 settings (max_document_settings in kavo.conf)"},
        {"100,000 levels of nesting", "config : { a = " + repeated("[", 100000) + repeated("]", 100000) + "; };\n",
         "a nesting of more than 512 levels at line 1"},
        {"4 M numbers", "config : { a = [ " + repeated("0,", 4'000'000) + "0 ]; };\n",
         "a document of more than 1000000 settings (max_document_settings in kavo.conf) at line 1"},
        {"a 16 MiB string", "config : { a = \"" + std::string(std::size_t{16} << 20, 'x') + "\"; };\n",
         "a string of more than 1048576 bytes at line 1"},
    };
}

} // namespace Kavo::test
