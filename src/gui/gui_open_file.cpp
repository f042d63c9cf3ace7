/*
 * Gets a path from the user and hands it back through one mutex-guarded result that the caller
 * polls. The Impl constructor picks the face: a detached thread around the desktop's dialog, or a
 * popup drawn inside draw(), and the popup can later switch to the thread. The state starts as
 * Pending, and draw() stops drawing as soon as it differs. The popup keeps its whole navigation in
 * result.path: breadcrumbs, list and text field all rewrite it, and the folder shown is worked out
 * from it again each frame. getResult() takes the answer and leaves Idle behind.
 */
#include "gui/gui_open_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <imgui.h>

#include "config/key_codes.h"
#include "gui/imgui_user.h"
#include "utils/thread.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/window_utils.h"
#include "window/window.h"

namespace Kavo {

namespace {

// Borrowed and never freed here. It is null until a host is set; a dialog made with a null host
// starts in the popup and remembers no last folder.
GuiOpenFileHost* gDefaultHost = nullptr;


const char* mode_word(GuiOpenFile::Mode mode) {
    switch (mode) {
    case GuiOpenFile::Mode::Save:
        return "Save";
    case GuiOpenFile::Mode::Open:
        return "Open";
    case GuiOpenFile::Mode::Pick:
        return "Pick";
    }
    return "Open";
}

// All four modifiers must be up, so Enter pressed together with a held modifier does not count.
// Without a window the answer is false.
bool pressed_alone(Window* window, i32 key) {
    return window != nullptr &&
           window->wasKeyPressed(key, modifier_not_held, modifier_not_held, modifier_not_held, modifier_not_held);
}

// Cuts at commas and drops empty pieces: "png,,jpg" gives "png" and "jpg", and an empty text gives
// no entries. Spaces are not trimmed.
std::vector<std::string> split_filters(const std::string& filters) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= filters.size()) {
        size_t end = filters.find(',', start);
        if (end == std::string::npos) {
            end = filters.size();
        }
        if (end > start) {
            out.push_back(filters.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The shared answer: the native dialog's thread keeps its own reference.
struct SharedResult {
    std::mutex mutex; // "GuiOpenFile::result"
    GuiOpenFileResult result;
};

} // namespace

void gui_open_file_set_default_host(GuiOpenFileHost* host) { gDefaultHost = host; }
GuiOpenFileHost* gui_open_file_default_host() { return gDefaultHost; }

std::string gui_relative_to_project(const std::string& path, const std::string& projectDirectory) {
    if (projectDirectory.empty()) {
        return path;
    }
    // Both sides are normalized first because the prefix test below compares bytes. With the
    // folder "/a/b", the file "/a/bc/x" shares the prefix but has 'c' where a '/' must stand, so
    // it comes back unchanged. So does "/a/b" itself, being no longer than the folder.
    const std::string folder = normalize_path(projectDirectory.c_str());
    const std::string file = normalize_path(path.c_str());
    // Inside the folder only when every component of the folder matches.
    if (folder.empty() || file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0 ||
        (file[folder.size()] != '/' && folder.back() != '/')) {
        return path;
    }
    std::string relative;
    if (!relative_path(folder, file, relative)) {
        return path;
    }
    return relative;
}

// Replaces the path by its parent until a test succeeds: if only "/a" exists, "/a/b/new.txt" goes
// to "/a/b", then "/a", and returns "/a/". After the tenth failed test the last parent is returned
// untested, so callers can't take its existence for granted.
std::string nearest_existing_directory(const std::string& path) {
    std::string current = normalize_path(from_windows_path(path).c_str());
    for (int step = 0; step < 10; ++step) {
        if (is_directory(current.empty() ? "." : current)) {
            break;
        }
        std::string parent = path_directory(current);
        current = normalize_path(parent.c_str());
    }
    if (!current.empty() && current.back() == '/') {
        return current;
    }
    return current + "/";
}

int run_native_file_dialog(GuiOpenFile::Mode mode, const std::string& filters, const std::string& startPath,
                           std::string* out) {
    const int kind = mode == GuiOpenFile::Mode::Save   ? native_dialog_save
                     : mode == GuiOpenFile::Mode::Pick ? native_dialog_folder
                                                       : native_dialog_open;
    // An empty filter list or start path is passed on as a null pointer instead of an empty text.
    return show_native_file_dialog(kind, filters.empty() ? nullptr : filters.c_str(),
                                   startPath.empty() ? nullptr : startPath.c_str(), nullptr, out);
}

class GuiOpenFile::Impl {
public:
    // Borrowed and possibly null, so each use tests it first. The native dialog's thread never
    // touches it; it gets copies of what it needs.
    GuiOpenFileHost* host = nullptr;
    Mode mode = Mode::Open;
    std::string filters;
    std::shared_ptr<SharedResult> shared = std::make_shared<SharedResult>();
    std::string title;
    bool useModal = false;
    // Asks drawModal for one OpenPopup call. That call sets applyGeometry, which places the window
    // one frame later.
    bool openRequested = false;
    bool applyGeometry = false;
    // While false, the list hides folders whose name starts with a dot and files whose extension
    // is not among the filters.
    bool showAll = false;
    std::string tag;

    Impl(GuiOpenFileHost* host, Mode mode, std::string filters, std::string title, const std::string& startPath)
        : host(host), mode(mode), filters(std::move(filters)), title(std::move(title)) {
        shared->result.state = GuiOpenFileResult::Pending;
        shared->result.path = startPath;
        Window* window = host != nullptr ? host->getWindow() : nullptr;
        const bool exclusive = window != nullptr && window->isExclusiveFullscreen();
        const bool remote = host != nullptr && host->isConfiguratorConnected();
        const bool native = host != nullptr && host->nativeDialogAvailable();
        if (native && !exclusive && !remote) {
            initNativeDialog();
            return;
        }
        std::string& path = shared->result.path;
        // Only the popup fills in an empty start path: first with the host's last folder, then
        // with the home folder, which is stored as the new last folder. The native branch above
        // has returned by now and passes its start path on as given.
        if (path.empty() && host != nullptr) {
            path = host->getLastFilePath();
        }
        if (path.empty()) {
            path = get_home_dir();
            if (host != nullptr) {
                host->setLastFilePath(path);
            }
        }
        useModal = true;
        openRequested = true;
    }

    // Runs the desktop's dialog on a thread of its own; the answer lands in
    // the shared result, which outlives this object when need be.
    void initNativeDialog() {
        // Runs from the constructor or from drawModal, where draw() already holds the mutex.
        // std::mutex is not recursive, so nothing in this method's own body may lock it; the new
        // thread does so only after its dialog has closed.
        std::shared_ptr<SharedResult> result = shared;
        const std::string projectDir = host != nullptr ? host->getProjectDirectory() : std::string();
        const std::string startPath = shared->result.path;
        // The thread is detached and may outlive this object, so the lambda captures copies and
        // neither `this` nor `host`. It locks after the blocking call; a lock held during it would
        // stall draw() for as long as the dialog is open.
        std::thread([result, filters = filters, mode = mode, projectDir, startPath] {
            set_thread_info("File dialog", thread_role_other);
            std::string chosen;
            const int outcome = run_native_file_dialog(mode, filters, startPath, &chosen);
            std::lock_guard<std::mutex> lock(result->mutex);
            if (outcome == native_dialog_chosen) {
                result->result.state = GuiOpenFileResult::Accepted;
                result->result.path = from_windows_path(chosen);
                result->result.relativePath = gui_relative_to_project(result->result.path, projectDir);
            } else if (outcome == native_dialog_cancelled) {
                result->result.state = GuiOpenFileResult::Cancelled;
            } else {
                // A failed dialog ends as Idle with an empty path, so a caller waiting for
                // Accepted sees no answer and no longer finds the dialog Pending.
                result->result.state = GuiOpenFileResult::Idle;
                result->result.path.clear();
            }
        }).detach();
    }

    // Decides in each popup frame whether "Ok" is live. In Save mode "/a/" fails until a name is
    // typed behind the slash; "/a/new.txt" then passes whether or not the file exists already.
    bool okAllowed(const std::string& path) const {
        switch (mode) {
        case Mode::Save:
            // A name to save to: not empty and not a folder.
            return !path.empty() && path.back() != '/' && !is_directory(path);
        case Mode::Open:
            return is_file(path);
        case Mode::Pick:
            return is_directory(path);
        }
        return false;
    }

    // Called with the mutex held by draw(). The host is given the folder, not the file, so the
    // next popup without a start path opens there.
    void accept(GuiOpenFileResult& result) {
        ImGui::CloseCurrentPopup();
        result.state = GuiOpenFileResult::Accepted;
        if (host != nullptr) {
            host->setLastFilePath(path_directory(result.path));
        }
        result.relativePath =
            gui_relative_to_project(result.path, host != nullptr ? host->getProjectDirectory() : std::string());
    }

    // For "/home/u/" this draws "/", "home" and "u". `prefix` grows by one part per round, so a
    // click on "home" sets the path to "/home/". The list still shows `directory` in this frame
    // and follows in the next.
    void drawBreadcrumbs(GuiOpenFileResult& result, const std::string& directory) {
        const bool rooted = !result.path.empty() && result.path[0] == '/';
        bool first = true;
        if (rooted) {
            if (ImGui::Button("/")) {
                result.path = "/";
            }
            first = false;
        }
        std::string prefix = rooted ? "/" : "";
        size_t start = 0;
        int index = 0;
        while (start < directory.size()) {
            size_t end = directory.find('/', start);
            if (end == std::string::npos) {
                end = directory.size();
            }
            const std::string part = directory.substr(start, end - start);
            start = end + 1;
            if (part.empty()) {
                continue;
            }
            prefix += part + "/";
            if (!first) {
                ImGui::SameLine();
            }
            first = false;
            // The running index serves as id, so two parts with the same name, as in "/a/b/a/",
            // stay separate buttons.
            ImGui::PushID(index++);
            if (ImGui::Button(part.c_str())) {
                result.path = prefix;
            }
            ImGui::PopID();
        }
    }

    bool drawList(GuiOpenFileResult& result, const std::string& directory) {
        bool doubleClicked = false;
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Leaves 56 pixels under the list for the path field and the row of buttons.
        ImGui::BeginChild("##FileDialog_FileList", ImVec2(avail.x, avail.y - 56), false);
        std::vector<std::string> entries = list_directory(directory.c_str(), true);
        for (std::string& entry : entries) {
            // The leading space marks a folder through the sort. It orders before letters, digits
            // and '/', so folders come first, and the loop below strips it again.
            if (is_directory(entry)) {
                entry.insert(entry.begin(), ' ');
            }
        }
        std::sort(entries.begin(), entries.end());
        const std::vector<std::string> accepted = split_filters(filters);
        for (const std::string& marked : entries) {
            const bool folder = !marked.empty() && marked[0] == ' ';
            const std::string entry = folder ? marked.substr(1) : marked;
            const std::string name = path_file_name(entry);
            if (name.empty() || name == "." || name == "..") {
                continue;
            }
            Vec4 color;
            std::string label = name;
            if (folder) {
                if (name[0] == '.') {
                    if (!showAll) {
                        continue;
                    }
                    color = color_accent_muted();
                } else {
                    color = color_accent();
                }
                label += "/";
            } else {
                const std::string extension = path_extension(entry);
                // An exact comparison, so filters must be spelled the way path_extension returns
                // an extension. In Pick mode the filter list is empty, which hides all files until
                // "Show all" is ticked.
                if (std::find(accepted.begin(), accepted.end(), extension) != accepted.end()) {
                    color = color_text();
                } else {
                    if (!showAll) {
                        continue;
                    }
                    color = color_grey();
                }
            }
            ImGui::PushStyleColor(ImGuiCol_Text, im(color));
            const bool selected = entry == result.path || (folder && entry + "/" == result.path);
            if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                // The next frame derives its folder from this path, so a single click on a folder
                // already enters it. The trailing slash keeps okAllowed from taking the folder as
                // a file name in Save mode.
                result.path = folder ? entry + "/" : entry;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    doubleClicked = true;
                }
            }
            ImGui::PopStyleColor();
        }
        ImGui::EndChild();
        return doubleClicked;
    }

    void drawModal(GuiOpenFileResult& result) {
        // Tested before openRequested, so the flag set there takes effect one frame after
        // OpenPopup. It acts for a single frame; after that the user can move the window.
        if (applyGeometry) {
            ImGui::SetNextWindowPos(ImVec2(420, 40), ImGuiCond_Always, ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(640, 480), ImGuiCond_Always);
            applyGeometry = false;
        }
        if (openRequested) {
            ImGui::OpenPopup(title.c_str());
            openRequested = false;
            applyGeometry = true;
        }
        if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_NoResize)) {
            return;
        }
        Window* window = host != nullptr ? host->getWindow() : nullptr;
        // Worked out anew each frame: while the user types "/a/b/ne", the list keeps showing
        // "/a/b/" if that folder exists.
        const std::string directory = nearest_existing_directory(result.path);
        drawBreadcrumbs(result, directory);
        bool doubleClicked = drawList(result, directory);

