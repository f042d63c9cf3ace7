#include "e2e/impaired_network.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sched.h>
#include <sys/socket.h>

extern char** environ;

namespace Kavo::e2e {
namespace {

// Link k's datagrams go to queue kFirstQueue + k.
constexpr int kFirstQueue = 79;
constexpr const char* kPrefix = "kz";
std::atomic<int> networks{0};

// Runs argv (searched on PATH, then in /usr/sbin and /sbin) and waits; true
// when it exited 0. Its standard output and error go to *output.
bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Tools of the administrator live in sbin, which a test's PATH may lack.
    std::vector<std::string> env;
    bool pathSet = false;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0) {
            entry += ":/usr/sbin:/sbin";
            pathSet = true;
        }
        env.push_back(entry);
    }
    if (!pathSet) {
        env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (err == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
    } else {
        text = "cannot start " + argv[0] + ": " + std::strerror(err);
    }
    ::close(out[0]);
    int status = 0;
    const bool ok = err == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (output != nullptr) {
        *output = text;
    }
    return ok;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// The step that gives one end of a link its address of a family, in a subnet
// of the link's own: IPv4 a /30; IPv6 a /126 without duplicate detection, so
// that the address is usable at once.
std::vector<std::string> address_step(int family, const std::string& ns, const std::string& device,
                                      const std::string& address) {
    const bool v6 = family == AF_INET6;
    std::vector<std::string> step = {"ip", "-n", ns};
    if (v6) {
        step.push_back("-6");
    }
    step.insert(step.end(), {"addr", "add", address + (v6 ? "/126" : "/30"), "dev", device});
    if (v6) {
        step.push_back("nodad");
    }
    return step;
}

// Namespaces named by a run whose process is gone: "kz<pid>n<k>[spawb]".
void remove_stale_namespaces() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        unsigned long pid = 0;
        unsigned k = 0;
        char side = 0;
        if (name.rfind(kPrefix, 0) != 0 || std::sscanf(name.c_str(), "kz%lun%u%c", &pid, &k, &side) != 3 ||
            (side != 's' && side != 'p' && side != 'a' && side != 'w' && side != 'b')) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            run({"ip", "netns", "del", name});
        }
    }
}

} // namespace

std::string Impairment::text() const {
    std::string t;
    auto add = [&](const std::string& part) { t += (t.empty() ? "" : ", ") + part; };
    if (blackout) {
        add("blackout");
    }
    if (loss > 0.0) {
        add(number(loss * 100.0) + " % random loss");
    }
    if (burstStart > 0.0) {
        add("bursts of loss (start " + number(burstStart) + ", mean " + number(burstMean) + " datagrams)");
    }
    if (delayMs > 0.0 || jitterMs > 0.0) {
        add(number(delayMs) + " +- " + number(jitterMs) + " ms delay");
    }
    if (duplicate > 0.0) {
        add(number(duplicate * 100.0) + " % duplicates");
    }
    if (rateMbit > 0.0) {
        add("rate cap " + number(rateMbit) + " Mbit/s");
    }
    if (streamOnly && !t.empty()) {
        t += " (to the player)";
    }
    return t.empty() ? "clean" : t;
}

bool ImpairedNetwork::rebindRouter(Side router, std::string* why) const {
    if (!behindNats() || (router != Side::StreamerNat && router != Side::PlayerNat)) {
        *why = "only a router of a network behind NATs rebinds";
        return false;
    }
    // Blocks of 1,000 below the ports the player's router forwards (47000-47009).
    constexpr int kFirstBlock = 40000;
    constexpr int kBlocks = 7;
    const int k = rebindings_.fetch_add(1);
    if (k >= kBlocks) {
        *why = "the network has no block of ports left for another rebinding (" + std::to_string(kBlocks) + " given)";
        return false;
    }
    const std::string ports =
        std::to_string(kFirstBlock + 1000 * k) + "-" + std::to_string(kFirstBlock + 1000 * k + 999);
    std::string output;
    if (!runIn(router, {"iptables", "-w", "-t", "nat", "-I", "POSTROUTING", "1", "-o", "kzo", "-p", "udp", "-j",
                        "MASQUERADE", "--to-ports", ports},
               &output) ||
        !runIn(router, {"conntrack", "-F"}, &output)) {
        *why = "the router could not rebind: " + output;
        return false;
    }
    return true;
}

