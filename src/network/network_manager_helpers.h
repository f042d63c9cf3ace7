#pragma once
// Conversion of a configured link (Kavo::Config::LinkSettings) into the plain
// record the link layer reads (net/link/ffi_link_settings.h).
//
// The record owns nothing: every text pointer points into a string of the
// converted LinkSettings, except project_root, which points into
// `projectDirectory`. Both must stay alive and unchanged until the record has
// been handed to NetworkManagerThreadedApi::addLink or updateLink (the link
// layer copies what it needs before those calls return). No allocation, no
// lock; runs on the thread that applies the link list.

#include <string>

#include "config/network_manager_settings.h"
#include "net/link/ffi_link_settings.h"

namespace Kavo {

// Most allowed public keys and excluded subnets a record carries.
inline constexpr int kMaxFfiLinkListEntries = 16;

// Fills `out` in full from `link` and returns it. `projectDirectory` is the
// folder of the open project file ending in '/', or "" for an unsaved project;
// a private_key_path that names no existing file is looked up behind it.
// A list longer than 16 is not cut: it is carried with every slot null, with
// an error line, so the link layer refuses the link rather than trust a
// partial list: the keys with a count of 0 (an encrypted link needs a key),
// the excluded subnets with their real count (above 16, which the link layer
// refuses while peer-to-peer is on). Ports are carried unnarrowed; the link layer refuses values
// outside 0 to 65535 with an error of that link.
FfiLinkSettings* construct_ffi_link_settings(FfiLinkSettings* out, const std::string& projectDirectory,
                                             const Config::LinkSettings& link);

} // namespace Kavo
