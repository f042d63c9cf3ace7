#pragma once
// Kavo::GuiConsole: the most recent log lines of the process (at most 5001),
// shown in the GUI in a monospaced font, coloured by level, with a counter
// for a message that repeated, click-to-copy per line, "copy all" and
// "Clear". The logger feeds it from any thread through its LogConsole hook;
// drawing runs on the render thread. Needs the ImGui context at creation.

#include <deque>
#include <memory>
#include <string>

#include "utils/log.h"
#include "utils/types.h"

struct ImFont;

namespace Kavo {

class Window;

class GuiConsole : public LogConsole {
public:
    struct Line {
        std::string text;
        std::string time;
        i32 count = 0;
        i32 level = 0; // 0 normal, 1 warning, 2 error
    };
    static constexpr size_t kMaxLines = 5001;

    struct New {
        // The console font is added to the current ImGui context's atlas.
        static std::unique_ptr<GuiConsole> create();
    };

    GuiConsole();
    ~GuiConsole() override;
    GuiConsole(const GuiConsole&) = delete;
    GuiConsole& operator=(const GuiConsole&) = delete;

    void addInfo(std::string text, std::string time);
    void addWarning(std::string text, std::string time);
    void addError(std::string text, std::string time);
    void setLastLineCount(i32 count);

    // LogConsole (the logger's hook).
    void addEntry(const char* text, const char* time, i32 kind) override;
    void setNewestEntryCount(i32 count) override;

    // Draws the list into the current ImGui window; copies go to the window's clipboard.
    void draw(Window* window, bool expanded);
    void drawLastLine();
    void clear();

    std::deque<Line> copyLines() const;
    size_t lineCount() const;
    // "%s %s\n" of time and text for every line.
    std::string allLinesText() const;

private:
    void add(std::string text, std::string time, i32 level);
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
