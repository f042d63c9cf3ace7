#pragma once
// Exit statuses of the program. A clean quit (window, GUI or SIGINT/SIGTERM
// with an orderly shutdown) is 0; every failure ends with its own non-zero
// status so that scripts and supervisors can tell them apart.

namespace Kavo {

enum ExitCode : int {
    kExitClean = 0,
    kExitEngineCreationFailed = 1,  // also a refused GPU or a GL loader failure
    kExitBadArgument = 2,           // an argument that is not valid UTF-8
    kExitSecondInstance = 3,        // another instance holds the lock
    kExitShutdownWatchdog = 4,      // shutdown still running 5 s after a quit signal
    kExitNoDisplay = 5,             // a window was needed but no display exists
    kExitWindowLibraryFailed = 6,   // the window library could not start
    kExitLinkPortTaken = 7,         // a link cannot bind: another program holds its port
};

} // namespace Kavo
