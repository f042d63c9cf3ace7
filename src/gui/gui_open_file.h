#pragma once
// Kavo::GuiOpenFile: asks the user for a file to open, a name to save to or a
// folder. Two faces: the desktop's own dialog (zenity, run on a thread of its
// own while the render thread keeps drawing), used when there is a display
// and neither an exclusive full-screen window nor a configurator client is in
// the way; otherwise a modal drawn with Dear ImGui (breadcrumbs, a sorted
// list, a path field, "Cancel" / "Native Dialog" / "Ok").
//
// The caller owns the handle, calls draw() once per frame while it wants an
// answer and takes it with getResult() when draw() returns Accepted.
// Render thread only; the native dialog's thread meets it only in the
// shared, mutex-guarded result.

#include <memory>
#include <string>

#include "utils/types.h"

namespace Kavo {

class Window;

// What the dialog asks of the program (the GUI manager provides it).
class GuiOpenFileHost {
public:
    virtual ~GuiOpenFileHost() = default;
    virtual Window* getWindow() = 0; // may be null
    virtual bool isConfiguratorConnected() = 0;
    virtual std::string getLastFilePath() = 0;
    virtual void setLastFilePath(const std::string& path) = 0;
    // Folder of the open project ("" without one).
    virtual std::string getProjectDirectory() = 0;
    // Whether the desktop's dialog may be used at all.
    virtual bool nativeDialogAvailable() = 0;
};

// The host the widget set's pickers make their dialogs with (set by the GUI manager).
void gui_open_file_set_default_host(GuiOpenFileHost* host);
GuiOpenFileHost* gui_open_file_default_host();

struct GuiOpenFileResult {
    enum : u32 { Pending = 0, Accepted = 1, Cancelled = 2, Idle = 3 };
    u32 state = Pending;
    std::string path;
    std::string relativePath;
};

// path relative to the project folder when it lies inside it (whole path
// components compared), else path unchanged.
std::string gui_relative_to_project(const std::string& path, const std::string& projectDirectory);
// The nearest existing folder of a path, ending in "/" (at most 10 steps up).
std::string nearest_existing_directory(const std::string& path);

class GuiOpenFile {
public:
    enum class Mode : i32 { Save = 0, Open = 1, Pick = 2 };

    struct New {
        static GuiOpenFile open(GuiOpenFileHost* host, const std::string& filters, const std::string& title,
                                const std::string& startPath);
        static GuiOpenFile create(GuiOpenFileHost* host, const std::string& filters, const std::string& title,
                                  const std::string& startPath);
        static GuiOpenFile pickFolder(GuiOpenFileHost* host, const std::string& title, const std::string& startPath);
    };

    GuiOpenFile();
    ~GuiOpenFile();
    GuiOpenFile(GuiOpenFile&&) noexcept;
    GuiOpenFile& operator=(GuiOpenFile&&) noexcept;
    GuiOpenFile(const GuiOpenFile&) = delete;
    GuiOpenFile& operator=(const GuiOpenFile&) = delete;
    explicit operator bool() const { return impl != nullptr; }

    // Draws the active face; the result's state at the end of the call.
    u32 draw();
    // Copies the result and moves the shared state to Idle.
    GuiOpenFileResult getResult();
    // The answer's state without drawing or taking it.
    u32 getState() const;
    void reopen();
    std::string getTag() const;
    void setTag(const std::string& tag);
    bool usesModal() const;
    Mode getMode() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

// Runs the desktop's dialog and blocks until it closes (any thread but the
// render thread): 0 chosen (*out set), 1 cancelled, 2 failed (logged).
int run_native_file_dialog(GuiOpenFile::Mode mode, const std::string& filters, const std::string& startPath,
                           std::string* out);

} // namespace Kavo
