#pragma once
// Kavo::LinkReport: says in the log what became of each configured link of a
// network manager: once when it runs (its local and remote address), and once
// per new error text while it cannot be made (a taken port, a bad address...),
// so that no link fails silently. Render thread; polls the network side at
// most every kPollSeconds.

#include <string>
#include <unordered_map>
#include <vector>

#include "config/network_manager_settings.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class NetworkManagerThreadedApi;

// What one link is now, as the log and the tests see it.
struct LinkReportState {
    enum class Kind { Pending, Running, Failed };
    Kind kind = Kind::Pending;
    std::string text; // running: "local -> remote"; failed: the link error's text
};

class LinkReport {
public:
    static constexpr r64 kPollSeconds = 0.2;

    // Compares the links' state with what was last reported and logs the
    // changes; `now` in seconds (any monotonic clock).
    void update(NetworkManagerThreadedApi& network, const std::vector<Config::LinkSettings>& links, r64 now);
    // The last state seen of the link (Pending when unknown).
    LinkReportState state(const Uuid& link) const;
    void clear();

private:
    struct Entry {
        LinkReportState state;
        i32 position = 0;
    };
    std::unordered_map<std::string, Entry> entries_; // by the link's uuid text
    r64 lastPoll_ = -1.0e9;
};

// "sender to 127.0.0.1:47000" / "receiver on [::]:47000": what a link was
// configured to do, for log lines.
std::string describe_link(const Config::LinkSettings& link);

} // namespace Kavo
