#pragma once
// Small desktop services of the core: the system check at start, error texts,
// the parent console, opening files and web pages with the desktop's default
// programs, a warning notice and the native file dialog entry points.
// Each call blocks only its calling thread.

#include <string>

namespace Kavo {

// Native file dialog kinds and results.
enum NativeDialogKind : int { native_dialog_open = 0, native_dialog_save = 1, native_dialog_folder = 2 };
enum NativeDialogResult : int {
    native_dialog_chosen = 0,
    native_dialog_cancelled = 1,
    native_dialog_failed = 2
};

// Checks once at start that the system can run the program; warns and goes
// on otherwise. Never ends the program.
void check_windows_version();
// The system's text for an error code, without surrounding whitespace.
std::string windows_error_text(int code);
// Makes the standard streams usable when started from a terminal (first thing in main).
void attach_parent_console();
// Opens a file, folder or URL with the program associated with it. Not waited for; failures are logged.
void open_with_shell(const char* path);
// A warning for the user; returns when it was shown.
void show_warning_box(const char* caption, const char* text);
// Whether show_native_file_dialog can show a dialog on this system.
bool native_dialog_available();
// A modal Yes/No question with an error icon, on the desktop's dialog
// (blocks the calling thread until answered). Texts are shown as they
// stand, never read as markup.
enum class QuestionAnswer : int { Yes, No, NotAsked };
QuestionAnswer ask_error_question(const char* caption, const char* text);
// kind: NativeDialogKind. filters: "png,jpg;txt" style filter list. On
// native_dialog_chosen *out_path holds the chosen path; it is cleared first.
int show_native_file_dialog(int kind, const char* filters, const char* default_path, const char* unused,
                            std::string* out_path);

} // namespace Kavo

// Opens a web page in the default browser; a fragment after '#' is kept.
void open_website_with_browser(const char* url);
