#include "net/mdns/mdns_service.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "net/link/local_addresses.h"
#include "net/link/thread_names.h"
#include "net/mdns/dns_message.h"

namespace net::mdns {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr net::link::ThreadName kThreadService{"mDNS Service", "mdns-service"};

constexpr std::uint32_t kTtl = 120;

std::chrono::seconds record_ttl(const Record& r) {
    return std::chrono::seconds(std::min(r.ttl, kMaxBrowsedTtl));
}

std::string lower_name(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (!lower.empty() && lower.back() == '.') {
        lower.pop_back();
    }
    return lower;
}
constexpr auto kQueryInterval = std::chrono::seconds(1);
// One direct answer per source and second; sources remembered at most.
constexpr auto kUnicastInterval = std::chrono::seconds(1);
constexpr std::size_t kUnicastSources = 1024;

// A UDP socket on 0.0.0.0:5353 shared with the host's other responders,
// member of the group on the interface, sending from it.
bool open_socket(udp::socket& socket, const std::string& interfaceAddress, std::string* error) {
    asio::error_code ec;
    const asio::ip::address_v4 group = asio::ip::make_address_v4(kGroup);
    asio::ip::address_v4 iface = asio::ip::address_v4::any();
    if (!interfaceAddress.empty()) {
        iface = asio::ip::make_address_v4(interfaceAddress, ec);
        if (ec) {
            *error = "bad interface address " + interfaceAddress;
            return false;
        }
    }
    socket.open(udp::v4(), ec);
    if (!ec) {
        socket.set_option(udp::socket::reuse_address(true), ec);
    }
    if (!ec) {
        const int one = 1;
        if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
            ec = asio::error_code(errno, asio::system_category());
        }
    }
    if (!ec) {
        socket.bind(udp::endpoint(asio::ip::address_v4::any(), kPort), ec);
    }
    if (!ec) {
        socket.set_option(asio::ip::multicast::join_group(group, iface), ec);
    }
    if (!ec && !interfaceAddress.empty()) {
        socket.set_option(asio::ip::multicast::outbound_interface(iface), ec);
    }
    if (!ec) {
        socket.set_option(asio::ip::multicast::enable_loopback(true), ec);
    }
    if (!ec) {
        socket.set_option(asio::ip::multicast::hops(255), ec);
    }
    if (ec) {
        *error = "mDNS socket: " + ec.message();
        return false;
    }
    return true;
}

std::array<std::uint8_t, 4> announced_address(const std::string& interfaceAddress) {
    if (!interfaceAddress.empty()) {
        return asio::ip::make_address_v4(interfaceAddress).to_bytes();
    }
    auto addresses = link::p2p::interface_addresses();
    if (addresses) {
        for (const net::IpAddress& a : addresses.value()) {
            if (!a.is_v6 && a.bytes[0] != 127) {
                return {a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]};
            }
        }
    }
    return {127, 0, 0, 1};
}

// The thread of a responder or browser: an io_context run until stopped.
struct Runner {
    asio::io_context io;
    udp::socket socket{io};
    std::thread thread;
    std::array<std::uint8_t, kMaxMessage> buffer{};
    udp::endpoint from;

    void run() {
        thread = std::thread([this] {
            net::link::name_current_thread(kThreadService);
            io.run();
        });
    }
    void stop() {
        io.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    void send(const Message& m, const udp::endpoint& to) {
        const std::vector<std::uint8_t> bytes = encode_message(m);
        asio::error_code ignored;
        socket.send_to(asio::buffer(bytes), to, 0, ignored);
    }
    udp::endpoint group() const { return udp::endpoint(asio::ip::make_address_v4(kGroup), kPort); }
    // Receives datagrams until stopped; handle(n) sees each (sender in `from`).
    template <typename Handle> void receive(Handle handle) {
        socket.async_receive_from(asio::buffer(buffer), from, [this, handle](const asio::error_code& ec, std::size_t n) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                handle(n);
            }
            receive(handle);
        });
    }
};

} // namespace

// --- Responder ---