std::string ImpairedNetwork::address(Side side, int link) {
    return "198.18.0." + std::to_string(4 * link + (side == Side::Streamer ? 1 : 2));
}

std::string ImpairedNetwork::address6(Side side, int link) {
    char text[32];
    std::snprintf(text, sizeof(text), "2001:2::%x", 4 * link + (side == Side::Streamer ? 1 : 2));
    return text;
}

std::unique_ptr<ImpairedNetwork> ImpairedNetwork::create(std::string* why, int links) {
    if (links < 1 || links > 8) {
        *why = "an impaired network has 1 to 8 links";
        return nullptr;
    }
    return make(why, links, false);
}

std::unique_ptr<ImpairedNetwork> ImpairedNetwork::createBehindNats(std::string* why) {
    return make(why, 1, true);
}

std::unique_ptr<ImpairedNetwork> ImpairedNetwork::make(std::string* why, int links, bool behindNats) {
    if (::geteuid() != 0) {
        *why = "network namespaces need root";
        return nullptr;
    }
    for (const char* tool : {"ip", "iptables", "tc", "ethtool"}) {
        std::string output;
        if (!run({tool, "-V"}, &output) && output.find("cannot start") != std::string::npos) {
            *why = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
            return nullptr;
        }
    }
    remove_stale_namespaces();
    std::unique_ptr<ImpairedNetwork> network(new ImpairedNetwork());
    const std::string tag = std::to_string(::getpid()) + "n" + std::to_string(networks.fetch_add(1));
    network->streamerNs_ = kPrefix + tag + "s";
    network->playerNs_ = kPrefix + tag + "p";
    if (behindNats) {
        network->natNs_ = {kPrefix + tag + "a", kPrefix + tag + "w", kPrefix + tag + "b"};
    }
    for (int k = 0; k < links; ++k) {
        const std::string suffix = k == 0 ? "" : std::to_string(k);
        network->vethStreamer_.push_back("kzs" + suffix);
        network->vethPlayer_.push_back("kzp" + suffix);
    }
    network->current_.resize(static_cast<size_t>(links));
    if (!network->setUp(why)) {
        return nullptr;
    }
    return network;
}

const std::string& ImpairedNetwork::namespaceName(Side side) const {
    switch (side) {
    case Side::Streamer:
        return streamerNs_;
    case Side::Player:
        return playerNs_;
    case Side::StreamerNat:
        return natNs_.at(0);
    case Side::BetweenNats:
        return natNs_.at(1);
    case Side::PlayerNat:
        return natNs_.at(2);
    }
    return streamerNs_;
}

std::vector<std::string> ImpairedNetwork::allNamespaces() const {
    std::vector<std::string> names = {streamerNs_, playerNs_};
    names.insert(names.end(), natNs_.begin(), natNs_.end());
    return names;
}

std::pair<ImpairedNetwork::Side, std::string> ImpairedNetwork::ruleEnd(Side side, int link) const {
    if (!behindNats()) {
        return {side, vethOf(side, link)};
    }
    // What goes to the player comes in from the streamer's router, and the other way round.
    return {Side::BetweenNats, side == Side::Player ? "kzwa" : "kzwb"};
}