        ImGui::PushID("FileDialogImGuiModal");
        ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
        // InputText edits a fixed buffer, so the path is copied in and back each frame and is
        // limited to 4095 bytes here.
        char buffer[4096];
        std::snprintf(buffer, sizeof(buffer), "%s", result.path.c_str());
        ImGui::InputText("##FileDialogImGuiModal", buffer, sizeof(buffer));
        KavoProbeItem("FileDialog/Path");
        result.path = buffer;
        ImGui::PopItemWidth();
        ImGui::PopID();

        const bool remote = host != nullptr && host->isConfiguratorConnected();
        const bool okAllowedNow = okAllowed(result.path);
        // A double click on a folder in Open mode navigates (the path now
        // names the folder, which Open does not accept).
        if (ImGui::Button("Cancel") || pressed_alone(window, key_code(Key::key_escape))) {
            ImGui::CloseCurrentPopup();
            result.state = GuiOpenFileResult::Cancelled;
        } else {
            bool native = false;
            if (!remote) {
                ImGui::SameLine();
                native = ImGui::Button("Native Dialog");
            }
            ImGui::SameLine();
            bool ok = false;
            if (okAllowedNow) {
                ok = ImGui::Button("Ok");
                KavoProbeItem("FileDialog/Ok");
            } else {
                KavoInactiveButton("Ok");
                doubleClicked = false;
            }
            // The state stays Pending, so draw() goes on with its text line until the thread
            // stores an answer. The path reached in the popup becomes the native dialog's start
            // path.
            if (native) {
                ImGui::CloseCurrentPopup();
                useModal = false;
                initNativeDialog();
            } else if (okAllowedNow && (ok || doubleClicked || pressed_alone(window, key_code(Key::key_enter)))) {
                accept(result);
            }
        }
        // Without 105 pixels of room to the right of the buttons, the check box is left out for
        // this frame.
        if (KavoSameLineFromRight(105)) {
            ImGui::TextColored(im(color_text()), "Show all");
            ImGui::SameLine();
            ImGui::Checkbox("##SHOW_ALL", &showAll);
        }
        ImGui::EndPopup();
    }
};