struct Responder::Impl {
    Runner runner;
    ServiceAnnouncement service;
    std::string instanceName; // instance.type
    std::string hostName;
    std::array<std::uint8_t, 4> address{};
    std::atomic<std::uint64_t> answered{0};
    std::atomic<std::uint64_t> multicasts{0};
    std::atomic<std::uint64_t> unicastRefused{0};
    LocalSourceTest isLocal;
    std::unordered_map<std::uint32_t, Clock::time_point> unicastAnswers; // source -> its last direct answer
    asio::steady_timer announceTimer{runner.io};
    // RFC 6762 section 6: the records go to the group at most once a second
    // (a probe's answer after 250 ms); a query in between is answered by one
    // multicast when the second is up.
    asio::steady_timer answerTimer{runner.io};
    std::optional<std::chrono::steady_clock::time_point> lastMulticast;
    bool answerPending = false;

    void multicastRecords() {
        runner.send(records(kTtl), runner.group());
        lastMulticast = std::chrono::steady_clock::now();
        ++multicasts;
    }

    void multicastAnswer(bool probe) {
        const auto now = std::chrono::steady_clock::now();
        const auto spacing = probe ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
        if (!lastMulticast || now - *lastMulticast >= spacing) {
            multicastRecords();
            return;
        }
        if (answerPending) {
            return; // the answer already waiting serves this query too
        }
        answerPending = true;
        answerTimer.expires_at(*lastMulticast + spacing);
        answerTimer.async_wait([this](const asio::error_code& ec) {
            answerPending = false;
            if (!ec) {
                multicastRecords();
            }
        });
    }

    Message records(std::uint32_t ttl) const {
        Message m;
        m.flags = kFlagResponse;
        Record ptr;
        ptr.name = service.serviceType;
        ptr.type = kTypePtr;
        ptr.ttl = ttl;
        ptr.target = instanceName;
        Record srv;
        srv.name = instanceName;
        srv.type = kTypeSrv;
        srv.cacheFlush = true;
        srv.ttl = ttl;
        srv.port = service.port;
        srv.target = hostName;
        Record txt;
        txt.name = instanceName;
        txt.type = kTypeTxt;
        txt.cacheFlush = true;
        txt.ttl = ttl;
        txt.txt = service.txt;
        Record a;
        a.name = hostName;
        a.type = kTypeA;
        a.cacheFlush = true;
        a.ttl = ttl;
        a.ipv4 = address;
        m.records = {ptr, srv, txt, a};
        return m;
    }

    bool asksForUs(const Question& q) const {
        const bool type = same_name(q.name, service.serviceType) && (q.type == kTypePtr || q.type == kTypeAny);
        const bool instance =
            same_name(q.name, instanceName) && (q.type == kTypeSrv || q.type == kTypeTxt || q.type == kTypeAny);
        const bool host = same_name(q.name, hostName) && (q.type == kTypeA || q.type == kTypeAny);
        return type || instance || host;
    }

    bool asksForUs(const Message& query) const {
        for (const Question& q : query.questions) {
            if (asksForUs(q)) {
                return true;
            }
        }
        return false;
    }

    // A direct answer to this source is due: on the local link and its last
    // one a second ago or more (a flood of sources is bounded too).
    bool unicastDue(const udp::endpoint& source) {
        if (!source.address().is_v4()) {
            return false;
        }
        const asio::ip::address_v4::bytes_type bytes = source.address().to_v4().to_bytes();
        if (!isLocal({bytes[0], bytes[1], bytes[2], bytes[3]})) {
            return false;
        }
        const auto now = Clock::now();
        const std::uint32_t key = source.address().to_v4().to_uint();
        if (unicastAnswers.size() >= kUnicastSources) {
            std::erase_if(unicastAnswers, [&](const auto& entry) { return now - entry.second >= kUnicastInterval; });
        }
        const auto last = unicastAnswers.find(key);
        if (last != unicastAnswers.end() ? now - last->second < kUnicastInterval
                                         : unicastAnswers.size() >= kUnicastSources) {
            return false;
        }
        unicastAnswers[key] = now;
        return true;
    }

