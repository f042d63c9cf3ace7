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
#include <string>
#include <string_view>

namespace Kavo::Config {

// Largest settings document, from a file or from memory (64 MiB): a whole
// station's project fits many times over.
inline constexpr size_t kMaxSettingsTextBytes = size_t{64} << 20;
// Longest token: a string value (adjacent literals joined, as libconfig joins
// them), a name, a number or a comment (1 MiB).
inline constexpr size_t kMaxSettingsTokenBytes = size_t{1} << 20;
// Most settings directly inside one group (the largest record has about 50).
inline constexpr size_t kMaxSettingsGroupMembers = 1024;

// Empty when `text` keeps every bound above; otherwise why it is refused,
// naming the first offending line ("a string of more than 1048576 bytes at
// line 3"). A NUL byte inside the text is refused too: libconfig would stop
// reading there and silently drop the rest.
std::string settings_text_limit_breach(std::string_view text);

} // namespace Kavo::Config
