#include "platform/process.h"

#include "platform/thread_name.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace Kavo::platform {

namespace {

int spawn(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) {
        return EINVAL;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return ::posix_spawnp(pid, args[0], nullptr, nullptr, args.data(), environ);
}

int wait_for(pid_t pid, int* exit_status) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) {
            break;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
    if (exit_status != nullptr) {
        *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return 0;
}

} // namespace

int run_and_wait(const std::vector<std::string>& argv, int* exit_status) {
    pid_t pid = 0;
    int error = spawn(argv, &pid);
    if (error != 0) {
        return error;
    }
    return wait_for(pid, exit_status);
}

int run_detached(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    int error = spawn(argv, &pid);
    if (error != 0) {
        return error;
    }
    std::thread([pid] {
        set_current_thread_os_name("Process reaper");
        wait_for(pid, nullptr);
    }).detach();
    return 0;
}

int open_with_default_program(const std::string& target) {
    std::string argument = (!target.empty() && target[0] == '-') ? "./" + target : target;
    return run_detached({"xdg-open", argument});
}

} // namespace Kavo::platform
