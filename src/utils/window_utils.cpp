#include "utils/window_utils.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "utils/log.h"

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
    // No dialog toolkit is linked on this system; the GUI's own file dialog is used.
    return false;
}

int show_native_file_dialog(int kind, const char* filters, const char* default_path, const char* unused,
                            std::string* out_path) {
    (void)filters;
    (void)default_path;
    (void)unused;
    if (out_path == nullptr || kind < native_dialog_open || kind > native_dialog_folder) {
        return native_dialog_failed;
    }
    out_path->clear();
    return native_dialog_failed;
}

} // namespace Kavo

void open_website_with_browser(const char* url) {
    // The desktop's opener hands the whole URL, fragment included, to the
    // user's default browser.
    Kavo::open_with_shell(url);
}
