#pragma once
// A private network namespace for tests that need adapters besides loopback
// (broadcast discovery, multicast on a real interface): the calling thread,
// and every thread it starts afterwards, moves into a new namespace holding
// loopback and one veth pair whose two ends carry 192.0.2.1/24 and
// 192.0.2.2/24. Nothing sent there leaves the namespace.
//
// Enter it before the test starts any thread. Needs root, or unprivileged
// user namespaces; enter() returns a reason to skip where neither works.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Kavo::test {

class NetNamespace {
public:
    static constexpr const char* kAddressA = "192.0.2.1";
    static constexpr const char* kAddressB = "192.0.2.2";

    // Empty on success, else why the namespace could not be made.
    static std::string enter() {
        if (unshare(CLONE_NEWNET) != 0) {
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
                return std::string("no network namespace: ") + std::strerror(errno);
            }
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        const char* steps[] = {
            "ip link set lo up",
            "ip link add kavo_va type veth peer name kavo_vb",
            "ip addr add 192.0.2.1/24 dev kavo_va",
            "ip addr add 192.0.2.2/24 dev kavo_vb",
            "ip link set kavo_va up",
            "ip link set kavo_vb up",
        };
        for (const char* step : steps) {
            const std::string command = std::string(step) + " 2>/dev/null";
            if (std::system(command.c_str()) != 0) {
                return std::string("network namespace set-up failed at: ") + step;
            }
        }
        return {};
    }

private:
    static void write_file(const char* path, const std::string& text) {
        const int fd = open(path, O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
};

} // namespace Kavo::test
