/*
 * Starts helper programs with posix_spawnp and collects their exit status with waitpid. The run
 * functions all reach spawn, and the two that exchange data with the child go through
 * spawn_with_pipe first. Those two finish with the pipe and close it before they wait, since a
 * child blocked on its pipe would never exit. run_detached leaves the waiting to a thread of its
 * own. The remaining functions look up programs and count processors.
 */
#include "platform/process.h"

#include "platform/thread_name.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace Kavo::platform {

namespace {

// Returns the error number that posix_spawnp hands back directly; errno is not consulted. The
// pointers in args refer to argv's own strings, so argv must stay unchanged during the call.
int spawn(const std::vector<std::string>& argv, pid_t* pid, const posix_spawn_file_actions_t* actions = nullptr) {
    if (argv.empty() || argv[0].empty()) {
        return EINVAL;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return ::posix_spawnp(pid, args[0], actions, nullptr, args.data(), environ);
}

// Blocks until the child ends. An exit code of 3 is reported as 3, an end by SIGKILL (9) as 137. A
// null exit_status still reaps the child.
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

// Starts argv with one end of a new pipe as its descriptor childFd (the read
// end for its input, the write end for its output); *ours receives the other end.
int spawn_with_pipe(const std::vector<std::string>& argv, int childFd, pid_t* pid, int* ours) {
    if (argv.empty() || argv[0].empty()) {
        return EINVAL;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would delay end of file for the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    const bool childReads = childFd == STDIN_FILENO;
    const int theirs = childReads ? fds[0] : fds[1];
    *ours = childReads ? fds[1] : fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made in the child does not inherit close-on-exec, so childFd survives into the
    // new program while the original ends are closed.
    posix_spawn_file_actions_adddup2(&actions, theirs, childFd);
    const int error = spawn(argv, pid, &actions);
    // The child has its own copy by now, so this process drops its copy of the child's end. If it
    // kept a write end open, run_and_capture would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (error != 0) {
        ::close(*ours);
    }
    return error;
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
    // pid is captured by value because this function returns while the thread is still waiting.
    std::thread([pid] {
        set_current_thread_os_name("Process reaper");
        wait_for(pid, nullptr);
    }).detach();
    return 0;
}

int run_and_capture(const std::vector<std::string>& argv, int* exit_status, std::string* output) {
    pid_t pid = 0;
    int readEnd = -1;
    const int error = spawn_with_pipe(argv, STDOUT_FILENO, &pid, &readEnd);
    if (error != 0) {
        return error;
    }
    output->clear();
    char buffer[4096];
    // Reads until every holder of the write end has closed it, which includes programs the child
    // started with the same output.
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof(buffer));
        if (n > 0) {
            output->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A read error also ends the loop: the output so far is kept and the exit status is
            // still collected.
            break;
        }
    }
    ::close(readEnd);
    return wait_for(pid, exit_status);
}

int run_with_input(const std::vector<std::string>& argv, const std::string& input, int* exit_status) {
    pid_t pid = 0;
    int writeEnd = -1;
    const int error = spawn_with_pipe(argv, STDIN_FILENO, &pid, &writeEnd);
    if (error != 0) {
        return error;
    }
    // A reader that goes away early raises SIGPIPE on this thread: keep it
    // blocked while writing and take a pending one before unblocking.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(writeEnd, input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A child that stopped reading shows up here as EPIPE. The rest of the input is
            // dropped and the result is still the child's exit status.
            break;
        }
    }
    ::close(writeEnd);
    const timespec noWait{0, 0};
    // The zero timeout makes this return at once when no SIGPIPE is pending.
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return wait_for(pid, exit_status);
}

bool find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    std::string rest = path;
    size_t start = 0;
    // The test is <= so that an empty last entry counts: for "/bin:" the second round starts at 5,
    // the string's length, and looks in ".", as an empty PATH entry means the current folder.
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string folder = end > start ? rest.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // Folders can carry execute permission too, so the regular-file test is needed beside
        // X_OK.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

int open_with_default_program(const std::string& target) {
    std::string argument = (!target.empty() && target[0] == '-') ? "./" + target : target;
    return run_detached({"xdg-open", argument});
}

int usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This call fails when the kernel's mask is wider than cpu_set_t (1024 processors in glibc);
    // the count of online processors then serves instead.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace Kavo::platform