GuiOpenFile GuiOpenFile::New::open(GuiOpenFileHost* host, const std::string& filters, const std::string& title,
                                   const std::string& startPath) {
    GuiOpenFile dialog;
    // Constructing Impl already starts the dialog: with the native face its thread has been
    // launched before the handle is returned.
    dialog.impl = std::make_unique<Impl>(host, Mode::Open, filters, title, startPath);
    return dialog;
}

GuiOpenFile GuiOpenFile::New::create(GuiOpenFileHost* host, const std::string& filters, const std::string& title,
                                     const std::string& startPath) {
    GuiOpenFile dialog;
    dialog.impl = std::make_unique<Impl>(host, Mode::Save, filters, title, startPath);
    return dialog;
}

GuiOpenFile GuiOpenFile::New::pickFolder(GuiOpenFileHost* host, const std::string& title,
                                         const std::string& startPath) {
    GuiOpenFile dialog;
    dialog.impl = std::make_unique<Impl>(host, Mode::Pick, "", title, startPath);
    return dialog;
}

GuiOpenFile::GuiOpenFile() = default;
GuiOpenFile::~GuiOpenFile() = default;
GuiOpenFile::GuiOpenFile(GuiOpenFile&&) noexcept = default;
GuiOpenFile& GuiOpenFile::operator=(GuiOpenFile&&) noexcept = default;