    void handle(std::size_t n) {
        Message query;
        if (!parse_message(std::span<const std::uint8_t>(runner.buffer.data(), n), &query, nullptr) ||
            query.isResponse() || !asksForUs(query)) {
            return;
        }
        if (runner.from.port() != kPort) {
            // A one-shot query from an ordinary resolver: answer it directly,
            // echoing its id and the questions it asks us.
            if (!unicastDue(runner.from)) {
                ++unicastRefused;
                return;
            }
            ++answered;
            Message answer = records(kTtl);
            answer.id = query.id;
            for (const Question& q : query.questions) {
                if (answer.questions.size() < kMaxEchoedQuestions && asksForUs(q)) {
                    answer.questions.push_back(q);
                }
            }
            runner.send(answer, runner.from);
            return;
        }
        ++answered;
        // A probe carries the records it wants to claim in its authority section.
        multicastAnswer(!query.records.empty());
    }

    void announce(int remaining) {
        multicastRecords();
        if (remaining <= 1) {
            return;
        }
        announceTimer.expires_after(std::chrono::seconds(1));
        announceTimer.async_wait([this, remaining](const asio::error_code& ec) {
            if (!ec) {
                announce(remaining - 1);
            }
        });
    }
};

bool source_on_local_link(const std::array<std::uint8_t, 4>& source) {
    if (source[0] == 127) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    const std::uint32_t address = (std::uint32_t{source[0]} << 24) | (std::uint32_t{source[1]} << 16) |
                                  (std::uint32_t{source[2]} << 8) | source[3];
    bool local = false;
    for (const ifaddrs* i = list; i != nullptr && !local; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const std::uint32_t own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        local = (own & mask) == (address & mask);
    }
    ::freeifaddrs(list);
    return local;
}

std::unique_ptr<Responder> Responder::start(ServiceAnnouncement service, const std::string& interfaceAddress,
                                            std::string* error, LocalSourceTest isLocal) {
    auto impl = std::make_unique<Impl>();
    impl->isLocal = isLocal ? std::move(isLocal) : LocalSourceTest(source_on_local_link);
    if (!open_socket(impl->runner.socket, interfaceAddress, error)) {
        return nullptr;
    }
    impl->service = std::move(service);
    impl->instanceName = impl->service.instance + "." + impl->service.serviceType;
    std::mt19937 rng(std::random_device{}());
    impl->hostName = "kavo-" + std::to_string(rng() % 1000000) + ".local";
    impl->address = announced_address(interfaceAddress);
    impl->runner.receive([raw = impl.get()](std::size_t n) { raw->handle(n); });
    impl->announce(2);
    impl->runner.run();
    return std::unique_ptr<Responder>(new Responder(std::move(impl)));
}

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Responder::~Responder() {
    impl_->runner.stop();
    impl_->runner.send(impl_->records(0), impl_->runner.group()); // goodbye
}

std::uint64_t Responder::answered() const { return impl_->answered.load(); }

std::uint64_t Responder::unicastRefused() const { return impl_->unicastRefused.load(); }
std::uint64_t Responder::multicasts() const { return impl_->multicasts.load(); }

// --- Browser ---

struct Browser::Impl {
    Runner runner;
    std::string serviceType;
    asio::steady_timer queryTimer{runner.io};
    asio::steady_timer listingTimer{runner.io};
    Browser::ClockSource clock;

    struct Entry {
        std::string name; // as the last record spelled it
        Clock::time_point expires;
        Clock::time_point seen;     // the last record of it
        std::uint32_t source = 0;   // the sender of that record (IPv4, host order)
        std::string host;           // lower case
        std::uint16_t port = 0;
        std::vector<std::string> txt;
    };
    struct Host {
        std::array<std::uint8_t, 4> address{};
        Clock::time_point expires;
    };
    // One line of the ready listing: the service and until when it and its
    // host's address hold (the caller's clock may be past the last rebuild).
    struct Listed {
        FoundService service;
        Clock::time_point expires;
        Clock::time_point addressExpires;
    };
    using Listing = std::vector<Listed>;
    // Guards the browse state below: written by the service thread, read by held().
    mutable std::mutex mutex;
    // By lower-case name (DNS names compare without case): a lookup, never a
    // walk. At most kMaxBrowsedInstances instances (kMaxInstancesPerSource
    // of one sender) and the hosts they name.
    std::map<std::string, Entry> instances;
    std::map<std::string, Host> hosts;
    std::map<std::uint32_t, std::size_t> perSource; // instances by the sender of their PTR record
    std::map<std::string, std::size_t> hostUses;    // instances naming each host: a host no one names goes
    std::uint64_t refused = 0;
    std::uint64_t responses = 0;

