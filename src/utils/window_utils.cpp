/*
 * Desktop services built on the platform layer: thin forwards for error texts, the console and
 * opening files, and two dialogs that run zenity as a child process. Both dialogs build an
 * argument list, wait in run_and_capture and translate the exit status into their own result.
 * ask_error_question checks native_dialog_available itself, while show_native_file_dialog goes
 * straight to starting zenity and reports a failure if that does not work.
 */
#include "utils/window_utils.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "utils/log.h"

#include <cstdlib>
#include <vector>

namespace Kavo {

void check_windows_version() {
    // Every supported Linux kernel offers what the program uses (inotify,
    // eventfd, posix_spawn); there is nothing to refuse here.
}

std::string windows_error_text(int code) {
    return platform::error_text(code);
}

void attach_parent_console() {
    (void)platform::attach_parent_console();
}

void open_with_shell(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    int error = platform::open_with_default_program(path);
    if (error != 0) {
        KAVO_LOG_WARN("Could not open %s: %s", path, platform::error_text(error).c_str());
    }
}

void show_warning_box(const char* caption, const char* text) {
    platform::show_message_box(caption, text);
}

bool native_dialog_available() {
    // The desktop's dialog is zenity on the X display.
    const char* display = std::getenv("DISPLAY");
    // Both are needed: a display to draw on and the zenity program. An empty DISPLAY counts as
    // none.
    return display != nullptr && display[0] != '\0' && platform::find_on_path("zenity");
}

namespace {

// "png,jpg;txt" -> one zenity filter per ';' group: "*.png *.jpg".
std::vector<std::string> zenity_filters(const char* filters) {
    std::vector<std::string> out;
    // Without a filter list no filter argument is made at all, not even the "All files" entry.
    if (filters == nullptr || filters[0] == '\0') {
        return out;
    }
    std::string text = filters;
    size_t start = 0;
    // For "png,jpg;txt" (11 characters) the groups are [0, 7) and [8, 11); start then becomes 12
    // and ends the loop. When the text ends in ';', the last pass sees an empty group.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string patterns;
        size_t p = start;
        while (p < end) {
            size_t comma = text.find(',', p);
            // The search does not stop at the group's end, so a comma of a later group must be cut
            // back: in "png;jpg,gif" the first group ends at 3 but the comma found is at 7.
            if (comma == std::string::npos || comma > end) {
                comma = end;
            }
            // Empty entries, as in "png,,jpg", add no pattern.
            if (comma > p) {
                patterns += (patterns.empty() ? "" : " ") + std::string("*.") + text.substr(p, comma - p);
            }
            p = comma + 1;
        }
        if (!patterns.empty()) {
            out.push_back("--file-filter=" + patterns);
        }
        start = end + 1;
    }
    // Added last, so the caller's own groups stand ahead of the catch-all.
    out.push_back("--file-filter=All files | *");
    return out;
}

} // namespace

// Runs the dialog to its end and maps the outcome: exit status 1 is a cancel, status 0 with a path
// is a choice, anything else is logged as a failure.
int show_native_file_dialog(int kind, const char* filters, const char* default_path, const char* unused,
                            std::string* out_path) {
    (void)unused;
    // The range test relies on the kinds being numbered consecutively from open to folder. A call
    // refused here leaves *out_path untouched, since it is cleared only afterwards.
    if (out_path == nullptr || kind < native_dialog_open || kind > native_dialog_folder) {
        return native_dialog_failed;
    }
    out_path->clear();
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (kind == native_dialog_save) {
        argv.emplace_back("--save");
        argv.emplace_back("--confirm-overwrite");
    } else if (kind == native_dialog_folder) {
        argv.emplace_back("--directory");
    }
    if (default_path != nullptr && default_path[0] != '\0') {
        argv.push_back(std::string("--filename=") + default_path);
    }
    // File patterns have no use when a folder is picked.
    if (kind != native_dialog_folder) {
        for (std::string& filter : zenity_filters(filters)) {
            argv.push_back(std::move(filter));
        }
    }
    int status = 0;
    std::string output;
    const int error = platform::run_and_capture(argv, &status, &output);
    if (error != 0) {
        KAVO_LOG_ERROR("The file dialog could not start: %s", platform::error_text(error).c_str());
        return native_dialog_failed;
    }
    // Must come before the check for empty output: a cancelled dialog prints no path and would
    // otherwise be logged as a failure.
    if (status == 1) {
        return native_dialog_cancelled;
    }
    // zenity ends the path with a line break. Only line ends are removed, so a name ending in a
    // space stays intact.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    if (status != 0 || output.empty()) {
        KAVO_LOG_ERROR("The file dialog failed (exit status %d)", status);
        return native_dialog_failed;
    }
    *out_path = output;
    return native_dialog_chosen;
}

QuestionAnswer ask_error_question(const char* caption, const char* text) {
    // NotAsked lets the caller tell "nobody could answer" from a real No.
    if (!native_dialog_available()) {
        return QuestionAnswer::NotAsked;
    }
    const std::vector<std::string> argv = {"zenity",
                                           "--question",
                                           "--no-markup",
                                           "--icon-name=dialog-error",
                                           std::string("--title=") + (caption != nullptr ? caption : ""),
                                           std::string("--text=") + (text != nullptr ? text : ""),
                                           "--ok-label=Yes",
                                           "--cancel-label=No"};
    int status = 0;
    std::string output;
    const int error = platform::run_and_capture(argv, &status, &output);
    if (error != 0) {
        KAVO_LOG_ERROR("The question dialog could not start: %s", platform::error_text(error).c_str());
        return QuestionAnswer::NotAsked;
    }
    if (status == 0) {
        return QuestionAnswer::Yes;
    }
    // zenity also exits with 1 when the window is closed, so closing it counts as No.
    if (status == 1) {
        return QuestionAnswer::No;
    }
    KAVO_LOG_ERROR("The question dialog failed (exit status %d)", status);
    return QuestionAnswer::NotAsked;
}

} // namespace Kavo

void open_website_with_browser(const char* url) {
    // The desktop's opener hands the whole URL, fragment included, to the
    // user's default browser.
    Kavo::open_with_shell(url);
}
