#pragma once
// The program's command line: Kavo::CommandLineSwitches and its parser.
//
// Words are compared whole and case-sensitively; there are no "=value" forms
// and unknown words are ignored without a message. A switch that lacks its
// values prints one line and parsing goes on.

#include <string>
#include <utility>
#include <vector>

#include "utils/application_type.h"

namespace Kavo {

struct CommandLineSwitches {
    bool headless = false;          // --headless: no native window, no message boxes
    bool windowless = false;        // --windowless: hidden window
    bool configurator = false;      // --configurator: start the configurator server
    bool multipleZirodavas = false; // --multiple-streamers: allow several instances
    bool player = false;            // --player: the operator's player; plug-ins see the player application
    std::string project;            // --project <path>; the last one wins
    std::vector<std::pair<std::string, std::string>> pluginParams; // --plugin-param <key> <val>, in order
};

// Fills *switches from args (args[0], the program path, is examined like any
// other word). True when the program shall go on; false when it shall end
// now with *exitCode (help and version texts were printed to standard output).
bool parse_command_line(ApplicationType type, const std::vector<std::string>& args,
                        CommandLineSwitches* switches, int* exitCode);

// The argument words the recognised switches take (values are not skipped,
// so a value that equals a switch name counts too): 1 per flag, 3 per
// --plugin-param, 2 per --project. Used to find a project path given without
// --project right after the switches.
int count_switch_arguments(const std::vector<std::string>& args);

// The start-up project: --project, else the word right after the switches;
// empty when neither is given.
std::string startup_project_argument(const CommandLineSwitches& switches, const std::vector<std::string>& args);

// The engine works from the program's folder, so a start-up project named
// relative to the folder the program was started from (launchDirectory) is
// made absolute, and kept in switches->project, before the engine starts.
void resolve_startup_project(CommandLineSwitches* switches, const std::vector<std::string>& args,
                             const std::string& launchDirectory);

// The help text of the application type, as printed by --help.
std::string command_line_help_text(ApplicationType type);

// Process arguments as the program sees them: every byte '\' becomes '/'.
// False when an argument is not valid UTF-8; *badIndex then names it.
bool normalize_process_arguments(int argc, const char* const* argv, std::vector<std::string>* out,
                                 int* badIndex);

} // namespace Kavo