    // The listing services() hands out, rebuilt on the service thread at most
    // once per kListingSpacing while answers change, so a caller (the render
    // thread) only copies it. listingMutex guards `listing` (the pointer) only.
    static constexpr auto kListingSpacing = std::chrono::milliseconds(20);
    mutable std::mutex listingMutex;
    std::shared_ptr<const Listing> listing = std::make_shared<const Listing>();
    Clock::time_point lastListing{};
    bool listingDue = false;  // answers changed since the last rebuild (service thread)
    bool listingTimed = false; // listingTimer is armed (service thread)

    void query() {
        Message m;
        m.questions.push_back(Question{serviceType, kTypePtr, false});
        runner.send(m, runner.group());
        {
            // What expired goes once a second even when nothing is heard.
            std::lock_guard lock(mutex);
            prune(clock());
        }
        listingDue = true;
        relist();
        queryTimer.expires_after(kQueryInterval);
        queryTimer.async_wait([this](const asio::error_code& ec) {
            if (!ec) {
                query();
            }
        });
    }

    // Service thread: rebuilds the listing when answers changed and the last
    // rebuild is kListingSpacing old, otherwise once that time is up.
    void relist() {
        if (!listingDue || listingTimed) {
            return;
        }
        const auto now = Clock::now();
        if (now - lastListing < kListingSpacing) {
            listingTimed = true;
            listingTimer.expires_at(lastListing + kListingSpacing);
            listingTimer.async_wait([this](const asio::error_code& ec) {
                listingTimed = false;
                if (!ec) {
                    relist();
                }
            });
            return;
        }
        listingDue = false;
        lastListing = now;
        auto built = std::make_shared<Listing>();
        {
            std::lock_guard lock(mutex);
            built->reserve(instances.size());
            for (const auto& [key, entry] : instances) {
                if (entry.port == 0) {
                    continue;
                }
                Listed l;
                l.service.name = entry.name;
                l.service.port = entry.port;
                l.service.txt = entry.txt;
                l.expires = entry.expires;
                if (auto host = hosts.find(entry.host); host != hosts.end()) {
                    l.service.addresses.push_back(host->second.address);
                    l.addressExpires = host->second.expires;
                }
                built->push_back(std::move(l));
            }
        }
        std::lock_guard lock(listingMutex);
        listing = std::move(built);
    }

    // Under the lock: an instance names a host, or no longer does (its
    // address goes with the last instance naming it).
    void useHost(const std::string& host) {
        if (!host.empty()) {
            hostUses[host] += 1;
        }
    }
    void unuseHost(const std::string& host) {
        if (auto uses = hostUses.find(host); uses != hostUses.end() && --uses->second == 0) {
            hostUses.erase(uses);
            hosts.erase(host);
        }
    }

    // Under the lock; every instance goes through here.
    void erase(std::map<std::string, Entry>::iterator it) {
        auto count = perSource.find(it->second.source);
        if (count != perSource.end() && --count->second == 0) {
            perSource.erase(count);
        }
        unuseHost(it->second.host);
        instances.erase(it);
    }

    // Under the lock: what expired goes, and hosts no instance names.
    void prune(Clock::time_point now) {
        for (auto it = instances.begin(); it != instances.end();) {
            auto next = std::next(it);
            if (it->second.expires < now) {
                erase(it);
            }
            it = next;
        }
        std::erase_if(hosts, [&](const auto& h) { return h.second.expires < now; });
    }

    // Under the lock: the instance of `source` heard of longest ago.
    std::map<std::string, Entry>::iterator stalestOf(std::uint32_t source) {
        auto stalest = instances.end();
        for (auto it = instances.begin(); it != instances.end(); ++it) {
            if (it->second.source == source && (stalest == instances.end() || it->second.seen < stalest->second.seen)) {
                stalest = it;
            }
        }
        return stalest;
    }

