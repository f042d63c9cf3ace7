#pragma once
// Starting helper programs. Arguments always travel as a vector straight to
// the new process; nothing is ever interpreted by a shell.

#include <string>
#include <vector>

namespace Kavo::platform {

// Starts argv[0] (searched on PATH) and waits for it. *exit_status receives its
// exit code (128 + signal number when a signal ended it). 0 or errno.
int run_and_wait(const std::vector<std::string>& argv, int* exit_status);
// Starts argv[0] (searched on PATH) without waiting; a background thread reaps
// it so that no zombie remains. 0 when it started, else errno.
int run_detached(const std::vector<std::string>& argv);
// Like run_and_wait, and also collects what the program writes to its
// standard output into *output (replaced). 0 or errno.
int run_and_capture(const std::vector<std::string>& argv, int* exit_status, std::string* output);
// Like run_and_wait, with `input` written to the program's standard input,
// which is then closed. A program that exits before reading everything ends
// the write quietly (no SIGPIPE reaches the process). 0 or errno.
int run_with_input(const std::vector<std::string>& argv, const std::string& input, int* exit_status);
// Whether an executable of that name is found on PATH.
bool find_on_path(const std::string& name);

// Processors this process may run on (its affinity mask; all online
// processors when the mask cannot be read). At least 1.
int usable_processor_count();

// Opens a file, folder or URL with the desktop's default program (xdg-open).
// A target that starts with '-' is passed as "./-..." so it can never be read
// as an option. Returns without waiting; 0 when the opener started.
int open_with_default_program(const std::string& target);

} // namespace Kavo::platform
