// kavo_crash_handler_server <socket name> <application name>
// Started by the program next to itself; see crash_server.h.
#include <cstdio>

#include "crash_handler/server/crash_server.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavo_crash_handler_server <socket name> <application name>\n");
        return 2;
    }
    return kavo_crash_handler::server::run_server(argv[1], argv[2]);
}