    // Under the lock: the entry of a PTR record's instance, made room for.
    // A fresh answer always enters: a sender at its own bound gives up its
    // stalest instance; a full browser takes room from the sender holding
    // the most (its stalest instance), so senders that flood the link with
    // names churn among themselves and a server that names one instance
    // keeps it while it answers.
    Entry* admit(const std::string& key, std::uint32_t source) {
        if (auto it = instances.find(key); it != instances.end()) {
            return &it->second;
        }
        if (auto count = perSource.find(source); count != perSource.end() && count->second >= kMaxInstancesPerSource) {
            erase(stalestOf(source));
            ++refused;
        }
        if (instances.size() >= kMaxBrowsedInstances) {
            const auto most = std::max_element(perSource.begin(), perSource.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            erase(stalestOf(most->first));
            ++refused;
        }
        Entry& made = instances[key];
        made.source = source;
        perSource[source] += 1;
        return &made;
    }

    void handle(std::size_t n) {
        Message m;
        if (!parse_message(std::span<const std::uint8_t>(runner.buffer.data(), n), &m, nullptr) || !m.isResponse()) {
            return;
        }
        const auto now = clock();
        const std::uint32_t source = runner.from.address().is_v4() ? runner.from.address().to_v4().to_uint() : 0;
        std::unique_lock lock(mutex);
        ++responses;
        for (const Record& r : m.records) {
            if (r.type != kTypePtr || !same_name(r.name, serviceType)) {
                continue;
            }
            const std::string key = lower_name(r.target);
            if (r.ttl == 0) {
                if (auto it = instances.find(key); it != instances.end()) {
                    erase(it);
                    listingDue = true;
                }
            } else if (Entry* e = admit(key, source)) {
                e->name = r.target;
                e->expires = now + record_ttl(r);
                e->seen = now;
                listingDue = true;
            }
        }
        // SRV, TXT and A records, once the instance is known (any order in the message).
        for (const Record& r : m.records) {
            if (r.type != kTypeSrv && r.type != kTypeTxt) {
                continue;
            }
            auto it = instances.find(lower_name(r.name));
            if (it == instances.end()) {
                continue;
            }
            listingDue = true;
            if (r.type == kTypeSrv) {
                std::string host = lower_name(r.target);
                if (host != it->second.host) {
                    unuseHost(it->second.host);
                    useHost(host);
                    it->second.host = std::move(host);
                }
                it->second.port = r.port;
            } else {
                it->second.txt = r.txt;
            }
        }
        for (const Record& r : m.records) {
            if (r.type != kTypeA) {
                continue;
            }
            const std::string key = lower_name(r.name);
            if (r.ttl == 0) {
                listingDue = listingDue || hosts.erase(key) != 0;
                continue;
            }
            if (hostUses.count(key) != 0) {
                hosts[key] = Host{r.ipv4, now + record_ttl(r)};
                listingDue = true;
            }
        }
        lock.unlock();
        relist();
    }
};

std::unique_ptr<Browser> Browser::start(std::string serviceType, const std::string& interfaceAddress,
                                        std::string* error, ClockSource clock) {
    auto impl = std::make_unique<Impl>();
    impl->clock = clock ? std::move(clock) : ClockSource(Clock::now);
    if (!open_socket(impl->runner.socket, interfaceAddress, error)) {
        return nullptr;
    }
    impl->serviceType = std::move(serviceType);
    impl->runner.receive([raw = impl.get()](std::size_t n) { raw->handle(n); });
    impl->query();
    impl->runner.run();
    return std::unique_ptr<Browser>(new Browser(std::move(impl)));
}

Browser::Browser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Browser::~Browser() { impl_->runner.stop(); }

// The caller's thread: a copy of the ready listing, without what expired
// since it was built; never waits on the service thread's handling.
std::vector<FoundService> Browser::services() const {
    std::shared_ptr<const Impl::Listing> listing;
    {
        std::lock_guard lock(impl_->listingMutex);
        listing = impl_->listing;
    }
    const auto now = impl_->clock();
    std::vector<FoundService> out;
    out.reserve(listing->size());
    for (const Impl::Listed& l : *listing) {
        if (l.expires < now) {
            continue;
        }
        out.push_back(l.service);
        if (!out.back().addresses.empty() && l.addressExpires < now) {
            out.back().addresses.clear();
        }
    }
    return out;
}

Browser::Held Browser::held() const {
    std::lock_guard lock(impl_->mutex);
    impl_->prune(impl_->clock());
    return Held{impl_->instances.size(), impl_->hosts.size(), impl_->refused, impl_->responses};
}

} // namespace net::mdns