bool ImpairedNetwork::setUp(std::string* why) {
    // The reaper first: from here on the namespaces go with this process, however it ends.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string script = "read _; PATH=$PATH:/usr/sbin:/sbin";
    for (const std::string& name : allNamespaces()) {
        script += "; ip netns del " + name;
    }
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const int err = posix_spawn(&reaper_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (err != 0) {
        ::close(pipeFds[1]);
        reaper_ = -1;
        *why = "cannot start the namespaces' reaper";
        return false;
    }
    reaperPipe_ = pipeFds[1];
    made_ = true;

    std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", streamerNs_},
        {"ip", "netns", "add", playerNs_},
        {"ip", "-n", streamerNs_, "link", "set", "lo", "up"},
        {"ip", "-n", playerNs_, "link", "set", "lo", "up"},
    };
    std::vector<std::pair<Side, std::string>> offloadsOff;
    if (behindNats()) {
        const std::string& a = natNs_[0];
        const std::string& w = natNs_[1];
        const std::string& b = natNs_[2];
        auto veth = [&](const std::string& n1, const std::string& d1, const std::string& n2, const std::string& d2) {
            steps.push_back({"ip", "link", "add", d1, "netns", n1, "type", "veth", "peer", "name", d2, "netns", n2});
        };
        auto address = [&](const std::string& n, const std::string& d, const std::string& cidr) {
            steps.push_back({"ip", "-n", n, "addr", "add", cidr, "dev", d});
            steps.push_back({"ip", "-n", n, "link", "set", d, "up"});
        };
        for (const std::string& n : natNs_) {
            steps.push_back({"ip", "netns", "add", n});
            steps.push_back({"ip", "-n", n, "link", "set", "lo", "up"});
        }
        // Each LAN is 198.18.0.0/30: the host .1 or .2, its router the other.
        veth(streamerNs_, "kzs", a, "kzi");
        veth(a, "kzo", w, "kzwa");
        veth(w, "kzwb", b, "kzo");
        veth(b, "kzi", playerNs_, "kzp");
        address(streamerNs_, "kzs", std::string(kStreamerAddress) + "/30");
        address(a, "kzi", std::string(kPlayerAddress) + "/30");
        address(a, "kzo", std::string(kStreamerPublicAddress) + "/24");
        address(w, "kzwa", std::string(kBetweenNatsAddress) + "/24");
        address(w, "kzwb", "198.18.2.254/24");
        address(b, "kzo", std::string(kPlayerPublicAddress) + "/24");
        address(b, "kzi", std::string(kStreamerAddress) + "/30");
        address(playerNs_, "kzp", std::string(kPlayerAddress) + "/30");
        steps.push_back({"ip", "-n", streamerNs_, "route", "add", "default", "via", kPlayerAddress});
        steps.push_back({"ip", "-n", playerNs_, "route", "add", "default", "via", kStreamerAddress});
        steps.push_back({"ip", "-n", a, "route", "add", "default", "via", kBetweenNatsAddress});
        steps.push_back({"ip", "-n", b, "route", "add", "default", "via", "198.18.2.254"});
        for (const std::string& n : natNs_) {
            steps.push_back({"ip", "netns", "exec", n, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
        }
        // A masquerade keeps a source port that lies in its block: a host's
        // port drawn from a rebinding's block would stay where it was.
        for (const std::string& n : {streamerNs_, playerNs_}) {
            steps.push_back({"ip", "netns", "exec", n, "sysctl", "-qw",
                             std::string("net.ipv4.ip_local_port_range=") + kHostPortRange});
        }
        for (const std::string& n : {a, b}) {
            steps.push_back({"ip", "netns", "exec", n, "iptables", "-w", "-t", "nat", "-A", "POSTROUTING", "-o", "kzo",
                             "-j", "MASQUERADE"});
        }
        steps.push_back({"ip", "netns", "exec", b, "iptables", "-w", "-t", "nat", "-A", "PREROUTING", "-i", "kzo", "-p",
                         "udp", "--dport", "47000:47009", "-j", "DNAT", "--to-destination", kPlayerAddress});
        offloadsOff = {{Side::Streamer, "kzs"},   {Side::StreamerNat, "kzi"}, {Side::StreamerNat, "kzo"},
                       {Side::BetweenNats, "kzwa"}, {Side::BetweenNats, "kzwb"}, {Side::PlayerNat, "kzo"},
                       {Side::PlayerNat, "kzi"},  {Side::Player, "kzp"}};
    }
    for (int k = 0; k < links() && !behindNats(); ++k) {
        const std::string s = vethOf(Side::Streamer, k);
        const std::string p = vethOf(Side::Player, k);
        offloadsOff.push_back({Side::Streamer, s});
        offloadsOff.push_back({Side::Player, p});
        steps.push_back({"ip", "link", "add", s, "netns", streamerNs_, "type", "veth", "peer", "name", p, "netns",
                         playerNs_});
        for (int family : {AF_INET, AF_INET6}) {
            for (Side side : {Side::Streamer, Side::Player}) {
                steps.push_back(address_step(family, namespaceName(side), vethOf(side, k),
                                             family == AF_INET6 ? address6(side, k) : address(side, k)));
            }
        }
        steps.push_back({"ip", "-n", streamerNs_, "link", "set", s, "up"});
        steps.push_back({"ip", "-n", playerNs_, "link", "set", p, "up"});
    }
    for (const auto& step : steps) {
        std::string output;
        if (!run(step, &output)) {
            *why = joined(step) + ": " + output;
            return false;
        }
    }
    // Offloads off: no segmentation or coalescing hides a datagram from the rules.
    for (const auto& [side, device] : offloadsOff) {
        std::string output;
        if (!runIn(side, {"ethtool", "-K", device, "rx", "off", "tx", "off", "tso", "off", "gso", "off", "gro", "off"},
                   &output)) {
            *why = "ethtool -K " + device + ": " + output;
            return false;
        }
    }
    return true;
}

ImpairedNetwork::~ImpairedNetwork() {
    tearDown();
}

void ImpairedNetwork::tearDown() {
    if (queue_ > 0) {
        ::close(queueIn_); // the engine lets every held packet through and ends
        ::close(queueOut_);
        int status = 0;
        ::waitpid(queue_, &status, 0);
        queue_ = -1;
    }
    if (made_) {
        for (const std::string& name : allNamespaces()) {
            run({"ip", "netns", "del", name});
        }
        made_ = false;
    }
    if (reaper_ > 0) {
        ::close(reaperPipe_);
        int status = 0;
        ::waitpid(reaper_, &status, 0);
        reaper_ = -1;
    }
}

std::vector<std::string> ImpairedNetwork::launcher(Side side) const {
    return {"/usr/bin/nsenter", "--net=/run/netns/" + namespaceName(side), "--"};
}

bool ImpairedNetwork::runIn(Side side, const std::vector<std::string>& command, std::string* output) const {
    std::vector<std::string> argv = {"ip", "netns", "exec", namespaceName(side)};
    argv.insert(argv.end(), command.begin(), command.end());
    return run(argv, output);
}

bool ImpairedNetwork::startQueue(std::string* why) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        *why = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string path = KAVO_IMPAIR_QUEUE_PATH;
    std::vector<std::string> words = {path};
    for (int k = 0; k < links(); ++k) {
        const std::string number = std::to_string(kFirstQueue + k);
        if (behindNats()) {
            words.insert(words.end(), {"--queue", number, "--netns", namespaceName(Side::BetweenNats)});
        } else {
            words.insert(words.end(),
                         {"--queue", number, "--netns", streamerNs_, "--queue", number, "--netns", playerNs_});
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const int err = posix_spawn(&queue_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    queueIn_ = in[1];
    queueOut_ = out[0];
    if (err != 0) {
        queue_ = -1;
        *why = "cannot start " + path + ": " + std::strerror(err);
        return false;
    }
    return sendQueue("", why);
}

// Sends a command line (none: only reads) and waits for the engine's answer.
bool ImpairedNetwork::sendQueue(const std::string& line, std::string* why) {
    if (!line.empty()) {
        const std::string text = line + "\n";
        if (::write(queueIn_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            *why = "the verdict engine is gone";
            return false;
        }
    }
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{queueOut_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(queueOut_, &c, 1) != 1) {
            break;
        }
        if (c != '\n') {
            answer += c;
            continue;
        }
        if (answer == "ok" || answer == "ready") {
            return true;
        }
        *why = "verdict engine: " + answer;
        return false;
    }
    *why = "the verdict engine did not answer within 30 s (" + line + ")";
    return false;
}

bool ImpairedNetwork::apply(const Impairment& impairment, std::string* why) {
    return apply(std::vector<Impairment>(static_cast<size_t>(links()), impairment), why);
}

bool ImpairedNetwork::apply(const std::vector<Impairment>& perLink, std::string* why) {
    if (static_cast<int>(perLink.size()) != links()) {
        *why = "one impairment per link wanted";
        return false;
    }
    std::vector<std::pair<Side, std::vector<std::string>>> commands;
    for (Side side : ruleSides()) {
        commands.push_back({side, {"iptables", "-w", "-t", "raw", "-F", "PREROUTING"}});
        commands.push_back({side, {"iptables", "-w", "-t", "mangle", "-F", "PREROUTING"}});
    }
    std::fill(current_.begin(), current_.end(), Impairment{});
    for (const auto& [side, command] : commands) {
        std::string output;
        if (!runIn(side, command, &output)) {
            *why = joined(command) + ": " + output;
            return false;
        }
    }
    for (int k = 0; k < links(); ++k) {
        runIn(behindNats() ? Side::BetweenNats : Side::Streamer,
              {"tc", "qdisc", "del", "dev", behindNats() ? "kzwb" : vethOf(Side::Streamer, k), "root"});
    }

    commands.clear();
    bool queueWanted = false;
    for (int k = 0; k < links(); ++k) {
        const Impairment& impairment = perLink[static_cast<size_t>(k)];
        queueWanted = queueWanted || impairment.needsQueue();
        for (Side side : {Side::Streamer, Side::Player}) {
            if (impairment.streamOnly && side == Side::Streamer) {
                continue; // the streamer's end takes what comes from the player
            }
            const auto [ruleSide, device] = ruleEnd(side, k);
            const std::vector<std::string> base = {"iptables", "-w", "-t", "raw", "-A", "PREROUTING",
                                                   "-i", device};
            if (impairment.blackout) {
                std::vector<std::string> c = base;
                c.insert(c.end(), {"-j", "DROP"});
                commands.push_back({ruleSide, c});
            }
            if (impairment.loss > 0.0) {
                std::vector<std::string> c = base;
                c.insert(c.end(), {"-m", "statistic", "--mode", "random", "--probability", number(impairment.loss),
                                   "-j", "DROP"});
                commands.push_back({ruleSide, c});
            }
            if (impairment.needsQueue()) {
                commands.push_back({ruleSide,
                                    {"iptables", "-w", "-t", "mangle", "-A", "PREROUTING", "-i", device, "-j",
                                     "NFQUEUE", "--queue-num", std::to_string(kFirstQueue + k), "--queue-bypass"}});
            }
        }
        if (impairment.rateMbit > 0.0) {
            // A bucket of 10 ms at the rate (at least two full datagrams), a
            // queue of 100 ms. The bucket also bounds what the queue takes as
            // one unit: a sender's segmentation offload hands the qdisc a whole
            // train of datagrams at once (a frame), which a larger bucket would
            // let through in one piece at the line's speed, as no link on the
            // way does; a train larger than the bucket is cut into its
            // datagrams, each paced at the rate.
            const double bytes = std::max(2.0 * 1514.0, impairment.rateMbit * 1e6 / 8.0 * 0.010);
            commands.push_back({behindNats() ? Side::BetweenNats : Side::Streamer,
                                {"tc", "qdisc", "replace", "dev", behindNats() ? "kzwb" : vethOf(Side::Streamer, k),
                                 "root", "tbf", "rate",
                                 number(impairment.rateMbit) + "mbit", "burst", number(bytes), "latency", "100ms"}});
        }
    }
    if (queueWanted) {
        if (queue_ < 0 && !startQueue(why)) {
            return false;
        }
        for (int k = 0; k < links(); ++k) {
            const Impairment& impairment = perLink[static_cast<size_t>(k)];
            const std::string prefix = links() > 1 ? "queue " + std::to_string(kFirstQueue + k) + " " : "";
            const std::vector<std::string> lines = {
                "clear", "delay " + number(impairment.delayMs) + " " + number(impairment.jitterMs),
                "duplicate " + number(impairment.duplicate),
                "burst " + number(impairment.burstStart) + " " + number(impairment.burstMean)};
            for (const std::string& line : lines) {
                if (!sendQueue(prefix + line, why)) {
                    return false;
                }
            }
        }
    } else if (queue_ > 0 && !sendQueue("clear", why)) {
        return false;
    }
    for (const auto& [side, command] : commands) {
        std::string output;
        if (!runIn(side, command, &output)) {
            *why = joined(command) + ": " + output;
            return false;
        }
    }
    current_ = perLink;
    return true;
}

bool ImpairedNetwork::inNamespace(Side side, const std::function<void()>& step) const {
    bool entered = false;
    std::thread([&] {
        const std::string path = "/run/netns/" + namespaceName(side);
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0) {
            ::close(ns);
        }
        if (entered) {
            step();
        }
    }).join();
    return entered;
}

int ImpairedNetwork::openSocket(Side side, int domain, int type) const {
    int fd = -1;
    int error = 0;
    if (!inNamespace(side, [&] {
            fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
            error = fd < 0 ? errno : 0;
        })) {
        error = EINVAL;
    }
    errno = error;
    return fd;
}

u64 ImpairedNetwork::droppedByRules() const {
    u64 total = 0;
    for (Side side : ruleSides()) {
        std::string output;
        if (!runIn(side, {"iptables", "-w", "-t", "raw", "-L", "PREROUTING", "-v", "-x", "-n"}, &output)) {
            continue;
        }
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            unsigned long long packets = 0;
            char target[16] = {};
            if (std::sscanf(line.c_str(), " %llu %*s %15s", &packets, target) == 2 &&
                std::strcmp(target, "DROP") == 0) {
                total += packets;
            }
        }
    }
    return total;
}

} // namespace Kavo::e2e

namespace Kavo::e2e {

TrafficCounters ImpairedNetwork::counters(Side side) const {
    TrafficCounters c;
    c.txBytes.assign(static_cast<size_t>(links()), 0);
    c.rxBytes.assign(static_cast<size_t>(links()), 0);
    // The calling thread's namespace is what /proc/thread-self/net shows.
    inNamespace(side, [&] {
        auto text = [](const char* path) {
            std::string t;
            if (FILE* f = std::fopen(path, "re")) {
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) {
                    t.append(buffer, n);
                }
                std::fclose(f);
            }
            return t;
        };
        // "IpExt: ... OutOctets ..." (names, then values, on two lines of that prefix).
        auto field = [](const std::string& all, const std::string& prefix, const std::string& name) -> u64 {
            const size_t names = all.find(prefix + " ");
            const size_t values = names == std::string::npos ? names : all.find(prefix + " ", names + 1);
            if (values == std::string::npos) {
                return 0;
            }
            std::istringstream n(all.substr(names, all.find('\n', names) - names));
            std::istringstream v(all.substr(values, all.find('\n', values) - values));
            for (std::string key, value; n >> key && v >> value;) {
                if (key == name) {
                    return std::strtoull(value.c_str(), nullptr, 10);
                }
            }
            return 0;
        };
        u64 loBytes = 0;
        u64 loPackets = 0;
        std::istringstream dev(text("/proc/thread-self/net/dev"));
        for (std::string line; std::getline(dev, line);) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            unsigned long long v[16] = {};
            if (std::sscanf(line.c_str() + colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                            &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) != 10) {
                continue;
            }
            if (name == "lo") {
                loBytes = v[8];
                loPackets = v[9];
            }
            for (int k = 0; k < links(); ++k) {
                if (name == vethOf(side, k)) {
                    c.rxBytes[static_cast<size_t>(k)] = v[0];
                    c.txBytes[static_cast<size_t>(k)] = v[8];
                }
            }
        }
        const u64 ipBytes = field(text("/proc/thread-self/net/netstat"), "IpExt:", "OutOctets");
        const u64 ipPackets = field(text("/proc/thread-self/net/snmp"), "Ip:", "OutRequests");
        c.offeredBytes = ipBytes > loBytes ? ipBytes - loBytes : 0;
        c.offeredPackets = ipPackets > loPackets ? ipPackets - loPackets : 0;
    });
    return c;
}

} // namespace Kavo::e2e
