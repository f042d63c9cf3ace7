#include "engine/command_line.h"

#include <cstdio>
#include <cstring>

#include "utils/build_info.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

static const char* help_application_name(ApplicationType type) {
    switch (type) {
    case ApplicationType::vr_viewer:
        return "KavoVR";
    case ApplicationType::zirodava:
        return "Kavo Zirodava";
    }
    return "";
}

std::string command_line_help_text(ApplicationType type) {
    std::string text = string_format("%s\n", help_application_name(type));
    if (type == ApplicationType::zirodava) {
        text += string_format("Flags: \n\t%-30s Runs in headless mode (Linux only)\n\t%-30s Runs with the Zirodava "
                              "Configurator server enabled\n\t%-30s Runs in windowless mode\n\t%-30s Allow multiple "
                              "Zirodavas to run simultaneously\n\t%-30s Runs as the player (plug-ins see the player "
                              "application)\n",
                              "--headless", "--configurator", "--windowless", "--multiple-streamers", "--player");
    } else if (type == ApplicationType::vr_viewer) {
        text += string_format("\t%-30s Runs in windowless mode\n", "--windowless");
    }
    text += string_format("\t%-30s Prints version information\n", "--version");
    text += string_format("\t%-30s Makes value accessible from plugin\n", "--plugin-param [key] [val]");
    text += string_format("\t%-30s Path to project file to load\n", "--project [path]");
    return text;
}

bool parse_command_line(ApplicationType type, const std::vector<std::string>& args,
                        CommandLineSwitches* switches, int* exitCode) {
    (void)exitCode; // help and version end with the caller's value (0)
    const size_t n = args.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& word = args[i];
        if (word == "--help") {
            std::fputs(command_line_help_text(type).c_str(), stdout);
            return false;
        }
        if (word == "--version") {
            std::printf("Version: %s\nGitHash: %s\n", build_version(), build_git_hash());
            return false;
        }
        if (word == "--headless") {
            // Honoured on this platform: no native window and no message boxes.
            switches->headless = true;
        } else if (word == "--configurator") {
            switches->configurator = true;
        } else if (word == "--windowless") {
            switches->windowless = true;
        } else if (word == "--multiple-streamers") {
            switches->multipleZirodavas = true;
        } else if (word == "--player") {
            switches->player = true;
        } else if (word == "--plugin-param") {
            if (i + 2 < n) {
                switches->pluginParams.emplace_back(args[i + 1], args[i + 2]);
                i += 2;
            } else {
                std::printf("--plugin-param requires two arguments\n");
            }
        } else if (word == "--project") {
            if (i + 1 < n) {
                switches->project = args[i + 1];
                i += 1;
            } else {
                std::printf("--project requires a path argument\n");
            }
        }
    }
    return true;
}

int count_switch_arguments(const std::vector<std::string>& args) {
    int count = 0;
    for (const std::string& word : args) {
        if (word == "--headless" || word == "--configurator" || word == "--windowless" ||
            word == "--multiple-streamers" || word == "--player") {
            count += 1;
        } else if (word == "--plugin-param") {
            count += 3;
        } else if (word == "--project") {
            count += 2;
        }
    }
    return count;
}

std::string startup_project_argument(const CommandLineSwitches& switches, const std::vector<std::string>& args) {
    if (!switches.project.empty()) {
        return switches.project;
    }
    const int n = static_cast<int>(args.size());
    const int k = count_switch_arguments(args);
    if (n - k > 1) {
        return args[static_cast<size_t>(k + 1)];
    }
    return std::string();
}

void resolve_startup_project(CommandLineSwitches* switches, const std::vector<std::string>& args,
                             const std::string& launchDirectory) {
    const std::string project = startup_project_argument(*switches, args);
    if (!project.empty()) {
        switches->project = path_join(project, launchDirectory);
    }
}

bool normalize_process_arguments(int argc, const char* const* argv, std::vector<std::string>* out,
                                 int* badIndex) {
    out->clear();
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        const size_t length = std::strlen(arg);
        if (!path::is_valid_utf8(arg, length)) {
            *badIndex = i;
            return false;
        }
        std::string word(arg, length);
        for (char& c : word) {
            if (c == '\\') {
                c = '/';
            }
        }
        out->push_back(std::move(word));
    }
    return true;
}

} // namespace Kavo
