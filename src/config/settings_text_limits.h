#pragma once
// Bounds on settings text checked before libconfig sees it, in one linear
// pass. libconfig's time is fine for long documents but not for every shape
// of one: its scanner re-reads a token that outgrows its input buffer (a long
// string, name, number or comment read from a file takes time growing with
// the square of its length: 10 MB, 115 s), and each new member of a group is
// compared with every earlier one (80,000 members in one group, 54 s). No
// settings record comes near these bounds; text that passes them parses in
// time linear in its size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kavo::Config {

// Largest settings document, from a file or from memory (64 MiB): a whole
// station's project fits many times over.
inline constexpr size_t kMaxSettingsTextBytes = size_t{64} << 20;
// Longest token: a string value (adjacent literals joined, as libconfig joins
// them), a name, a number or a comment (1 MiB).
inline constexpr size_t kMaxSettingsTokenBytes = size_t{1} << 20;
// Most settings directly inside one group (the largest record has about 50).
inline constexpr size_t kMaxSettingsGroupMembers = 1024;

// Most records held in lists in one document: every element of a vector of
// records (a project's entities and their children, scenes, key mappings,
// links, ...) counts, wherever it sits. A record costs its whole size in
// memory and each entity an object of the engine, however little its text
// holds: 262,144 empty entities fit in 1 MiB of text, or a few hundred bytes
// of a compressed bundle. The application setting max_document_records
// (kavo.conf) replaces this default for the process.
inline constexpr size_t kDefaultMaxSettingsListRecords = 10000;
// The bound in force (any thread); at least 1.
size_t max_settings_list_records();
void set_max_settings_list_records(size_t records);

// Most settings in all one document may hold: every named setting of every
// group and every element of every list and array, wherever it sits (each
// is one setting of libconfig's tree, about a hundred bytes, before a record
// is made of it). Groups of 1,024 settings each stay within the group bound
// however many of them a text holds, and a list of numbers holds no records.
// The application setting max_document_settings (kavo.conf) replaces this
// default for the process.
inline constexpr size_t kDefaultMaxSettingsTotal = 1000000;
// The bound in force (any thread); at least 1.
size_t max_settings_total();
void set_max_settings_total(size_t settings);

// Deepest nesting of groups, lists and arrays (512 levels): libconfig's parser
// gives up with "memory exhausted" near 2,000 nested groups; an entity tree
// takes two levels per generation.
inline constexpr size_t kMaxSettingsNesting = 512;

// A plain integer literal (no L suffix) that does not fit 32 bits, or any
// integer literal beyond 64 bits. libconfig cuts the first to 32 bits without
// a word (99999999999 reads as 1215752191), so it is handed to the parser as
// the 64-bit literal of its value instead; the field readers then see the
// real value and clamp it by name. A value beyond 64 bits is taken as the
// nearest 64-bit value (`beyond64`, for the reader of the text to say so).
struct WideIntegerLiteral {
    size_t offset = 0; // of the literal's first byte (its sign, if any)
    size_t length = 0;
    std::int64_t value = 0;
    int line = 1;
    bool beyond64 = false;
};

// What the bounds check finds in one pass.
struct SettingsTextCheck {
    std::string breach; // as settings_text_limit_breach
    std::vector<WideIntegerLiteral> wide;
};
SettingsTextCheck check_settings_text(std::string_view text);
// `text` with every wide literal replaced by its 64-bit form ("99999999999L");
// line numbers are kept.
std::string widen_integer_literals(std::string_view text, const std::vector<WideIntegerLiteral>& wide);

// Empty when `text` keeps every bound above; otherwise why it is refused,
// naming the first offending line ("a string of more than 1048576 bytes at
// line 3", "a document of more than 10000 records in lists (max_document_records
// in kavo.conf) at line 9"). A NUL byte inside the text is refused too: libconfig would stop
// reading there and silently drop the rest. So is an @include directive ("an
// @include directive at line 2"): libconfig would open the file it names
// itself, of any kind and size, blocking on a pipe, and read it past every
// bound here. Every line whose first non-blank bytes are "@include" (any
// case) counts, inside a string or a comment too: a few odd texts are
// refused rather than trusting a second reading of where the parser's
// strings end.
std::string settings_text_limit_breach(std::string_view text);

} // namespace Kavo::Config
