#pragma once
// Settings text a plug-in hands the host to open (a received project), judged
// first by the host's own bounds on every settings document: the reader the
// host opens the file with refuses what breaks them, and a plug-in that
// parses the text itself before that (to look into it) parses only what the
// host would read.

#include <string>
#include <string_view>

namespace kavo_sdk {

// Empty when `text` keeps the host's bounds; otherwise why not, in the
// host's words ("a document of more than 10000 records in lists
// (max_document_records in kavo.conf) at line 9"). A host that offers no
// such check refuses every text ("the host judges no settings text"): the
// text is never parsed unbounded.
std::string settings_text_breach(std::string_view text);

} // namespace kavo_sdk
