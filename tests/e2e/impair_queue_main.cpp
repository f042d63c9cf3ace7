// kavo_impair_queue: the kernel-side delay, jitter, duplicates and burst
// loss of the impaired network (tests/e2e/impaired_network.h), a verdict
// engine on NFQUEUE. This kernel has no netem; packets that an iptables rule
// queues here are held in the kernel until their release time and then let
// through (NF_ACCEPT), so a later packet with a shorter delay overtakes an
// earlier one: real reordering of real datagrams on their way through the
// namespace's stack. A duplicate is a copy sent again by a raw socket of
// the same namespace after the original; a packet lost in a burst is
// dropped (NF_DROP).
//
//   kavo_impair_queue --queue N --netns NAME [--queue N --netns NAME ...]
//
// One queue per network namespace and number (each queue is bound on a
// netlink socket opened in its namespace; a number may serve several
// namespaces, the two ends of one link). Commands on standard input, one a
// line, apply from the next packet on to every queue, or, after the prefix
// `queue N`, to the queues of number N only (one link of several):
//   delay MS JITTER_MS   each packet held MS +- JITTER_MS (uniform), at least 0
//   duplicate P          each packet also sent again with probability P
//   burst P MEAN         bursts of loss: a packet starts one with probability P,
//                        a burst lasts MEAN packets on average (geometric)
//   clear                no delay, no duplicates, no bursts
// It answers "ok" on standard output after each command it took. When
// standard input ends (the harness ended, however it ended), every held
// packet is let through and the engine exits.
// The C library's network headers before the kernel's (which then leave out
// what they define again).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

struct Settings {
    double delayMs = 0.0;
    double jitterMs = 0.0;
    double duplicate = 0.0;
    double burstStart = 0.0;
    double burstMean = 0.0;
};

struct Queue {
    int number = -1;
    Settings settings;
    nfq_handle* handle = nullptr;
    nfq_q_handle* queue = nullptr;
    int fd = -1;
    int raw = -1; // sends duplicates inside the queue's namespace
    bool inBurst = false;
};

struct Held {
    long long releaseNs = 0;
    unsigned long long order = 0; // equal release times keep their order
    Queue* queue = nullptr;
    unsigned id = 0;
    bool duplicate = false;
    std::vector<unsigned char> copy; // the IP packet, kept for a duplicate
};

struct Later {
    bool operator()(const Held& a, const Held& b) const {
        return a.releaseNs != b.releaseNs ? a.releaseNs > b.releaseNs : a.order > b.order;
    }
};

std::mt19937_64 rng{0x79};
std::priority_queue<Held, std::vector<Held>, Later> held;
unsigned long long order = 0;
unsigned long long counts[4] = {}; // passed, delayed, dropped, duplicated

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double uniform() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

void send_duplicate(Queue& q, const std::vector<unsigned char>& packet) {
    if (q.raw < 0 || packet.size() < sizeof(iphdr)) {
        return;
    }
    iphdr header;
    std::memcpy(&header, packet.data(), sizeof(header));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = header.daddr;
    ::sendto(q.raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void release(Held& h) {
    nfq_set_verdict(h.queue->queue, h.id, NF_ACCEPT, 0, nullptr);
    if (h.duplicate) {
        send_duplicate(*h.queue, h.copy);
        ++counts[3];
    }
}

int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
    Queue& q = *static_cast<Queue*>(context);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header == nullptr) {
        return 0;
    }
    const unsigned id = ntohl(header->packet_id);
    const Settings& settings = q.settings;
    // Burst loss: a two-state chain, good and bad; every packet in the bad state is lost.
    if (q.inBurst) {
        q.inBurst = settings.burstMean > 1.0 && uniform() >= 1.0 / settings.burstMean;
    } else {
        q.inBurst = settings.burstStart > 0.0 && uniform() < settings.burstStart;
    }
    if (q.inBurst) {
        ++counts[2];
        return nfq_set_verdict(q.queue, id, NF_DROP, 0, nullptr);
    }
    Held h;
    h.queue = &q;
    h.id = id;
    h.order = order++;
    h.duplicate = settings.duplicate > 0.0 && uniform() < settings.duplicate;
    if (h.duplicate) {
        unsigned char* payload = nullptr;
        const int length = nfq_get_payload(data, &payload);
        if (length > 0) {
            h.copy.assign(payload, payload + length);
        }
    }
    double delay = settings.delayMs;
    if (settings.jitterMs > 0.0) {
        delay += (uniform() * 2.0 - 1.0) * settings.jitterMs;
    }
    delay = std::max(0.0, delay);
    if (delay <= 0.0) {
        ++counts[0];
        release(h);
        return 0;
    }
    ++counts[1];
    h.releaseNs = now_ns() + static_cast<long long>(delay * 1e6);
    held.push(std::move(h));
    return 0;
}

bool enter_netns(const std::string& name) {
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kavo_impair_queue: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    if (!ok) {
        std::fprintf(stderr, "kavo_impair_queue: cannot enter %s: %s\n", name.c_str(), std::strerror(errno));
    }
    ::close(fd);
    return ok;
}