u32 GuiOpenFile::draw() {
    // Held while the popup is drawn too, so the Impl methods take the result by reference and must
    // not lock again. The handle must not be empty, since impl is used without a test.
    std::lock_guard<std::mutex> lock(impl->shared->mutex);
    GuiOpenFileResult& result = impl->shared->result;
    // A finished answer draws nothing and is reported by each call until getResult() takes it.
    if (result.state != GuiOpenFileResult::Pending) {
        return result.state;
    }
    if (!impl->useModal) {
        ImGui::Text("%s dialog active (use alt+tab to find it)", mode_word(impl->mode));
    } else {
        impl->drawModal(result);
    }
    return result.state;
}

GuiOpenFileResult GuiOpenFile::getResult() {
    // One lock covers both the copy and the reset, so an answer from the native thread can't land
    // between the two and be lost.
    std::lock_guard<std::mutex> lock(impl->shared->mutex);
    GuiOpenFileResult copy = impl->shared->result;
    impl->shared->result.state = GuiOpenFileResult::Idle;
    return copy;
}

u32 GuiOpenFile::getState() const {
    std::lock_guard<std::mutex> lock(impl->shared->mutex);
    return impl->shared->result.state;
}

void GuiOpenFile::reopen() { impl->openRequested = true; }
std::string GuiOpenFile::getTag() const { return impl->tag; }
void GuiOpenFile::setTag(const std::string& tag) { impl->tag = tag; }
bool GuiOpenFile::usesModal() const { return impl->useModal; }
GuiOpenFile::Mode GuiOpenFile::getMode() const { return impl->mode; }

} // namespace Kavo