bool open_queue(Queue& q, int number) {
    q.handle = nfq_open();
    if (q.handle == nullptr) {
        std::fprintf(stderr, "kavo_impair_queue: nfq_open failed: %s\n", std::strerror(errno));
        return false;
    }
    // Older kernels want the address family bound first; newer ones ignore it.
    nfq_unbind_pf(q.handle, AF_INET);
    nfq_bind_pf(q.handle, AF_INET);
    q.queue = nfq_create_queue(q.handle, static_cast<uint16_t>(number), &on_packet, &q);
    if (q.queue == nullptr) {
        std::fprintf(stderr, "kavo_impair_queue: cannot bind queue %d: %s\n", number, std::strerror(errno));
        return false;
    }
    if (nfq_set_mode(q.queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
        std::fprintf(stderr, "kavo_impair_queue: cannot set the copy mode\n");
        return false;
    }
    nfq_set_queue_maxlen(q.queue, 16384);
    q.fd = nfq_fd(q.handle);
    int on = 1;
    ::setsockopt(q.fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof(on));
    int size = 8 << 20;
    ::setsockopt(q.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    q.raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    return true;
}

// One command line; false when it is not one.
bool take_command(std::vector<Queue>& queues, const std::string& line) {
    std::string command = line;
    int only = -1; // the queue number a `queue N` prefix names
    if (int number = -1, used = 0;
        std::sscanf(line.c_str(), "queue %d %n", &number, &used) == 1 && used > 0 && number >= 0) {
        only = number;
        command = line.substr(static_cast<size_t>(used));
        if (std::none_of(queues.begin(), queues.end(), [&](const Queue& q) { return q.number == only; })) {
            return false;
        }
    }
    char word[32] = {};
    double a = 0.0;
    double b = 0.0;
    const int n = std::sscanf(command.c_str(), "%31s %lf %lf", word, &a, &b);
    const std::string w = n >= 1 ? word : "";
    auto each = [&](auto change) {
        for (Queue& q : queues) {
            if (only < 0 || q.number == only) {
                change(q.settings);
            }
        }
    };
    if (w == "delay" && n == 3 && a >= 0.0 && b >= 0.0) {
        each([&](Settings& s) {
            s.delayMs = a;
            s.jitterMs = b;
        });
    } else if (w == "duplicate" && n == 2 && a >= 0.0 && a <= 1.0) {
        each([&](Settings& s) { s.duplicate = a; });
    } else if (w == "burst" && n == 3 && a >= 0.0 && a <= 1.0 && b >= 0.0) {
        each([&](Settings& s) {
            s.burstStart = a;
            s.burstMean = b;
        });
    } else if (w == "clear" && n == 1) {
        each([](Settings& s) { s = Settings{}; });
    } else if (w == "counts" && n == 1 && only < 0) {
        std::printf("passed %llu delayed %llu dropped %llu duplicated %llu\n", counts[0], counts[1], counts[2],
                    counts[3]);
    } else {
        return false;
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<int, std::string>> wanted;
    int number = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--queue") {
            number = std::atoi(argv[i + 1]);
        } else if (a == "--netns" && number >= 0) {
            wanted.emplace_back(number, argv[i + 1]);
            number = -1;
        } else {
            number = -2;
            break;
        }
    }
    if (wanted.empty() || number != -1 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: kavo_impair_queue --queue N --netns NAME [--queue N --netns NAME ...]\n");
        return 2;
    }
    std::vector<Queue> queues(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const bool here = wanted[i].second == "-";
        queues[i].number = wanted[i].first;
        if ((!here && !enter_netns(wanted[i].second)) || !open_queue(queues[i], wanted[i].first)) {
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string input;
    std::vector<char> buffer(1 << 16);
    bool inputOpen = true;
    while (inputOpen) {
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (const Queue& q : queues) {
            fds.push_back({q.fd, POLLIN, 0});
        }
        int timeoutMs = -1;
        if (!held.empty()) {
            const long long wait = held.top().releaseNs - now_ns();
            timeoutMs = wait <= 0 ? 0 : static_cast<int>((wait + 999999) / 1000000);
        }
        // Held packets are released to the millisecond: the poll wakes at
        // whole milliseconds, and a packet due within the next 0.2 ms goes now.
        ::poll(fds.data(), fds.size(), timeoutMs);
        for (size_t i = 0; i < queues.size(); ++i) {
            if ((fds[i + 1].revents & POLLIN) == 0) {
                continue;
            }
            for (;;) {
                const ssize_t n = ::recv(queues[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    break;
                }
                nfq_handle_packet(queues[i].handle, buffer.data(), static_cast<int>(n));
            }
        }
        const long long now = now_ns() + 200000;
        while (!held.empty() && held.top().releaseNs <= now) {
            Held h = held.top();
            held.pop();
            release(h);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[512];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
            if (n <= 0) {
                inputOpen = false;
            } else {
                input.append(chunk, static_cast<size_t>(n));
                for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                    const std::string line = input.substr(0, end);
                    input.erase(0, end + 1);
                    if (!line.empty() && !take_command(queues, line)) {
                        std::printf("error: %s\n", line.c_str());
                        std::fflush(stdout);
                    }
                }
            }
        }
    }
    while (!held.empty()) {
        Held h = held.top();
        held.pop();
        release(h);
    }
    for (Queue& q : queues) {
        nfq_destroy_queue(q.queue);
        nfq_close(q.handle);
    }
    return 0;
}
